// Encrypting and decrypting against what the user's folder holds: an input
// that is not a regular file must be refused at once, before any output is
// made.

#include "filetest.h"
#include "filetree.h"
#include "qovencAndDec.h"
#include "qoverror.h"

#include "fileio.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const QovError& e) {
        return e.message();
    }
    return QString();
}

void runEngine(bool encrypt, const QString& input)
{
    if (encrypt) {
        encrypt_file(kPassword, input);
    } else {
        decrypt_file(kPassword, input);
    }
}

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void inputThatIsNoRegularFile_data();
    void inputThatIsNoRegularFile();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileSystem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileSystem::inputThatIsNoRegularFile_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message"); // "@" stands for the folder

    const QString folder = QStringLiteral("Is a directory: @/");
    // clang-format off
    QTest::newRow("encrypt a pipe") << true << QStringList{"pipe|p.txt"} << "p.txt" << MsgNotRegularFile;
    QTest::newRow("decrypt a pipe") << false << QStringList{"pipe|p.zkep"} << "p.zkep" << MsgNotRegularFile;
    QTest::newRow("encrypt a folder") << true << QStringList{"dir|d.txt|0755"} << "d.txt" << folder + "d.txt";
    QTest::newRow("decrypt a folder") << false << QStringList{"dir|d.zkep|0755"} << "d.zkep" << folder + "d.zkep";
    // clang-format on
}

void TestFileSystem::inputThatIsNoRegularFile()
{
#ifndef Q_OS_UNIX
    QSKIP("needs pipes and a child process with a time limit");
#else
    QFETCH(bool, encrypt);
    QFETCH(QStringList, tree);
    QFETCH(QString, input);
    QFETCH(QString, message);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QByteArray before = picture(root);

    const TimedRun run = runWithTimeLimit([&] { return failureOf([&] { runEngine(encrypt, path(input)); }).toUtf8(); });
    QVERIFY2(!run.timedOut, "the call blocked on its input");
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QString(message).replace(QLatin1Char('@'), root));
    QVERIFY(!message.contains(QLatin1String("No such file or directory")));
    QCOMPARE(picture(root), before); // no output was made
#endif
}

QTEST_APPLESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
