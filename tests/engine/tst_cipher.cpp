/*
 * Checks the AesCbc wrapper against fixed CBC vectors for all three AES key sizes, both in one
 * call and fed in pieces. It also checks that a wrong key length, or data that is not a multiple
 * of 16 bytes, is refused with a QovError carrying a fixed message. Further tests run aesSelfTest
 * and check that two randomBytes draws differ. Each test builds its own AesCbc, so no state is
 * shared between tests.
 */
#include "cipher.h"
#include "qoverror.h"

#include <QtTest>

class TestCipher : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void refusesKeyLength_data();
    void refusesKeyLength();
    void refusesUnalignedData_data();
    void refusesUnalignedData();
    void selfTestPasses();
    void randomBytesAreFresh();
};

// Each row pairs a key of 16, 24 or 32 bytes with the ciphertext its vector expects. The IV and
// the plain text are the same for every row and are set in knownAnswers.
void TestCipher::knownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("ciphertext");

    // NIST SP 800-38A, F.2.1 / F.2.3 / F.2.5 (CBC-AES128/192/256.Encrypt).
    // clang-format off
    QTest::newRow("CBC-AES128")
        << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
        << QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d" "5086cb9b507219ee95db113a917678b2"
                               "73bed6b8e3c1743b7116e69e22229516" "3ff1caa1681fac09120eca307586e1a7");
    QTest::newRow("CBC-AES192")
        << QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
        << QByteArray::fromHex("4f021db243bc633d7178183a9fa071e8" "b4d9ada9ad7dedf4e5e738763f69145a"
                               "571b242012fb7ae07fa9baac3df102e0" "08b0e27988598881d920a9e64f5615cd");
    QTest::newRow("CBC-AES256")
        << QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
        << QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6" "9cfc4e967edb808d679f777bc6702c7d"
                               "39f23369a9d9bacfa530e26304231461" "b2eb05e2c39be9fcda6c19078c6a9d1b");
    // clang-format on
}

void TestCipher::knownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, ciphertext);
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                                 "f69f2445df4f9b17ad2b417be66c3710");

    // A single call on all 64 bytes must give exactly the expected ciphertext, so no padding is
    // added to block-aligned input, and decryption must invert it byte for byte.
    QCOMPARE(AesCbc(key, iv, AesCbc::Direction::Encrypt).process(plain), ciphertext);
    QCOMPARE(AesCbc(key, iv, AesCbc::Direction::Decrypt).process(ciphertext), plain);

    // The chaining value must carry over between calls on one context.
    AesCbc encryptor(key, iv, AesCbc::Direction::Encrypt);
    AesCbc decryptor(key, iv, AesCbc::Direction::Decrypt);
    QByteArray pieces;
    QByteArray back;
    // Encryption takes 32-byte pieces while decryption takes 16-byte ones, so the chaining is
    // tested across both two-block and one-block call boundaries. Offsets 0 and 32 make the two
    // rounds.
    for (int offset = 0; offset < plain.size(); offset += 32) {
        pieces += encryptor.process(plain.mid(offset, 32));
        back += decryptor.process(ciphertext.mid(offset, 16));
        back += decryptor.process(ciphertext.mid(offset + 16, 16));
    }
    QCOMPARE(pieces, ciphertext);
    QCOMPARE(back, plain);
}

void TestCipher::refusesKeyLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("iv");

    const QByteArray goodIv(16, 'v');
    // The valid sizes 16, 24 and 32 are absent. The lengths sit on either side of each valid size
    // and include oversized keys of 48 and 64 bytes.
    for (const int length : {0, 1, 15, 17, 31, 33, 48, 64}) {
        QTest::addRow("%d bytes", length) << length << goodIv;
    }
    // The key is refused before the vector is looked at.
    QTest::newRow("48 bytes, no vector") << 48 << QByteArray();
}

void TestCipher::refusesKeyLength()
{
    QFETCH(int, length);
    QFETCH(QByteArray, iv);
    try {
        // Construction alone must throw, and the message names the rejected length, for example
        // "Incorrect AES key length (17 bytes)".
        AesCbc aes(QByteArray(length, 'k'), iv, AesCbc::Direction::Encrypt);
        QFAIL("the key was accepted");
    } catch (const QovError& e) {
        QCOMPARE(e.message(), QStringLiteral("Incorrect AES key length (%1 bytes)").arg(length));
    }
}

void TestCipher::refusesUnalignedData_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<int>("size");
    // Each size is off a 16-byte multiple. Both directions are tried because decryption needs
    // whole blocks too.
    for (const int size : {1, 15, 17, 33}) {
        QTest::addRow("encrypt %d", size) << true << size;
        QTest::addRow("decrypt %d", size) << false << size;
    }
}

void TestCipher::refusesUnalignedData()
{
    QFETCH(bool, encrypt);
    QFETCH(int, size);
    AesCbc aes(QByteArray(16, 'k'), QByteArray(16, 'v'),
               encrypt ? AesCbc::Direction::Encrypt : AesCbc::Direction::Decrypt);
    try {
        // Key and IV are both valid here, so only the data length can cause the throw.
        aes.process(QByteArray(size, 'x'));
        QFAIL("unaligned data was accepted");
    } catch (const QovError& e) {
        QCOMPARE(e.message(), QStringLiteral("Data must be padded to 16 byte boundary in CBC mode"));
    }
}

void TestCipher::selfTestPasses()
{
    // The test passes when aesSelfTest returns without throwing.
    aesSelfTest();
}

void TestCipher::randomBytesAreFresh()
{
    const QByteArray a = randomBytes(16);
    const QByteArray b = randomBytes(16);
    QCOMPARE(a.size(), 16);
    // Only the length of a is checked; two equal 16-byte draws would make this fail.
    QVERIFY(a != b);
}

QTEST_APPLESS_MAIN(TestCipher)
#include "tst_cipher.moc"
