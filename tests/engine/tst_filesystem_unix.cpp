// Encrypting and decrypting on Linux against what the user's folder holds: an
// input that is not a regular file must be refused at once, and an output
// that replaces a file must leave what truncating that file would have left
// (its mode, owner and group, its write protection, a link in its place), and
// be on disk under its name when the call returns. Windows has its own cases
// in tst_filesystem_win.cpp.

#include "child.h"
#include "containertest.h"
#include "filetree.h"
#include "qovencAndDec.h"
#include "tracing.h"

#include "fileio.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Calls `atSync` at each fsync of a descriptor of `folder` by the traced
// child `pid`, before it runs.
Trace traceFolderSyncs(pid_t pid, const QString& folder, const std::function<void()>& atSync)
{
    // canonicalFilePath resolves links in the folder's path, so it can be compared byte for byte
    // with the target fdTarget reports for a descriptor.
    const QByteArray target = QFileInfo(folder).canonicalFilePath().toLocal8Bit();
    // Every system call stop of every traced thread reaches the callback. Only fsync of a
    // descriptor naming the folder runs atSync, and traceSyscalls' result is returned as it is.
    return traceSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
        if (info.entry.nr == SYS_fsync && fdTarget(tid, static_cast<int>(info.entry.args[0])) == target) {
            atSync();
        }
    });
}

// The path a system call of the traced thread `tid` is given, where it takes
// one: the calls that open or look at a name.
QByteArray pathArgument(pid_t tid, const __ptrace_syscall_info& info)
{
    // The *at calls take a directory descriptor first and the path second, hence args[1]. The
    // older calls below take the path first.
    switch (info.entry.nr) {
    case SYS_openat:
    case SYS_newfstatat:
    case SYS_statx:
    case SYS_faccessat:
    case SYS_faccessat2:
    case SYS_readlinkat:
        // The address lies in the traced thread's memory, so peekText reads it through that
        // thread's id instead of dereferencing it here.
        return peekText(tid, info.entry.args[1]);
#ifdef SYS_open
    case SYS_open:
    case SYS_stat:
    case SYS_lstat:
    case SYS_access:
    case SYS_readlink:
        return peekText(tid, info.entry.args[0]);
#endif
    default:
        // Any other call gives an empty array, which never ends with an output name and so never
        // triggers a swap.
        return QByteArray();
    }
}

} // namespace

// Each row gets its own folder and umask from init. Most rows make an input and an older output,
// run the engine, and check what the output's name holds afterwards. Two rows trace the child to
// act at the moment the engine flushes a folder or first looks at the output's name.
class TestFileSystemUnix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputThatIsNoRegularFile_data();
    void inputThatIsNoRegularFile();
    void outputMode_data();
    void outputMode();
    void outputOwnerAndGroup_data();
    void outputOwnerAndGroup();
    void writeProtectedOutput_data();
    void writeProtectedOutput();
    void outputThroughLink_data();
    void outputThroughLink();
    void plantedNameInSharedFolder_data();
    void plantedNameInSharedFolder();
    void folderFlushedAfterRename_data();
    void folderFlushedAfterRename();
    void rowKeepsItsFolder_data();
    void rowKeepsItsFolder();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Replaced for each test function, so files from one row never reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds the caller's umask so cleanup can restore it after rows that set their own.
    int m_umask = 0;
};

void TestFileSystemUnix::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Setting 022 gives the tests a known mask. The old value comes back from the same call.
    m_umask = static_cast<int>(::umask(022));
}

void TestFileSystemUnix::cleanup()
{
    ::umask(static_cast<mode_t>(m_umask));
    // Destroying the QTemporaryDir removes the row's folder with everything in it.
    m_dir.reset();
}

void TestFileSystemUnix::inputThatIsNoRegularFile_data()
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

void TestFileSystemUnix::inputThatIsNoRegularFile()
{
    QFETCH(bool, encrypt);
    QFETCH(QStringList, tree);
    QFETCH(QString, input);
    QFETCH(QString, message);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QByteArray before = picture(root);

    ChildOptions options;
    const ChildRun run =
        runInChild(options, [&] { return failureOf([&] { runEngine(encrypt, path(input)); }).toUtf8(); });
    QVERIFY2(!run.timedOut, "the call blocked on its input");
    QVERIFY(run.finished);
    // The copy has "@" replaced by the folder; the pipe rows have no "@" to replace.
    QCOMPARE(QString::fromUtf8(run.reply), QString(message).replace(QLatin1Char('@'), root));
    QVERIFY(!message.contains(QLatin1String("No such file or directory")));
    QCOMPARE(picture(root), before); // no output was made
}

void TestFileSystemUnix::outputMode_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<int>("existing"); // mode of the file replaced; -1: none
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    // A replaced file keeps its mode whatever the umask, as 0664 under 077 shows. A new one gets
    // 0666 & ~umask: 027 gives 0640.
    QTest::newRow("decrypt over a private file") << false << 0600 << 022 << 0600;
    QTest::newRow("encrypt over a shared container") << true << 0664 << 077 << 0664;
    QTest::newRow("decrypt to a new file") << false << -1 << 027 << 0640;
    QTest::newRow("encrypt to a new container") << true << -1 << 0 << 0666;
}

void TestFileSystemUnix::outputMode()
{
    QFETCH(bool, encrypt);
    QFETCH(int, existing);
    QFETCH(int, umask);
    QFETCH(int, mode);
    // The returned input and the output name computed next are the pair each row works on; the
    // output already exists before the call.
    const QString input = prepareReplacement(m_dir->path(), encrypt, sample(1000));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // Deleting the output turns the row into a creation, where only the umask decides the mode.
    if (existing < 0) {
        QVERIFY(QFile::remove(output));
    } else {
        QVERIFY(::chmod(localName(output).constData(), static_cast<mode_t>(existing)) == 0);
    }
    ::umask(static_cast<mode_t>(umask));

    runEngine(encrypt, input);
    struct stat st;
    QVERIFY(::stat(localName(output).constData(), &st) == 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    QCOMPARE(st.st_mode & 07777, uint(mode));
    if (!encrypt) {
        QCOMPARE(readFile(output), sample(1000));
    }
}

void TestFileSystemUnix::outputOwnerAndGroup_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystemUnix::outputOwnerAndGroup()
{
    if (::geteuid() != 0) {
        QSKIP("only root can give a file to another user, so a kept owner shows only when the tests run as root");
    }
    QFETCH(bool, encrypt);
    const QString input = prepareReplacement(m_dir->path(), encrypt, sample(100));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // Owner, group and 0750 differ from what a fresh file would get, so only a replacement that
    // keeps them passes.
    QVERIFY(::chown(localName(output).constData(), kNobody, kNoGroup) == 0);
    QVERIFY(::chmod(localName(output).constData(), 0750) == 0);

    runEngine(encrypt, input);
    struct stat st;
    QVERIFY(::stat(localName(output).constData(), &st) == 0);
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_gid, kNoGroup);
    QCOMPARE(st.st_mode & 07777, 0750u);
}

void TestFileSystemUnix::writeProtectedOutput_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt over a write-protected container") << true;
    QTest::newRow("decrypt over a write-protected file") << false;
}

void TestFileSystemUnix::writeProtectedOutput()
{
    QFETCH(bool, encrypt);
    // Root may write a write-protected file; the refusal is what a user meets.
    ChildOptions options;
    options.unprivileged = true;
    // The fixture is built inside the unprivileged child, so its files belong to that user and the
    // 0444 mode really blocks writing.
    const ChildRun run = runInChild(options, [encrypt]() -> QByteArray {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString plain = root + QStringLiteral("/a.txt");
        const QString container = root + QStringLiteral("/a.zkep");
        if (!dir.isValid() || !writeFile(plain, sample(100))) {
            return "<no fixture>";
        }
        encrypt_file(kPassword, plain);
        const QString output = encrypt ? container : plain;
        if (::chmod(localName(output).constData(), 0444) != 0) {
            return "<no fixture>";
        }
        const QByteArray before = picture(root);
        QString failure = failureOf([&] { runEngine(encrypt, encrypt ? plain : container); });
        const QByteArray after = picture(root);
        // The child's folder is replaced by "@" so the reply does not depend on where the child's
        // QTemporaryDir was made.
        return failure.replace(root, QStringLiteral("@")).toUtf8() + '\n' +
               (after == before ? QByteArray("unchanged") : "changed:\n" + after);
    });
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QStringLiteral("Permission denied: @/a.%1\nunchanged")
                                               .arg(encrypt ? QStringLiteral("zkep") : QStringLiteral("txt")));
}

void TestFileSystemUnix::outputThroughLink_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystemUnix::outputThroughLink()
{
    QFETCH(bool, encrypt);
    // 3000 bytes of sample content, checked again after the call through the link.
    const QString input = prepareReplacement(m_dir->path(), encrypt, sample(3000));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // The output's name leads to a file of the user's in another folder.
    QVERIFY(makeTree(m_dir->path(), {QStringLiteral("dir|真 实|0755")}));
    const QString real = path(QStringLiteral("真 实/file"));
    QVERIFY(QFile::rename(output, real));
    QVERIFY(::chmod(localName(real).constData(), 0640) == 0);
    // The link at the output's name is relative and leads into the folder whose name holds CJK
    // characters and a space.
    QVERIFY(makeTree(m_dir->path(), {QStringLiteral("link|%1|真 实/file").arg(QFileInfo(output).fileName())}));

    runEngine(encrypt, input);
    // The name must still be a link afterwards, with the new content in the file it leads to.
    QVERIFY(QFileInfo(output).isSymLink());
    QCOMPARE(QFileInfo(output).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    if (encrypt) {
        QVERIFY(QFile::remove(path(QStringLiteral("a.txt"))));
        // a.txt was removed just before, so this decryption recreates it from the container
        // written through the link.
        decrypt_file(kPassword, path(QStringLiteral("a.zkep")));
        QCOMPARE(readFile(path(QStringLiteral("a.txt"))), sample(3000));
    } else {
        QCOMPARE(readFile(real), sample(3000));
    }
    struct stat st;
    QVERIFY(::stat(localName(real).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
    // The real file's folder must hold the file only, with no temporary file left next to it.
    QCOMPARE(picture(path(QStringLiteral("真 实"))).count('\n'), 1); // no temporary file left there
}

void TestFileSystemUnix::plantedNameInSharedFolder_data()
{
    QTest::addColumn<bool>("encrypt");
    // false plants a regular file instead of a link.
    QTest::addColumn<bool>("link"); // a link to a private file of ours, or a file everyone may write
    QTest::newRow("encrypt, a link") << true << true;
    QTest::newRow("decrypt, a link") << false << true;
    QTest::newRow("encrypt, a file") << true << false;
    QTest::newRow("decrypt, a file") << false << false;
}

void TestFileSystemUnix::plantedNameInSharedFolder()
{
    if (::geteuid() != 0) {
        QSKIP("only root can give a name to another user");
    }
    QFETCH(bool, encrypt);
    QFETCH(bool, link);
    // In a sticky folder that everyone may write (as /tmp), a third user
    // (65533) has put a name where our output goes: a link to a private
    // file of ours, or a file of theirs that would keep its owner and mode.
    const QString root = m_dir->path();
    // Built at 0700; shared is opened to everyone only after the planted name belongs to the third
    // user.
    QVERIFY(makeTree(root, {QStringLiteral("dir|shared|0700"), QStringLiteral("dir|home|0700"),
                            QStringLiteral("file|home/secret|0600|secret")}));
    const QString plain = path(QStringLiteral("shared/report.txt"));
    const QString container = path(QStringLiteral("shared/report.zkep"));
    QVERIFY(writeFile(plain, sample(500)));
    encrypt_file(kPassword, plain);
    const QString output = encrypt ? container : plain;
    QVERIFY(QFile::remove(output));
    const QString name = QFileInfo(output).fileName();
    // The planted name is either a link to home/secret or a regular file with mode 0666. In the
    // file row, writing over it would have left the third user as owner of our output, and it
    // readable and writable by all.
    QVERIFY(makeTree(root, {link ? QStringLiteral("link|shared/%1|@/home/secret").arg(name)
                                 : QStringLiteral("file|shared/%1|0666|theirs").arg(name)}));
    // lchown acts on the name itself: for a link only the link changes owner, and for a regular
    // file the file does.
    QVERIFY(::lchown(localName(output).constData(), 65533, 65533) == 0);
    // 01777 makes shared writable by all and sticky, as a shared temporary folder is.
    QVERIFY(::chmod(localName(path(QStringLiteral("shared"))).constData(), 01777) == 0);
    const QByteArray before = picture(root);

    // The call must be refused for either kind of name, and the picture shows that neither secret
    // nor the planted file changed and that nothing was added.
    const QString failure = failureOf([&] { runEngine(encrypt, encrypt ? plain : container); });
    QCOMPARE(failure, QStringLiteral("Permission denied: ") + output);
    QCOMPARE(picture(root), before);
}

void TestFileSystemUnix::folderFlushedAfterRename_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("encrypt") << true << false;
    QTest::newRow("decrypt") << false << false;
    QTest::newRow("decrypt through a link to another folder") << false << true;
}

void TestFileSystemUnix::folderFlushedAfterRename()
{
    QFETCH(bool, encrypt);
    QFETCH(bool, throughLink);
    const QString input = prepareReplacement(m_dir->path(), encrypt, sample(5000));
    QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // The link row puts the real output in other, so the flush that must be seen is of that
    // folder.
    if (throughLink) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("other")));
        QVERIFY(QFile::rename(output, path(QStringLiteral("other/a.txt"))));
        QVERIFY(makeTree(m_dir->path(), {QStringLiteral("link|a.txt|other/a.txt")}));
        output = path(QStringLiteral("other/a.txt"));
    }
    const QString folder = QFileInfo(output).path();
    const QByteArray old = readFile(output);

    // What the folder holds when it is flushed: the output under its name.
    QByteArrayList atSync;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceFolderSyncs(pid, folder, [&] {
            // Each record is the output's content, "|", and the number of ".zkep-" occurrences in
            // the folder's picture at the moment of the flush.
            atSync << readFile(output) + '|' + QByteArray::number(picture(folder).count(".zkep-"));
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(options, [&] { return failureOf([&] { runEngine(encrypt, input); }).toUtf8(); });
    // A system that refuses tracing skips the row instead of failing it.
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QString());
    const QByteArray written = readFile(output);
    QVERIFY(written != old);
    QVERIFY2(!atSync.isEmpty(), "the folder was never flushed");
    // The last flush must see the final content under the output's name and a count of 0, so it
    // came after the rename.
    QCOMPARE(atSync.last(), written + "|0");
}

void TestFileSystemUnix::rowKeepsItsFolder_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystemUnix::rowKeepsItsFolder()
{
    // Once the input is looked at, the row's folder is swapped for a link to
    // a private folder of someone else's: the output must still go beside
    // the input, not through the link.
    QFETCH(bool, encrypt);
    const QString root = m_dir->path();
    // row is 0755 and holds the files. private is 0700, standing for someone else's folder that
    // the output must never reach.
    QVERIFY(makeTree(root, {QStringLiteral("dir|row|0755"), QStringLiteral("dir|private|0700")}));
    const QString plain = path(QStringLiteral("row/a.txt"));
    const QString container = path(QStringLiteral("row/a.zkep"));
    QVERIFY(writeFile(plain, sample(3000)));
    encrypt_file(kPassword, plain);
    // Only the input is left in row, so the call has to create its output.
    QVERIFY(QFile::remove(encrypt ? container : plain));
    // The name matched against the tail of each traced path.
    const QByteArray outputName = encrypt ? "a.zkep" : "a.txt";

    bool swapped = false;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
            // At the first look at the output's name.
            if (!swapped && pathArgument(tid, info).endsWith(outputName)) {
                // row is renamed to moved, and a new link named row leads to private, so any later
                // lookup through ".../row/" ends in the private folder.
                swapped = QDir(root).rename(QStringLiteral("row"), QStringLiteral("moved")) &&
                          ::symlink("private", localName(path(QStringLiteral("row"))).constData()) == 0;
            }
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(
        options, [&] { return failureOf([&] { runEngine(encrypt, encrypt ? plain : container); }).toUtf8(); });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    // If no traced path ended with the output's name, nothing was swapped and the row would test
    // nothing.
    QVERIFY2(swapped, "the output's name was never looked at");
    QVERIFY(run.finished);
    // Restricted to private, the picture must be empty: nothing was written into the folder behind
    // the link.
    QCOMPARE(picture(root, QStringLiteral("private")), QByteArray());
    QCOMPARE(QString::fromUtf8(run.reply), QString());
    // Both files must now be in moved, the folder that still holds the input, so the output
    // followed the input's folder and not the name row.
    QVERIFY(QFile::exists(path(QStringLiteral("moved/a.txt"))));
    QVERIFY(QFile::exists(path(QStringLiteral("moved/a.zkep"))));
    if (!encrypt) {
        QCOMPARE(readFile(path(QStringLiteral("moved/a.txt"))), sample(3000));
    }
}

// QTEST_APPLESS_MAIN runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TestFileSystemUnix)
#include "tst_filesystem_unix.moc"
