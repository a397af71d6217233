/*
 * Wraps OpenSSL's EVP interface for unpadded AES-CBC, secure random bytes, secret wiping and a
 * start-up known-answer test. An AesCbc picks the AES variant from the key length and keeps one
 * context for its whole life, so successive process calls continue a single CBC chain. The
 * QByteArray form of process copies its input and runs the in-place form on the copy. Each OpenSSL
 * failure is turned into a QovError by throwCryptoFailure.
 */
#include "cipher.h"

#include "qoverror.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace {

[[noreturn]] void throwCryptoFailure()
{
    // Takes the oldest entry of this thread's OpenSSL error queue; when the queue is empty, the
    // text stays "unknown error". ERR_error_string_n truncates to the 256-byte buffer and always
    // ends the text with a NUL.
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    // Emptying the queue keeps a later failure from reporting this one's leftover entries.
    ERR_clear_error();
    throw QovError(QStringLiteral("加密组件出错：") + QString::fromLatin1(text));
}

const EVP_CIPHER* cipherForKeyLength(int length)
{
    switch (length) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

} // namespace

AesCbc::AesCbc(const QByteArray& key, const QByteArray& iv, Direction direction)
{
    const EVP_CIPHER* cipher = cipherForKeyLength(key.size());
    if (cipher == nullptr) {
        throw QovError(QStringLiteral("Incorrect AES key length (%1 bytes)").arg(key.size()));
    }
    if (iv.size() != kAesBlockSize) {
        throw QovError(QStringLiteral("初始向量的长度必须是16字节！"));
    }
    // The key length is checked before allocating, so a refused key never creates a context.
    m_ctx = EVP_CIPHER_CTX_new();
    if (m_ctx == nullptr) {
        throwCryptoFailure();
    }
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(m_ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1) {
        // The constructor is throwing, so the destructor will not run; the context is freed here
        // instead.
        EVP_CIPHER_CTX_free(m_ctx);
        throwCryptoFailure();
    }
}

AesCbc::~AesCbc()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

void AesCbc::process(char* data, std::size_t size)
{
    if (size % kAesBlockSize != 0) {
        throw QovError(QStringLiteral("Data must be padded to %1 byte boundary in CBC mode").arg(kAesBlockSize));
    }
    auto* bytes = reinterpret_cast<unsigned char*>(data);
    // EVP counts in int; stay well below its limit and on block boundaries.
    constexpr std::size_t kStep = std::size_t(1) << 30;
    while (size > 0) {
        // 2^30 is a multiple of 16, so every step except the last is whole blocks and fits in int.
        // For example, 2^30 + 32 bytes run as one step of 2^30 and then one of 32.
        const std::size_t step = size < kStep ? size : kStep;
        int written = 0;
        // With padding off and whole blocks in, OpenSSL returns exactly as many bytes as it was
        // given; any other count is treated as a failure.
        if (EVP_CipherUpdate(m_ctx, bytes, &written, bytes, static_cast<int>(step)) != 1 ||
            static_cast<std::size_t>(written) != step) {
            throwCryptoFailure();
        }
        bytes += step;
        size -= step;
    }
}

QByteArray AesCbc::process(const QByteArray& data)
{
    // The copy is what gets processed, so the caller's bytes stay unchanged.
    QByteArray result = data;
    process(result.data(), static_cast<std::size_t>(result.size()));
    return result;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throwCryptoFailure();
    }
    return bytes;
}

void wipeSecret(QByteArray& secret)
{
    if (!secret.isEmpty()) {
        OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    }
    secret.clear();
}

void aesSelfTest()
{
    // NIST SP 800-38A, F.2.1 CBC-AES128.Encrypt, first block.
    const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    const QByteArray expected = QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d");
    AesCbc aes(key, iv, AesCbc::Direction::Encrypt);
    if (aes.process(plain) != expected) {
        throw QovError(QStringLiteral("加密组件自检失败，AES计算结果不正确！"));
    }
}
