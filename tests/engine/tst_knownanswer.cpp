#include "filetest.h"
#include "qovencAndDec.h"
#include "scrambler.h"
#include "testdata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

// The containers in data/ were written once by this program and are kept as
// they came out: they stand for every container our users already have on
// disk. Each build must open them byte for byte, so never remake them to get
// a test passing again; a change that breaks one of them breaks the users'
// files, and it is the change that must go. Their verifiers are
// PBKDF2-HMAC-SHA256 with 40,000 iterations: whatever count new containers
// are written with, readers must keep accepting this one.
//
// Each file was checked once outside the program. Python cut the header by
// hand (struct.unpack("<Q") on the first 8 bytes, the 16 bytes of iv, the
// three-digit length) and turned the info digits back through the table
// "3860274195" in a few lines of its own; hashlib.pbkdf2_hmac("sha256",
// password, salt, 40000) gave the verifier's stored hash; and
//   openssl enc -d -aes-128-cbc -K <hex of the zero-padded password> -iv <iv hex>
// (-aes-256-cbc for the 28-byte password), with its own padding check on,
// turned the ciphertext into the plain bytes below. With -nopad the 16-byte
// file showed its whole block of 0x10 after the text.

namespace {

QString dataFile(const QString& name)
{
    return QDir(QString::fromUtf8(kEngineTestData)).filePath(name);
}

// AES-CBC straight from OpenSSL, with its own PKCS#7 padding check; nullopt
// when OpenSSL refuses.
std::optional<QByteArray> opensslDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& ciphertext)
{
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (cipher == nullptr || iv.size() != 16) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    QByteArray plain(ciphertext.size() + 16, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                          ciphertext.size()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
        return std::nullopt;
    }
    plain.truncate(written + last);
    return plain;
}

bool allDigits(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

class TestKnownAnswer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void opensStoredContainer_data();
    void opensStoredContainer();
    void writerLayout_data();
    void writerLayout();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestKnownAnswer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestKnownAnswer::opensStoredContainer_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<quint64>("filesize");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("infoLen");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("verifier");

    // clang-format off
    QTest::newRow("empty file")
        << QStringLiteral("empty.zkep") << QByteArrayLiteral("correct horse")
        << QStringLiteral("empty.txt") << QByteArray()
        << quint64(0) << QByteArray::fromHex("af1229d8b2f0fb6321175ed459c1d33c") << QByteArrayLiteral("319")
        << QStringLiteral(".txt")
        << QStringLiteral("pbkdf2_sha256$40000$gl4A4VY6yzgr/WNeZHLAPQ==$m+UVEhr1VZvg9tGUA8F/lgklwi7UuJ/krsbEIv1wrsA=");
    QTest::newRow("16 bytes: a whole block of padding")
        << QStringLiteral("block.zkep") << QByteArrayLiteral("p")
        << QStringLiteral("block.bin") << QByteArrayLiteral("0123456789abcdef")
        << quint64(16) << QByteArray::fromHex("a3eed0542e5c4308a12602834912e6fa") << QByteArrayLiteral("315")
        << QStringLiteral(".bin")
        << QStringLiteral("pbkdf2_sha256$40000$oQt5Zvr92hPGqDie4TMAUg==$c9L9W56VHXo2RLChd6Ur0koIf4BL+yvYhvWxR3bfzOs=");
    QTest::newRow("no extension")
        << QStringLiteral("README.zkep") << QByteArrayLiteral("x")
        << QStringLiteral("README") << QByteArrayLiteral("no extension here\n")
        << quint64(18) << QByteArray::fromHex("4620330375ca6e9653aec43b76f4ff8c") << QByteArrayLiteral("302")
        << QString()
        << QStringLiteral("pbkdf2_sha256$40000$dEglvV1rJoikzC+yLw589Q==$8mf4NTeMBBBtf7i96eJSexuXO/BUChpMKUO/5L6kVbw=");
    QTest::newRow("Chinese name, extension and password")
        << QStringLiteral("报告 草稿.zkep") << QStringLiteral("岚匣口令").toUtf8()
        << QStringLiteral("报告 草稿.文档") << QStringLiteral("中文内容，带全角标点。\n").toUtf8()
        << quint64(34) << QByteArray::fromHex("5f0876df2c4352b5bdbbc22185714501") << QByteArrayLiteral("332")
        << QStringLiteral(".文档")
        << QStringLiteral("pbkdf2_sha256$40000$9dtcLyf8l6R0Adfa8fJMlA==$sD2LjgUqg8Hyibss0GJeD+mbbRSPtbb/BevCLhimiXk=");
    QTest::newRow("28-byte password: AES-256")
        << QStringLiteral("aes256.zkep") << QByteArrayLiteral("correct horse battery staple")
        << QStringLiteral("aes256.dat")
        << QByteArray::fromHex("00ff00ff0102030405060708090a0b0c0d0e0f10e4b8ad0d0a00000000000000000000000000000000ff7f80")
        << quint64(44) << QByteArray::fromHex("4214acf88373f3ca89d9dbb63d35d3e3") << QByteArrayLiteral("314")
        << QStringLiteral(".dat")
        << QStringLiteral("pbkdf2_sha256$40000$RS5WK/J0I3oRf3/85UsHAQ==$lTTChqrQoj+ExZsu5PXU2FH00KsTbufOKhpvoigsqUM=");
    // clang-format on
}

void TestKnownAnswer::opensStoredContainer()
{
    QFETCH(QString, container);
    QFETCH(QByteArray, password);
    QFETCH(QString, output);
    QFETCH(QByteArray, plain);
    QFETCH(quint64, filesize);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, infoLen);
    QFETCH(QString, extension);
    QFETCH(QString, verifier);

    const QByteArray stored = readFile(dataFile(container));
    QVERIFY2(stored.size() > 27, qPrintable(dataFile(container)));
    QCOMPARE(qFromLittleEndian<quint64>(stored.constData()), filesize);
    QCOMPARE(stored.mid(8, 16), iv);
    QCOMPARE(stored.mid(24, 3), infoLen);
    const QByteArray digits = stored.mid(27, infoLen.toInt());
    QString info;
    QCOMPARE(failureOf([&] { info = qov_add_decrypt(QString::fromLatin1(digits)); }), QString());
    QCOMPARE(info, extension + QLatin1Char('|') + verifier);

    // Decrypted beside itself, as the batch does it.
    const QString copy = m_dir->filePath(container);
    QVERIFY(QFile::copy(dataFile(container), copy));
    QCOMPARE(failureOf([&] { decrypt_file(password, copy); }), QString());
    QMap<QString, QByteArray> expected;
    expected.insert(container, stored);
    expected.insert(output, plain);
    QCOMPARE(snapshot(m_dir->path()), expected);
}

// What today's writer puts on disk, read without our cipher, padding or
// scrambler: the size as literal little-endian bytes, the info's start as
// literal digits, and a ciphertext that OpenSSL itself decrypts and unpads
// under the zero-padded password.
void TestKnownAnswer::writerLayout_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QByteArray>("sizeField");
    QTest::addColumn<QByteArray>("infoStart"); // digit form of the extension and "|"
    QTest::addColumn<int>("ciphertextSize");

    // ".avi|" uses all ten digits before substitution, so its digit form
    // pins the whole table.
    // clang-format off
    QTest::newRow("300 bytes")
        << QStringLiteral("clip.avi") << sample(300) << QByteArrayLiteral("correct horse")
        << QStringLiteral("clip.zkep") << QByteArray::fromHex("2c01000000000000")
        << QByteArrayLiteral("624651088908370862") << 304;
    QTest::newRow("empty file")
        << QStringLiteral("empty.txt") << QByteArray() << QByteArrayLiteral("p")
        << QStringLiteral("empty.zkep") << QByteArray::fromHex("0000000000000000")
        << QByteArrayLiteral("6240884086308840862") << 0;
    QTest::newRow("no extension, 20-byte password")
        << QStringLiteral("README") << QByteArrayLiteral("0123456789abcdef") << QByteArrayLiteral("twenty-byte password")
        << QStringLiteral("README.zkep") << QByteArray::fromHex("1000000000000000")
        << QByteArrayLiteral("0862") << 32;
    QTest::newRow("Chinese extension and password")
        << QStringLiteral("报告 草稿.文档") << QStringLiteral("中文").toUtf8() << QStringLiteral("岚匣口令").toUtf8()
        << QStringLiteral("报告 草稿.zkep") << QByteArray::fromHex("0600000000000000")
        << QByteArrayLiteral("6240603087308070603084808400862") << 16;
    // clang-format on
}

void TestKnownAnswer::writerLayout()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, password);
    QFETCH(QString, container);
    QFETCH(QByteArray, sizeField);
    QFETCH(QByteArray, infoStart);
    QFETCH(int, ciphertextSize);

    QVERIFY(writeFile(m_dir->filePath(input), content));
    QCOMPARE(failureOf([&] { encrypt_file(password, m_dir->filePath(input)); }), QString());
    const QByteArray bytes = readFile(m_dir->filePath(container));

    QCOMPARE(bytes.left(8), sizeField);
    const QByteArray lengthField = bytes.mid(24, 3);
    QVERIFY2(allDigits(lengthField), lengthField.constData());
    const int infoLength = lengthField.toInt();
    QCOMPARE(bytes.size(), 27 + infoLength + ciphertextSize);
    const QByteArray info = bytes.mid(27, infoLength);
    QVERIFY2(allDigits(info), info.constData());
    QVERIFY2(info.startsWith(infoStart), info.constData());

    const QByteArray ciphertext = bytes.mid(27 + infoLength);
    if (content.isEmpty()) {
        QVERIFY(ciphertext.isEmpty()); // no block of padding for an empty file
    } else {
        const QByteArray key = password + QByteArray((16 - password.size() % 16) % 16, '\0');
        const std::optional<QByteArray> plain = opensslDecrypt(key, bytes.mid(8, 16), ciphertext);
        QVERIFY(plain.has_value());
        QCOMPARE(*plain, content);
    }
}

QTEST_APPLESS_MAIN(TestKnownAnswer)
#include "tst_knownanswer.moc"
