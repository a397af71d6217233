/*
 * Builds and checks password verifiers of the form "pbkdf2_sha256$<iterations>$<base64
 * salt>$<base64 hash>" using OpenSSL's PBKDF2-HMAC-SHA256. makeVerifier draws a fresh 16-byte salt
 * and stores a 32-byte hash. checkVerifier parses the four fields strictly, reporting any
 * malformed field as a QovError. Only a well-formed verifier returns true or false, by recomputing
 * the hash with the stored salt and count.
 */
#include "verifier.h"

#include "cipher.h"
#include "qoverror.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

const QString kScheme = QStringLiteral("pbkdf2_sha256");
constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;

[[noreturn]] void throwMalformed()
{
    throw QovError(QStringLiteral("文件头中的密码校验信息无效，不是本软件的加密文件！"));
}

QByteArray decodeBase64(const QString& text, int expectedSize)
{
    // AbortOnBase64DecodingErrors makes any character outside the alphabet fail instead of being
    // skipped; the exact length check then rejects a truncated salt or hash.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expectedSize) {
        throwMalformed();
    }
    return decoded.decoded;
}

} // namespace

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray hash(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), hash.size(), reinterpret_cast<unsigned char*>(hash.data())) != 1) {
        throw QovError(QStringLiteral("加密组件出错：无法计算密码校验值！"));
    }
    return hash;
}

QString makeVerifier(const QByteArray& password, int iterations)
{
    const QByteArray salt = randomBytes(kSaltSize);
    const QByteArray hash = pbkdf2Sha256(password, salt, iterations, kHashSize);
    // Base64 makes the 16-byte salt 24 characters and the 32-byte hash 44 characters.
    return kScheme + QLatin1Char('$') + QString::number(iterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(hash.toBase64());
}

bool checkVerifier(const QByteArray& password, const QString& verifier)
{
    const QStringList fields = verifier.split(QLatin1Char('$'));
    if (fields.size() != 4 || fields.at(0) != kScheme) {
        throwMalformed();
    }
    const QString& count = fields.at(1);
    // At most nine digits keeps toInt within int, since 999999999 is below INT_MAX; the digit loop
    // rejects signs and spaces that toInt would otherwise accept.
    if (count.isEmpty() || count.size() > 9) {
        throwMalformed();
    }
    for (const QChar c : count) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            throwMalformed();
        }
    }
    const int iterations = count.toInt();
    if (iterations < 1 || iterations > kVerifierMaxIterations) {
        throwMalformed();
    }
    const QByteArray salt = decodeBase64(fields.at(2), kSaltSize);
    const QByteArray stored = decodeBase64(fields.at(3), kHashSize);
    const QByteArray computed = pbkdf2Sha256(password, salt, iterations, kHashSize);
    // CRYPTO_memcmp takes the same time whichever bytes differ; both buffers are exactly kHashSize
    // long after the checks above.
    return CRYPTO_memcmp(computed.constData(), stored.constData(), kHashSize) == 0;
}
