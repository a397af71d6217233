// Encrypting and decrypting against what the user's folder holds: an input
// that is not a regular file must be refused at once, and an output that
// replaces a file must leave what truncating that file would have left (its
// mode, owner and group, its write protection, a link in its place), and be
// on disk under its name when the call returns.

#include "child.h"
#include "containertest.h"
#include "filetree.h"
#include "qovencAndDec.h"
#include "tracing.h"

#include "fileio.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/ptrace.h>
#include <sys/syscall.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_LINUX

// Calls `atSync` at each fsync of a descriptor of `folder` by the traced
// child `pid`, before it runs.
Trace traceFolderSyncs(pid_t pid, const QString& folder, const std::function<void()>& atSync)
{
    const QByteArray target = QFileInfo(folder).canonicalFilePath().toLocal8Bit();
    return traceSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
        if (info.entry.nr == SYS_fsync && fdTarget(tid, static_cast<int>(info.entry.args[0])) == target) {
            atSync();
        }
    });
}

#endif

} // namespace

// Each test function with a _data twin runs once per row. Each row builds files in a fresh
// temporary folder, runs the engine, then checks the mode, owner, link or listing that the call
// must leave. The Windows-only cases are compiled only on Windows, and each Unix case skips itself
// there.
class TestFileSystem : public QObject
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
    void plantedLinkInSharedFolder_data();
    void plantedLinkInSharedFolder();
    void folderFlushedAfterRename_data();
    void folderFlushedAfterRename();
#ifdef Q_OS_WIN
    void namesThatDifferInCase_data();
    void namesThatDifferInCase();
    void backslashSeparators();
    void longPaths_data();
    void longPaths();
    void inputHeldOpenElsewhere_data();
    void inputHeldOpenElsewhere();
#endif

private:
    // Names are relative to the current row's folder, so this is only valid between init and
    // cleanup.
    QString path(const QString& name) const
    {
        return m_dir->filePath(name);
    }
    // a.txt with `plain`, and a.zkep made from other content; `encrypt`
    // chooses which one the call writes. Returns the call's input.
    QString prepare(bool encrypt, const QByteArray& plain);

    // Recreated by init and destroyed by cleanup, so each row starts in an empty folder and leaves
    // nothing behind.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The umask that was in force before init changed it. cleanup restores it; on Windows it stays
    // 0 and is never used.
    int m_umask = 0;
};

void TestFileSystem::init()
{
    // A new QTemporaryDir per test function keeps files from one row out of the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
#ifdef Q_OS_UNIX
    // ::umask returns the previous mask while setting 022, which makes the modes checked later
    // independent of the shell the tests were started from.
    m_umask = static_cast<int>(::umask(022));
#endif
}

void TestFileSystem::cleanup()
{
#ifdef Q_OS_UNIX
    ::umask(static_cast<mode_t>(m_umask));
#endif
    // Resetting the pointer runs QTemporaryDir's destructor, which removes the folder and
    // everything under it.
    m_dir.reset();
}

QString TestFileSystem::prepare(bool encrypt, const QByteArray& plain)
{
    // Each call has an older file to replace.
    writeFile(path(QStringLiteral("a.txt")), encrypt ? "an older plain text" : plain);
    // Worked example: with encrypt true, a.zkep is made from "an older plain text" and then a.txt
    // gets `plain`, so encrypting a.txt must replace an old container. With encrypt false, a.zkep
    // holds `plain` and a.txt is rewritten with the older text, so decrypting a.zkep must replace
    // an old plain file.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    writeFile(path(QStringLiteral("a.txt")), encrypt ? plain : "an older plain text");
    return path(encrypt ? QStringLiteral("a.txt") : QStringLiteral("a.zkep"));
}

void TestFileSystem::inputThatIsNoRegularFile_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message"); // "@" stands for the folder

    // The folder rows expect "Is a directory: " followed by the full path of the input. "@" is
    // filled in with the folder only once the test knows it.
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
    QSKIP("Windows has no pipes in a folder of files; tst_fileio's windowsInputKinds covers its names");
#else
    QFETCH(bool, encrypt);
    QFETCH(QStringList, tree);
    QFETCH(QString, input);
    QFETCH(QString, message);
    const QString root = m_dir->path();
    // The picture taken next is what the folder must still look like after the refusal.
    QVERIFY(makeTree(root, tree));
    const QByteArray before = picture(root);

    ChildOptions options;
    // The engine runs in a child because opening a pipe for reading blocks until a writer appears.
    // A call that tried to read it would hang, and the child turns that into run.timedOut instead
    // of stalling the whole test program. The reply is the failure text, empty on success.
    const ChildRun run =
        runInChild(options, [&] { return failureOf([&] { runEngine(encrypt, path(input)); }).toUtf8(); });
    QVERIFY2(!run.timedOut, "the call blocked on its input");
    QVERIFY(run.finished);
    // QString(message) copies the row's text before replace, so only the copy gets the folder
    // path. The pipe rows carry MsgNotRegularFile, which is compared as it is.
    QCOMPARE(QString::fromUtf8(run.reply), QString(message).replace(QLatin1Char('@'), root));
    QVERIFY(!message.contains(QLatin1String("No such file or directory")));
    QCOMPARE(picture(root), before); // no output was made
#endif
}

void TestFileSystem::outputMode_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<int>("existing"); // mode of the file replaced; -1: none
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    // A replaced file keeps its own mode whatever the umask: 0600 under umask 022 stays 0600, and
    // 0664 under 077 stays 0664 rather than the 0600 that 0666 & ~077 would give. A new file gets
    // 0666 masked by the umask: 0666 & ~027 is 0640, and with umask 0 it is 0666.
    QTest::newRow("decrypt over a private file") << false << 0600 << 022 << 0600;
    QTest::newRow("encrypt over a shared container") << true << 0664 << 077 << 0664;
    QTest::newRow("decrypt to a new file") << false << -1 << 027 << 0640;
    QTest::newRow("encrypt to a new container") << true << -1 << 0 << 0666;
}

void TestFileSystem::outputMode()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows files have no permission bits and no umask");
#else
    QFETCH(bool, encrypt);
    QFETCH(int, existing);
    QFETCH(int, umask);
    QFETCH(int, mode);
    const QString input = prepare(encrypt, sample(1000));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // With existing -1, the older output that prepare left is deleted, so the call has to create
    // the file rather than replace it.
    if (existing < 0) {
        QVERIFY(QFile::remove(output));
    } else {
        QVERIFY(::chmod(localName(output).constData(), static_cast<mode_t>(existing)) == 0);
    }
    ::umask(static_cast<mode_t>(umask));

    // The row's umask is in force during the call, and the stat after it reads the final name.
    runEngine(encrypt, input);
    struct stat st;
    QVERIFY(::stat(localName(output).constData(), &st) == 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so any extra bit fails the comparison.
    QCOMPARE(st.st_mode & 07777, uint(mode));
    // Only decryption has a known output to compare bytes with; for a container, only its mode is
    // checked.
    if (!encrypt) {
        QCOMPARE(readFile(output), sample(1000));
    }
#endif
}

void TestFileSystem::outputOwnerAndGroup_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystem::outputOwnerAndGroup()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows keeps the owner in the access list, which the replace keeps (tst_fileio's keptAccessList)");
#else
    if (::geteuid() != 0) {
        QSKIP("only root can give a file to another user, so a kept owner shows only when the tests run as root");
    }
    QFETCH(bool, encrypt);
    const QString input = prepare(encrypt, sample(100));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // Another owner, another group and mode 0750 are three things a file newly created by this
    // process would not get. The checks after the call can pass only if the replacement carried
    // them over.
    QVERIFY(::chown(localName(output).constData(), kNobody, kNoGroup) == 0);
    QVERIFY(::chmod(localName(output).constData(), 0750) == 0);

    runEngine(encrypt, input);
    struct stat st;
    QVERIFY(::stat(localName(output).constData(), &st) == 0);
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_gid, kNoGroup);
    QCOMPARE(st.st_mode & 07777, 0750u);
#endif
}

void TestFileSystem::writeProtectedOutput_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt over a write-protected container") << true;
    QTest::newRow("decrypt over a write-protected file") << false;
}

void TestFileSystem::writeProtectedOutput()
{
    QFETCH(bool, encrypt);
#ifdef Q_OS_WIN
    // The read-only attribute holds for every user.
    const QString root = m_dir->path();
    const QString plain = path(QStringLiteral("a.txt"));
    const QString output = encrypt ? path(QStringLiteral("a.zkep")) : plain;
    QVERIFY(writeFile(plain, sample(100)));
    encrypt_file(kPassword, plain);
    // The native-separator path's UTF-16 buffer is passed as the wide string.
    // FILE_ATTRIBUTE_READONLY becomes the file's only attribute.
    QVERIFY(::SetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(output).utf16()),
                                 FILE_ATTRIBUTE_READONLY));
    // Comparing against this snapshot after the call means the refused call may leave no temporary
    // file or partial output.
    const auto before = snapshot(root);
    // The input is the other file of the pair: a.txt to encrypt, a.zkep to decrypt. The message
    // must name the protected output, not the input.
    QCOMPARE(failureOf([&] { runEngine(encrypt, encrypt ? plain : path(QStringLiteral("a.zkep"))); }),
             QStringLiteral("Permission denied: ") + output);
    QCOMPARE(snapshot(root), before);
#else
    // Root may write a write-protected file; the refusal is what a user meets.
    ChildOptions options;
    options.unprivileged = true;
    // Everything in the lambda runs in the unprivileged child, including building the fixture. The
    // files therefore belong to that user, and 0444 really stops the write. Only the returned
    // bytes travel back to the parent.
    const ChildRun run = runInChild(options, [encrypt]() -> QByteArray {
        QTemporaryDir dir;
        const QString root = dir.path();
        const QString plain = root + QStringLiteral("/a.txt");
        const QString container = root + QStringLiteral("/a.zkep");
        if (!dir.isValid() || !writeFile(plain, sample(100))) {
            // A fixture that cannot be built gives a reply that matches no expected text, so the
            // parent's comparison fails instead of passing by chance.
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
        // The reply is the failure with the child's own folder replaced by "@", a newline, then
        // "unchanged" or the listing after the call. A mismatch therefore shows what was left
        // behind.
        return failure.replace(root, QStringLiteral("@")).toUtf8() + '\n' +
               (after == before ? QByteArray("unchanged") : "changed:\n" + after);
    });
    QVERIFY(run.finished);
    // Worked example: decrypting over a protected a.txt must reply "Permission denied: @/a.txt"
    // followed by "unchanged".
    QCOMPARE(QString::fromUtf8(run.reply), QStringLiteral("Permission denied: @/a.%1\nunchanged")
                                               .arg(encrypt ? QStringLiteral("zkep") : QStringLiteral("txt")));
#endif
}

void TestFileSystem::outputThroughLink_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystem::outputThroughLink()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows refuses a link at the output's name rather than follow it");
#else
    QFETCH(bool, encrypt);
    const QString input = prepare(encrypt, sample(3000));
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    // The output's name leads to a file of the user's in another folder.
    QVERIFY(makeTree(m_dir->path(), {QStringLiteral("dir|真 实|0755")}));
    // The folder name holds CJK characters and a space, so both the link's target and the real
    // path must survive the local 8-bit encoding.
    const QString real = path(QStringLiteral("真 实/file"));
    QVERIFY(QFile::rename(output, real));
    // 0640 differs from the 0644 a new file would get under init's umask 022, so a kept mode can
    // be told apart from a fresh one.
    QVERIFY(::chmod(localName(real).constData(), 0640) == 0);
    QVERIFY(makeTree(m_dir->path(), {QStringLiteral("link|%1|真 实/file").arg(QFileInfo(output).fileName())}));

    runEngine(encrypt, input);
    // The output's name must still be a link to the same file after the call. The new content went
    // into the file it leads to, and the link was not replaced by a regular file.
    QVERIFY(QFileInfo(output).isSymLink());
    QCOMPARE(QFileInfo(output).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    // A container is checked by decrypting it. a.txt is removed first, so the decryption creates
    // it anew from a.zkep, read through the link.
    if (encrypt) {
        QVERIFY(QFile::remove(path(QStringLiteral("a.txt"))));
        decrypt_file(kPassword, path(QStringLiteral("a.zkep")));
        QCOMPARE(readFile(path(QStringLiteral("a.txt"))), sample(3000));
    } else {
        QCOMPARE(readFile(real), sample(3000));
    }
    struct stat st;
    QVERIFY(::stat(localName(real).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
    // Only the real file's folder is pictured, so a temporary file made beside the link's target
    // and left there would add to the count.
    QCOMPARE(picture(path(QStringLiteral("真 实"))).count('\n'), 1); // no temporary file left there
#endif
}

void TestFileSystem::plantedLinkInSharedFolder_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

void TestFileSystem::plantedLinkInSharedFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no sticky folders, and refuses every link at the output's name");
#else
    if (::geteuid() != 0) {
        QSKIP("only root can give a link to another user");
    }
    QFETCH(bool, encrypt);
    // In a sticky folder that everyone may write, a third user (65533) has
    // put a link at the output's name that leads to a private file of ours.
    const QString root = m_dir->path();
    // Both folders start at 0700 while the fixture is built. shared becomes writable by all and
    // sticky only once the planted link is in place.
    QVERIFY(makeTree(root, {QStringLiteral("dir|shared|0700"), QStringLiteral("dir|home|0700"),
                            QStringLiteral("file|home/secret|0600|secret")}));
    const QString plain = path(QStringLiteral("shared/report.txt"));
    const QString container = path(QStringLiteral("shared/report.zkep"));
    QVERIFY(writeFile(plain, sample(500)));
    encrypt_file(kPassword, plain);
    const QString output = encrypt ? container : plain;
    QVERIFY(QFile::remove(output));
    // The planted link takes the output's name and leads to home/secret, a 0600 file owned by the
    // test's own user.
    QVERIFY(makeTree(root, {QStringLiteral("link|shared/%1|@/home/secret").arg(QFileInfo(output).fileName())}));
    // lchown changes the owner of the link itself, not of the secret it leads to. The link then
    // belongs to the third user.
    QVERIFY(::lchown(localName(output).constData(), 65533, 65533) == 0);
    // 01777 is read, write and search for everyone plus the sticky bit, so others may add names
    // but not remove ours.
    QVERIFY(::chmod(localName(path(QStringLiteral("shared"))).constData(), 01777) == 0);
    const QByteArray before = picture(root);

    // The call must be refused. The unchanged picture shows that secret kept its content and that
    // no temporary file stayed in shared.
    const QString failure = failureOf([&] { runEngine(encrypt, encrypt ? plain : container); });
    QCOMPARE(failure, QStringLiteral("Permission denied: ") + output);
    QCOMPARE(picture(root), before);
#endif
}

void TestFileSystem::folderFlushedAfterRename_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("encrypt") << true << false;
    QTest::newRow("decrypt") << false << false;
    QTest::newRow("decrypt through a link to another folder") << false << true;
}

void TestFileSystem::folderFlushedAfterRename()
{
#ifndef Q_OS_LINUX
    QSKIP("Windows has no flush of a folder; a new output's rename is written through instead");
#else
    QFETCH(bool, encrypt);
    QFETCH(bool, throughLink);
    const QString input = prepare(encrypt, sample(5000));
    // Not const, because the link row moves the output into another folder.
    QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    if (throughLink) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("other")));
        // In the link row, a.txt at the top becomes a link to other/a.txt. The real file then
        // lives in other, and other, not the top folder, is the one that must be flushed.
        QVERIFY(QFile::rename(output, path(QStringLiteral("other/a.txt"))));
        QVERIFY(makeTree(m_dir->path(), {QStringLiteral("link|a.txt|other/a.txt")}));
        output = path(QStringLiteral("other/a.txt"));
    }
    const QString folder = QFileInfo(output).path();
    // The older content shows after the call that the output really was replaced.
    const QByteArray old = readFile(output);

    // What the folder holds when it is flushed: the output under its name.
    QByteArrayList atSync;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    // traceMe runs in the child before the call so the parent may trace it. control runs in the
    // parent with the child's pid while the child works.
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceFolderSyncs(pid, folder, [&] {
            // At each flush of the folder, the record is the output's content at that moment, a
            // "|", and how many ".zkep-" occurrences the folder's picture holds. A temporary file
            // still present makes that count above 0.
            atSync << readFile(output) + '|' + QByteArray::number(picture(folder).count(".zkep-"));
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(options, [&] { return failureOf([&] { runEngine(encrypt, input); }).toUtf8(); });
    // Where tracing a child is forbidden, the row is skipped rather than failed.
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QString());
    const QByteArray written = readFile(output);
    QVERIFY(written != old);
    QVERIFY2(!atSync.isEmpty(), "the folder was never flushed");
    // Only the last flush is checked. It must come after the rename, when the folder holds the new
    // output under its name and nothing with ".zkep-", for example the written bytes followed by
    // "|0".
    QCOMPARE(atSync.last(), written + "|0");
#endif
}

#ifdef Q_OS_WIN

void TestFileSystem::namesThatDifferInCase_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("input");

    // x.ZKEP's container is x.zkep, the input itself; so is the plain file of
    // a container whose stored extension is its own in other case.
    QTest::newRow("encrypt x.ZKEP") << true << "x.ZKEP";
    QTest::newRow("decrypt with the stored extension .ZKEP") << false << "x.zkep";
}

void TestFileSystem::namesThatDifferInCase()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, input);
    // For encryption the input holds plain text. For decryption it is a container built by hand
    // whose stored extension is ".ZKEP", so its plain name would be the input itself.
    QVERIFY(writeFile(path(input),
                      encrypt ? QByteArray("plain")
                              : handMadeContainer(QByteArray(16, 'i'),
                                                  QStringLiteral(".ZKEP|") + makeVerifier(kPassword), QByteArray())));
    const auto before = snapshot(m_dir->path());
    // The call must fail with MsgSameFile, and the unchanged snapshot shows that the input was not
    // overwritten by its own output.
    QCOMPARE(failureOf([&] { runEngine(encrypt, path(input)); }), MsgSameFile);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFileSystem::backslashSeparators()
{
    // Paths as Windows' own dialogs and command line give them.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("目录 一")));
    // toNativeSeparators turns path's forward slashes into backslashes, so the engine gets the
    // Windows form for both input and output.
    const QString plain = QDir::toNativeSeparators(path(QStringLiteral("目录 一/a.txt")));
    const QString container = QDir::toNativeSeparators(path(QStringLiteral("目录 一/a.zkep")));
    QVERIFY(writeFile(plain, sample(5000)));
    encrypt_file(kPassword, plain);
    // Removing the plain file makes the decryption create a.txt, rather than replace it, under the
    // backslash path.
    QVERIFY(QFile::remove(plain));
    decrypt_file(kPassword, container);
    QCOMPARE(readFile(plain), sample(5000));
    // Only the two files may remain, with no temporary file left by either call.
    QCOMPARE(snapshot(path(QStringLiteral("目录 一"))).keys(), QStringList({"a.txt", "a.zkep"}));

    // Failures name the path as it was given.
    const QString missing = QDir::toNativeSeparators(path(QStringLiteral("目录 一/gone.txt")));
    // The message must repeat the backslash path as it was passed, not a form rewritten with
    // forward slashes.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, missing); }),
             QStringLiteral("No such file or directory: ") + missing);
}

void TestFileSystem::longPaths_data()
{
    QTest::addColumn<int>("length"); // of the container's path
    QTest::addColumn<bool>("replace");

    // The temporary file's name (26 characters) beside a.zkep passes 260 from
    // a path of 241 characters on.
    QTest::newRow("250 characters") << 250 << false;
    // 259 is the longest container path under 260. The replace rows also make each call write over
    // an older file at that length.
    QTest::newRow("259 characters") << 259 << false;
    QTest::newRow("259 characters, over older files") << 259 << true;
    QTest::newRow("300 characters") << 300 << true;
}

void TestFileSystem::longPaths()
{
    QFETCH(int, length);
    QFETCH(bool, replace);
    // With 7 for "\a.zkep", the folder gets length minus 7 characters, and the container path is
    // exactly `length` long. For the 250 row the folder is 243 characters.
    const int fileName = 7; // "\a.zkep"
    const QString folder = makeFolderOfLength(m_dir->path(), length - fileName);
    QVERIFY(!folder.isEmpty());
    const QString plain = folder + QStringLiteral("\\a.txt");
    const QString container = folder + QStringLiteral("\\a.zkep");
    QCOMPARE(container.size(), length);
    QVERIFY(writeFile(plain, sample(70000)));
    if (replace) {
        // The encryption then meets an older container at the long path instead of creating one.
        QVERIFY(writeFile(container, "an older container"));
    }

    encrypt_file(kPassword, plain);
    if (replace) {
        // The decryption then replaces an older plain file; without replace, it creates a.txt
        // anew.
        QVERIFY(writeFile(plain, "an older plain file"));
    } else {
        QVERIFY(QFile::remove(plain));
    }
    decrypt_file(kPassword, container);
    QCOMPARE(readFile(plain), sample(70000));
    // Only the names are compared, so a temporary file left at the long path would show as a third
    // key.
    QCOMPARE(snapshot(folder).keys(), QStringList({"a.txt", "a.zkep"})); // no temporary file left
}

void TestFileSystem::inputHeldOpenElsewhere_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<uint>("access"); // of the other program's handle
    QTest::addColumn<uint>("sharing");
    QTest::addColumn<bool>("refused");

    const uint readWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // clang-format off
    QTest::newRow("encrypt, held without sharing") << true << uint(GENERIC_READ) << 0u << true;
    QTest::newRow("decrypt, held without sharing") << false << uint(GENERIC_READ) << 0u << true;
    // The input must not change while it is read.
    QTest::newRow("encrypt, held for writing") << true << uint(GENERIC_WRITE) << readWrite << true;
    // This handle shares reading only, so the row passes only if the call opens the input without
    // asking to write it.
    QTest::newRow("encrypt, held for reading, shared") << true << uint(GENERIC_READ) << uint(FILE_SHARE_READ) << false;
    QTest::newRow("decrypt, held for reading, shared") << false << uint(GENERIC_READ) << readWrite << false;
    // clang-format on
}

void TestFileSystem::inputHeldOpenElsewhere()
{
    QFETCH(bool, encrypt);
    QFETCH(uint, access);
    QFETCH(uint, sharing);
    QFETCH(bool, refused);
    const QString input = prepare(encrypt, "the plain text");
    // The handle uses the row's access and sharing. It stays open through the call, and the scope
    // guard closes it even if a check fails.
    const HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(input.utf16()), access, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const auto close = qScopeGuard([held] { ::CloseHandle(held); });
    const auto before = snapshot(m_dir->path());

    // A sharing violation reads as a refusal by the access list would.
    const QString failure = failureOf([&] { runEngine(encrypt, input); });
    if (refused) {
        // A refused call must leave the folder exactly as the snapshot found it.
        QCOMPARE(failure, QStringLiteral("Permission denied: ") + input);
        QCOMPARE(snapshot(m_dir->path()), before);
    } else {
        // An empty failure text means the call succeeded while the other handle stayed open.
        QCOMPARE(failure, QString());
    }
}

#endif // Q_OS_WIN

QTEST_APPLESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
