/*
 * Checks that pad() appends PKCS#7-style padding and unpad() strips it or throws QovError with a
 * fixed message. pad() always adds between one and blockSize bytes, each holding the count added.
 * Tests of both directions use block size 16, and roundTrip() also tries block sizes 1, 8 and 255
 * on generated data.
 */
#include "padding.h"
#include "qoverror.h"

#include <QtTest>

class TestPadding : public QObject
{
    Q_OBJECT

private slots:
    void pads_data();
    void pads();
    void unpads_data();
    void unpads();
    void refuses_data();
    void refuses();
    void roundTrip();
};

void TestPadding::pads_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("added");
    // Padding is never empty: 0 bytes gain a whole block of sixteen 0x10 bytes, 15 gain one 0x01,
    // and an already aligned 16 gains a further full block.
    QTest::newRow("empty") << 0 << 16;
    QTest::newRow("1 byte") << 1 << 15;
    QTest::newRow("15 bytes") << 15 << 1;
    QTest::newRow("16 bytes") << 16 << 16;
    QTest::newRow("65536 bytes") << 65536 << 16;
}

void TestPadding::pads()
{
    QFETCH(int, length);
    QFETCH(int, added);
    const QByteArray data(length, 'd');
    const QByteArray padded = pad(data, 16);
    QCOMPARE(padded.size(), length + added);
    QVERIFY(padded.startsWith(data));
    // Each added byte equals the count added, so 15 bytes end in a single '\x01' and 16 bytes end
    // in sixteen '\x10'.
    QCOMPARE(padded.mid(length), QByteArray(added, static_cast<char>(added)));
}

void TestPadding::unpads_data()
{
    QTest::addColumn<QByteArray>("padded");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one byte of padding") << QByteArray(15, 'a') + '\x01' << QByteArray(15, 'a');
    // A lone padding block unpads to an empty array, reversing the "empty" row of pads_data().
    QTest::newRow("a whole block") << QByteArray(16, '\x10') << QByteArray();
    QTest::newRow("data and a whole block") << QByteArray(16, 'a') + QByteArray(16, '\x10') << QByteArray(16, 'a');
}

void TestPadding::unpads()
{
    QFETCH(QByteArray, padded);
    QFETCH(QByteArray, expected);
    QCOMPARE(unpad(padded, 16), expected);
}

void TestPadding::refuses_data()
{
    QTest::addColumn<QByteArray>("padded");
    QTest::addColumn<QString>("message");
    const QString incorrect = QStringLiteral("Padding is incorrect.");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Zero-length input cannot be unpadded");
    // Lengths that are not a multiple of 16 are refused before the last byte is read, with a
    // message of their own.
    QTest::newRow("15 bytes") << QByteArray(15, '\x01') << QStringLiteral("Input data is not padded");
    QTest::newRow("17 bytes") << QByteArray(17, '\x01') << QStringLiteral("Input data is not padded");
    QTest::newRow("ends in 0") << QByteArray(15, 'a') + '\0' << incorrect;
    // A final byte of 0 or of 17 cannot be a count for block size 16, so both give the plain
    // "incorrect" message.
    QTest::newRow("ends in 17") << QByteArray(31, 'a') + '\x11' << incorrect;
    // The last byte 3 claims three padding bytes, but the third from the end is 2, so the check of
    // every claimed byte fails.
    QTest::newRow("2, 3, 3") << QByteArray(13, 'a') + QByteArray("\x02\x03\x03", 3)
                             << QStringLiteral("PKCS#7 padding is incorrect.");
}

void TestPadding::refuses()
{
    QFETCH(QByteArray, padded);
    QFETCH(QString, message);
    try {
        unpad(padded, 16);
        QFAIL("bad padding was accepted");
    } catch (const QovError& e) {
        // The message is compared exactly, so these rows fix the wording of each error.
        QCOMPARE(e.message(), message);
    }
}

void TestPadding::roundTrip()
{
    // Lengths from 0 to 2 * blockSize + 1 cover empty input, exact multiples of the block and one
    // byte past them.
    for (const int blockSize : {1, 8, 16, 255}) {
        for (int length = 0; length <= 2 * blockSize + 1; ++length) {
            QByteArray data(length, Qt::Uninitialized);
            for (int i = 0; i < length; ++i) {
                // i * 7 wraps modulo 256, so the data ends in bytes that look like padding counts,
                // e.g. i = 2 gives 14.
                data[i] = static_cast<char>(i * 7);
            }
            const QByteArray padded = pad(data, blockSize);
            QCOMPARE(padded.size() % blockSize, 0);
            QCOMPARE(unpad(padded, blockSize), data);
        }
    }
}

QTEST_APPLESS_MAIN(TestPadding)
#include "tst_padding.moc"
