// The file layer against what a folder can hold: inputs that are not regular
// files.

#include "fileio.h"

#include "filetree.h"
#include "qoverror.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestFileIo : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void inputKinds_data();
    void inputKinds();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileIo::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileIo::inputKinds_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("input");  // below the folder, or absolute
    QTest::addColumn<QString>("result"); // what was read, or the failure's text ("@" the folder)

    // clang-format off
    QTest::newRow("regular file") << QStringList{"file|a.txt|0644|some text"} << "a.txt" << "read: some text";
    QTest::newRow("regular file through a link")
        << QStringList{"file|a.txt|0644|some text", "link|b|a.txt"} << "b" << "read: some text";
    QTest::newRow("pipe without a writer") << QStringList{"pipe|p.txt"} << "p.txt" << MsgNotRegularFile;
    QTest::newRow("link to a pipe") << QStringList{"pipe|p", "link|中文 链接|p"} << "中文 链接" << MsgNotRegularFile;
    QTest::newRow("socket") << QStringList{"socket|s"} << "s" << MsgNotRegularFile;
    QTest::newRow("device") << QStringList() << "/dev/null" << MsgNotRegularFile;
    QTest::newRow("folder") << QStringList{"dir|d.txt|0755"} << "d.txt" << "Is a directory: @/d.txt";
    QTest::newRow("missing") << QStringList() << "gone.txt" << "No such file or directory: @/gone.txt";
    // clang-format on
}

void TestFileIo::inputKinds()
{
#ifndef Q_OS_UNIX
    QSKIP("needs pipes, sockets and a child process with a time limit");
#else
    QFETCH(QStringList, tree);
    QFETCH(QString, input);
    QFETCH(QString, result);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QString path = input.startsWith(QLatin1Char('/')) ? input : root + QLatin1Char('/') + input;

    const TimedRun run = runWithTimeLimit([&]() -> QByteArray {
        try {
            InputFile in(path);
            char buffer[64];
            return QByteArray("read: ") + QByteArray(buffer, static_cast<int>(in.read(buffer, sizeof buffer)));
        } catch (const QovError& e) {
            return e.message().replace(root, QStringLiteral("@")).toUtf8();
        }
    });
    QVERIFY2(!run.timedOut, "opening the input blocked");
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), result);
#endif
}

QTEST_APPLESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
