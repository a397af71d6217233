/*
 * Checks getSizeInNiceString, which turns a byte count into a SizePair of number text and unit,
 * and qov_getFileSize, which does the same for the entry at a path using base 1024. The table pins
 * the rules: one decimal, ties rounded to even, and KB as the smallest unit even for zero. The
 * unit moves up only once the byte count reaches the next power of 1024 or 1000, so a count just
 * below it shows 1024.0 or 1000.0. Negative counts, and paths whose size cannot be read, throw
 * QovError instead of returning an empty optional.
 */
#include "fileio.h"
#include "qoverror.h"
#include "qovfunction.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <limits>

class TestSizeText : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void negativeSizeFails_data();
    void negativeSizeFails();
    void fileSize_data();
    void fileSize();
    void folderHasSize();
    void unreadableSizeFails();
};

void TestSizeText::sizeText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("base1024");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");

    const qint64 max = std::numeric_limits<qint64>::max();
    // clang-format off
    QTest::newRow("0")                << qint64(0)           << true << "0.0"    << "KB";
    // 1/1024 is about 0.001, so it shows as 0.0.
    QTest::newRow("1")                << qint64(1)           << true << "0.0"    << "KB";
    QTest::newRow("51")               << qint64(51)          << true << "0.0"    << "KB";
    // 51/1024 ≈ 0.0498 rounds to 0.0, while 52/1024 ≈ 0.0508 rounds to 0.1.
    QTest::newRow("52")               << qint64(52)          << true << "0.1"    << "KB";
    QTest::newRow("500")              << qint64(500)         << true << "0.5"    << "KB";
    QTest::newRow("512")              << qint64(512)         << true << "0.5"    << "KB";
    // 1023/1024 ≈ 0.999 rounds up to 1.0 and stays in KB.
    QTest::newRow("1023")             << qint64(1023)        << true << "1.0"    << "KB";
    QTest::newRow("1024")             << qint64(1024)        << true << "1.0"    << "KB";
    // 1280/1024 is exactly 1.25, and the tie goes to the even digit: 1.2.
    QTest::newRow("1280 tie to even") << qint64(1280)        << true << "1.2"    << "KB";
    QTest::newRow("1536")             << qint64(1536)        << true << "1.5"    << "KB";
    QTest::newRow("1792 tie to even") << qint64(1792)        << true << "1.8"    << "KB";
    QTest::newRow("2047")             << qint64(2047)        << true << "2.0"    << "KB";
    // 1048575/1024 ≈ 1023.999 rounds to 1024.0, yet the unit stays KB because the count is below
    // 2^20.
    QTest::newRow("just below MB")    << qint64(1048575)     << true << "1024.0" << "KB";
    QTest::newRow("1 MB")             << qint64(1048576)     << true << "1.0"    << "MB";
    QTest::newRow("just below GB")    << qint64(1073741823)  << true << "1024.0" << "MB";
    // 10^9/2^20 ≈ 953.67 gives 953.7 MB.
    QTest::newRow("10^9")             << qint64(1000000000)  << true << "953.7"  << "MB";
    QTest::newRow("1 GB")             << (qint64(1) << 30)   << true << "1.0"    << "GB";
    QTest::newRow("1 TB")             << (qint64(1) << 40)   << true << "1.0"    << "TB";
    QTest::newRow("1 PB")             << (qint64(1) << 50)   << true << "1.0"    << "PB";
    QTest::newRow("1 EB")             << (qint64(1) << 60)   << true << "1.0"    << "EB";
    // (2^63 − 1)/2^60 is just under 8, so it shows 8.0 EB; no unit above EB is reached.
    QTest::newRow("largest")          << max                 << true << "8.0"    << "EB";

    QTest::newRow("1000: 0")             << qint64(0)                   << false << "0.0"    << "KB";
    // At base 1000, 999/1000 = 0.999 rounds to 1.0 KB.
    QTest::newRow("1000: 999")           << qint64(999)                 << false << "1.0"    << "KB";
    // 1250/1000 = 1.25 ties to even: 1.2.
    QTest::newRow("1000: 1250 tie")      << qint64(1250)                << false << "1.2"    << "KB";
    QTest::newRow("1000: just below MB") << qint64(999999)              << false << "1000.0" << "KB";
    QTest::newRow("1000: 1 MB")          << qint64(1000000)             << false << "1.0"    << "MB";
    QTest::newRow("1000: 1 GB")          << qint64(1000000000)          << false << "1.0"    << "GB";
    QTest::newRow("1000: 1 TB")          << qint64(1000000000000)       << false << "1.0"    << "TB";
    QTest::newRow("1000: 1 PB")          << qint64(1000000000000000)    << false << "1.0"    << "PB";
    QTest::newRow("1000: 1 EB")          << qint64(1000000000000000000) << false << "1.0"    << "EB";
    // (2^63 − 1)/10^18 ≈ 9.22 shows as 9.2 EB.
    QTest::newRow("1000: largest")       << max                         << false << "9.2"    << "EB";
    // clang-format on
}

void TestSizeText::sizeText()
{
    QFETCH(qint64, size);
    QFETCH(bool, base1024);
    QFETCH(QString, number);
    QFETCH(QString, unit);

    const std::optional<SizePair> pair = getSizeInNiceString(size, base1024);
    QVERIFY(pair.has_value());
    QCOMPARE(pair->number, number);
    QCOMPARE(pair->unit, unit);
    // The joined text is the number directly followed by the unit, with no blank.
    QCOMPARE(pair->text(), number + unit);
}

void TestSizeText::negativeSizeFails_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("base1024");

    QTest::newRow("-1") << qint64(-1) << true;
    QTest::newRow("-1 at base 1000") << qint64(-1) << false;
    // The smallest qint64 has no positive counterpart; it must be refused just like -1.
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << true;
}

void TestSizeText::negativeSizeFails()
{
    QFETCH(qint64, size);
    QFETCH(bool, base1024);

    try {
        getSizeInNiceString(size, base1024);
        QFAIL("a negative size was accepted");
    } catch (const QovError& error) {
        // The message is fixed text, with no size appended.
        QCOMPARE(error.message(), QStringLiteral("文件大小居然小于0？？？"));
    }
}

void TestSizeText::fileSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "empty.bin" << 0 << "0.0KB";
    QTest::newRow("1536 bytes") << "a.zkep" << 1536 << "1.5KB";
    // 1048576 bytes is exactly 2^20, so only base 1024 gives 1.0MB.
    QTest::newRow("base is 1024") << "big.jpg" << 1048576 << "1.0MB";
    QTest::newRow("Chinese name with blanks") << "我的 文件 1.txt" << 1792 << "1.8KB";
}

void TestSizeText::fileSize()
{
    QFETCH(QString, name);
    QFETCH(int, bytes);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The whole buffer must be written, or the expected size text would not apply.
    QCOMPARE(file.write(QByteArray(bytes, 'x')), qint64(bytes));
    // Closed before sizing, so every byte is on disk.
    file.close();

    const std::optional<SizePair> pair = qov_getFileSize(file.fileName());
    QVERIFY(pair.has_value());
    QCOMPARE(pair->text(), text);
}

void TestSizeText::folderHasSize()
{
    // A folder is sized by its own entry, not refused.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::optional<SizePair> pair = qov_getFileSize(dir.path());
    QVERIFY(pair.has_value());
    // Only the unit is checked, since the size of a folder entry depends on the file system.
    QCOMPARE(pair->unit, QStringLiteral("KB"));
}

void TestSizeText::unreadableSizeFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("不存在 的文件"));
    try {
        qov_getFileSize(missing);
        QFAIL("a missing file has a size");
    } catch (const QovError& error) {
        // A missing path throws with the system's text followed by the path as given.
        QCOMPARE(error.message(), QStringLiteral("No such file or directory: ") + missing);
    }

    const QString link = dir.filePath(QStringLiteral("dangling"));
    std::error_code code;
    // The link points at the missing file from above.
    std::filesystem::create_symlink(toFsPath(missing), toFsPath(link), code);
    if (code) {
        QSKIP("symbolic links cannot be made here");
    }
    try {
        qov_getFileSize(link);
        QFAIL("a dangling link has a size");
    } catch (const QovError& error) {
        // The size follows the link, so a dangling link fails like its target, but the message
        // names the link.
        QCOMPARE(error.message(), QStringLiteral("No such file or directory: ") + link);
    }
}

QTEST_APPLESS_MAIN(TestSizeText)
#include "tst_sizetext.moc"
