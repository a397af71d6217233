// The file layer on Linux against what a folder can hold: inputs that are
// not regular files, and outputs that replace a file the user has set up (its
// mode, its write protection, a symbolic link in its place). An output must
// end up as truncating the file in place would have left it, while the data
// itself still goes through a temporary file. The cases every platform shares
// are in tst_fileio.cpp.

#include "fileio.h"

#include "child.h"
#include "fileiotest.h"
#include "filetree.h"
#include "qoverror.h"
#include "tracing.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A picture without the line of one entry.
QByteArray withoutEntry(const QByteArray& picture, const QString& path)
{
    QByteArray rest;
    for (const QByteArray& line : picture.split('\n')) {
        if (!line.isEmpty() && !line.startsWith(path.toUtf8() + ' ')) {
            rest += line + '\n';
        }
    }
    return rest;
}

// Which of `kinds` (inotify's events: opened, read, written, closed) the
// file at `path` saw while `call` ran: an empty list when none.
QStringList eventsDuring(const QString& path, uint32_t kinds, const std::function<void()>& call)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, localName(path).constData(), kinds | IN_DONT_FOLLOW) < 0) {
        return {QStringLiteral("<no watch>")};
    }
    call();
    QStringList events;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            const QList<QPair<uint32_t, QString>> names{{IN_OPEN, "open"},
                                                        {IN_ACCESS, "read"},
                                                        {IN_MODIFY, "write"},
                                                        {IN_CLOSE_WRITE, "close after writing"},
                                                        {IN_CLOSE_NOWRITE, "close"}};
            for (const auto& name : names) {
                if (event->mask & name.first) {
                    events << name.second;
                }
            }
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return events;
}

// Whether files without a name can be made in `folder` (O_TMPFILE): where
// they can, an output is written without one.
bool takesUnnamedFiles(const QString& folder)
{
    const int fd = ::open(localName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

class TestFileIoUnix : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputKinds_data();
    void inputKinds();
    void refusedInputNeverOpened_data();
    void refusedInputNeverOpened();
    void inputSwappedAtItsOpen_data();
    void inputSwappedAtItsOpen();
    void inputWithoutProc();
    void outputModes_data();
    void outputModes();
    void outputThroughLinks_data();
    void outputThroughLinks();
    void outputRefusals_data();
    void outputRefusals();
    void namesOthersMayHavePlanted_data();
    void namesOthersMayHavePlanted();
    void outputChangedBeforeCommit_data();
    void outputChangedBeforeCommit();
    void setIdBitsNeverCarried_data();
    void setIdBitsNeverCarried();
    void privateUntilInPlace_data();
    void privateUntilInPlace();
    void writeCheckOpensNothing();
    void callsTheFileSystemRefuses_data();
    void callsTheFileSystemRefuses();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_umask = 0;
};

void TestFileIoUnix::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_umask = static_cast<int>(::umask(022));
}

void TestFileIoUnix::cleanup()
{
    ::umask(static_cast<mode_t>(m_umask));
    relaxTree(m_dir->path());
    m_dir.reset();
}

void TestFileIoUnix::inputKinds_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("input");  // below the folder, or absolute
    QTest::addColumn<QString>("result"); // what was read, or the failure's text ("@" the folder)

    // clang-format off
    QTest::newRow("regular file through a link")
        << QStringList{"file|a.txt|0644|some text", "link|b|a.txt"} << "b" << "read: some text";
    QTest::newRow("pipe without a writer") << QStringList{"pipe|p.txt"} << "p.txt" << MsgNotRegularFile;
    QTest::newRow("link to a pipe") << QStringList{"pipe|p", "link|中文 链接|p"} << "中文 链接" << MsgNotRegularFile;
    QTest::newRow("socket") << QStringList{"socket|s"} << "s" << MsgNotRegularFile;
    QTest::newRow("device") << QStringList() << "/dev/null" << MsgNotRegularFile;
    QTest::newRow("link to a folder") << QStringList{"dir|d|0755", "link|d.txt|d"} << "d.txt" << "Is a directory: @/d.txt";
    QTest::newRow("link to nothing") << QStringList{"link|a.txt|gone"} << "a.txt" << "No such file or directory: @/a.txt";
    // clang-format on
}

void TestFileIoUnix::inputKinds()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, input);
    QFETCH(QString, result);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QString path = input.startsWith(QLatin1Char('/')) ? input : root + QLatin1Char('/') + input;

    ChildOptions options;
    const ChildRun run = runInChild(options, [&] { return readThrough(root, path).toUtf8(); });
    QVERIFY2(!run.timedOut, "opening the input blocked");
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), result);
}

void TestFileIoUnix::refusedInputNeverOpened_data()
{
    QTest::addColumn<QString>("input"); // leads to the pipe "p"

    QTest::newRow("pipe") << "p";
    QTest::newRow("link to a pipe") << "链接 p";
}

void TestFileIoUnix::refusedInputNeverOpened()
{
    // Opening a pipe releases a writer that waits at its other end, which then
    // loses what it writes, and opening a device node may act on the device:
    // the refusal must come from the status alone.
    QFETCH(QString, input);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, {QStringLiteral("pipe|p"), QStringLiteral("link|链接 p|p")}));

    QString failure;
    const QStringList events = eventsDuring(root + QStringLiteral("/p"), IN_OPEN | IN_ACCESS, [&] {
        failure = failureOf([&] {
            InputFile in(root + QLatin1Char('/') + input);
            in.open();
        });
    });
    QCOMPARE(failure, MsgNotRegularFile);
    QCOMPARE(events, QStringList());
}

void TestFileIoUnix::inputSwappedAtItsOpen_data()
{
    QTest::addColumn<QString>("swap"); // how "other" takes the name a.txt

    QTest::newRow("another file renamed over it") << "rename";
    // A pipe opened releases a writer that waits at its other end.
    QTest::newRow("a pipe exchanged for it") << "exchange";
}

void TestFileIoUnix::inputSwappedAtItsOpen()
{
    // Another file takes the name between the look at what it leads to and
    // the open for reading: what is opened is still the file looked at, and
    // the other is never opened.
    QFETCH(QString, swap);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, {QStringLiteral("file|a.txt|0644|looked at"),
                            swap == QLatin1String("rename") ? QStringLiteral("file|other|0644|swapped in")
                                                            : QStringLiteral("pipe|other")}));
    const QByteArray input = localName(root + QStringLiteral("/a.txt"));
    const QByteArray other = localName(root + QStringLiteral("/other"));

    bool swapped = false;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceSyscalls(pid, [&](pid_t, const __ptrace_syscall_info& info) {
            // The open for reading: neither a look at a name (O_PATH) nor a
            // folder held.
            const auto flags = info.entry.args[2];
            if (!swapped && info.entry.nr == SYS_openat && !(flags & O_PATH) && !(flags & O_DIRECTORY)) {
                swapped = swap == QLatin1String("rename") ? ::rename(other.constData(), input.constData()) == 0
                                                          : ::renameat2(AT_FDCWD, other.constData(), AT_FDCWD,
                                                                        input.constData(), RENAME_EXCHANGE) == 0;
            }
        });
        return trace == Trace::Done;
    };
    ChildRun run;
    const QStringList events = eventsDuring(QFile::decodeName(other), IN_OPEN, [&] {
        run = runInChild(options, [&] { return readThrough(root, QFile::decodeName(input)).toUtf8(); });
    });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY2(swapped, "the input was never opened");
    QVERIFY(run.finished);
    QCOMPARE(events, QStringList());
    QCOMPARE(QString::fromUtf8(run.reply), QStringLiteral("read: looked at"));
}

void TestFileIoUnix::inputWithoutProc()
{
    // The input is opened through /proc, from what was looked at; without
    // /proc it is refused rather than looked up by its name again.
    if (::geteuid() != 0) {
        QSKIP("only root can take /proc away from a process of its own");
    }
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, {QStringLiteral("file|a.txt|0644|some text")}));

    ChildOptions options;
    const ChildRun run = runInChild(options, [&]() -> QByteArray {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0) {
            return "<no namespace>";
        }
        return readThrough(root, root + QStringLiteral("/a.txt")).toUtf8();
    });
    if (run.reply == "<no namespace>") {
        QSKIP("this system does not let a process unmount /proc in a mount namespace of its own");
    }
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QStringLiteral("Operation not supported: @/a.txt"));
}

void TestFileIoUnix::outputModes_data()
{
    QTest::addColumn<int>("existing"); // the mode of the file replaced; -1: a new output
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("mode");

    // A replaced file keeps its mode whatever the umask; a new one gets what
    // creating it would give.
    // clang-format off
    QTest::newRow("private file") << 0600 << 022 << 0600;
    QTest::newRow("group may read") << 0640 << 022 << 0640;
    QTest::newRow("others may write, umask 077") << 0666 << 077 << 0666;
    QTest::newRow("executable") << 0751 << 022 << 0751;
    QTest::newRow("set-user-ID, which is dropped") << 04755 << 022 << 0755;
    QTest::newRow("new, umask 022") << -1 << 022 << 0644;
    QTest::newRow("new, umask 027") << -1 << 027 << 0640;
    QTest::newRow("new, umask 077") << -1 << 077 << 0600;
    QTest::newRow("new, umask 0") << -1 << 0 << 0666;
    // clang-format on
}

void TestFileIoUnix::outputModes()
{
    QFETCH(int, existing);
    QFETCH(int, umask);
    QFETCH(int, mode);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    if (existing >= 0) {
        QVERIFY(makeTree(root, {QStringLiteral("file|a.txt|%1|old").arg(existing, 0, 8)}));
    }
    ::umask(static_cast<mode_t>(umask));

    {
        SafeOutputFile out(target);
        out.open();
        out.write("plain text", 10);
        // While the data is written, only its owner may read it, whatever
        // the umask or the old file allow, and where the file system can, it
        // has no name that anyone could open or take.
        const QList<OutputBeingWritten> written = outputsBeingWritten(::getpid(), root);
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.first().mode, 0600u);
        QCOMPARE(temporaries(root).isEmpty(), takesUnnamedFiles(root));
        out.commit();
    }
    QCOMPARE(modeOf(target), uint(mode));
    QCOMPARE(picture(root),
             QByteArray("a.txt ") + QByteArray::number(mode, 8) + " file " + QByteArray("plain text").toHex() + '\n');
}

void TestFileIoUnix::outputThroughLinks_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("output"); // the name given
    QTest::addColumn<QString>("real");   // the file that gets the data
    QTest::addColumn<int>("mode");

    const QStringList folders{"dir|out|0755", "dir|real|0755"};
    // clang-format off
    QTest::newRow("absolute link")
        << folders + QStringList{"file|real/a.txt|0640", "link|out/a.txt|@/real/a.txt"}
        << "out/a.txt" << "real/a.txt" << 0640;
    QTest::newRow("relative link")
        << folders + QStringList{"file|real/a.txt|0640", "link|out/a.txt|../real/a.txt"}
        << "out/a.txt" << "real/a.txt" << 0640;
    QTest::newRow("chain of links")
        << folders + QStringList{"file|real/a.txt|0600", "link|out/a.txt|b", "link|out/b|../real/a.txt"}
        << "out/a.txt" << "real/a.txt" << 0600;
    // The second link is read from its own folder, not from that of the first.
    QTest::newRow("relative link reached through a link")
        << folders + QStringList{"dir|real/sub|0755", "file|real/sub/a.txt|0604", "link|out/a.txt|../real/hop",
                                 "link|real/hop|sub/a.txt"}
        << "out/a.txt" << "real/sub/a.txt" << 0604;
    QTest::newRow("Chinese names and blanks")
        << QStringList{"dir|目录 一|0755", "dir|真 实|0755", "file|真 实/文件 b.txt|0640",
                       "link|目录 一/链接 a|../真 实/文件 b.txt"}
        << "目录 一/链接 a" << "真 实/文件 b.txt" << 0640;
    // As opening it for writing would, the link's missing target is created.
    QTest::newRow("link whose target is missing")
        << folders + QStringList{"link|out/a.txt|../real/new.txt"}
        << "out/a.txt" << "real/new.txt" << 0644;
    // clang-format on
}

void TestFileIoUnix::outputThroughLinks()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, output);
    QFETCH(QString, real);
    QFETCH(int, mode);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QByteArray before = picture(root);

    {
        SafeOutputFile out(root + QLatin1Char('/') + output);
        out.open();
        out.write("new", 3);
        // Beside the file it replaces, so that its name stays in one folder.
        const QList<OutputBeingWritten> written = outputsBeingWritten(::getpid(), root);
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.first().folder, QFileInfo(real).path());
        out.commit();
    }

    // Only the real file changed: every link is still the same link.
    QCOMPARE(readFile(root + QLatin1Char('/') + real), QByteArray("new"));
    QCOMPARE(modeOf(root + QLatin1Char('/') + real), uint(mode));
    QCOMPARE(withoutEntry(picture(root), real), withoutEntry(before, real));
}

void TestFileIoUnix::outputRefusals_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message"); // "@" stands for the folder

    // clang-format off
    QTest::newRow("write-protected file")
        << QStringList{"file|a.txt|0444"} << "a.txt" << "Permission denied: @/a.txt";
    QTest::newRow("write-protected file through a link")
        << QStringList{"file|a.txt|0444", "link|链接 b|a.txt"} << "链接 b" << "Permission denied: @/链接 b";
    // Truncating would have done here, but a rename needs the folder.
    QTest::newRow("writable file in a protected folder")
        << QStringList{"dir|ro|0555", "file|ro/a.txt|0666"} << "ro/a.txt" << "Permission denied: @/ro/a.txt";
    QTest::newRow("link to a folder")
        << QStringList{"dir|d|0755", "link|a.txt|d"} << "a.txt" << "Is a directory: @/a.txt";
    QTest::newRow("pipe") << QStringList{"pipe|a.txt"} << "a.txt" << MsgOutputNotRegularFile;
    QTest::newRow("link to a pipe") << QStringList{"pipe|p", "link|a.txt|p"} << "a.txt" << MsgOutputNotRegularFile;
    QTest::newRow("socket") << QStringList{"socket|a.txt"} << "a.txt" << MsgOutputNotRegularFile;
    QTest::newRow("loop of links")
        << QStringList{"link|a.txt|b", "link|b|a.txt"} << "a.txt" << "Too many levels of symbolic links: @/a.txt";
    QTest::newRow("link into a missing folder")
        << QStringList{"link|a.txt|gone/a.txt"} << "a.txt" << "No such file or directory: @/a.txt";
    // clang-format on
}

void TestFileIoUnix::outputRefusals()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, output);
    QFETCH(QString, message);

    // Root may write anything; the refusals are what a user meets. And a
    // refusal that came too late would block on the pipe.
    ChildOptions options;
    options.unprivileged = true;
    const ChildRun run = runInChild(options, [&]() -> QByteArray {
        QTemporaryDir dir;
        const QString root = dir.path();
        if (!dir.isValid() || !makeTree(root, tree)) {
            return QByteArray("<no fixture>");
        }
        const QByteArray before = picture(root);
        const QString failure = replaceWith(root, root + QLatin1Char('/') + output, "new");
        const QByteArray after = picture(root);
        relaxTree(root);
        return failure.toUtf8() + '\n' + (after == before ? QByteArray("unchanged") : "changed:\n" + after);
    });
    QVERIFY2(!run.timedOut, "the output blocked");
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), message + QStringLiteral("\nunchanged"));
}

void TestFileIoUnix::namesOthersMayHavePlanted_data()
{
    QTest::addColumn<bool>("unprivileged"); // who writes: nobody (65534), or root
    QTest::addColumn<QString>("folder");    // "<mode> <owner> <group>" of the folder "shared"
    QTest::addColumn<QString>("entry");     // shared/report.txt: "link <owner>" to a private file of
                                            // the writer's, or "file <mode> <owner>"; or shared/drop:
                                            // "folder link <owner>" to the writer's private folder
    QTest::addColumn<QString>("output");    // the name written
    QTest::addColumn<int>("umask");
    QTest::addColumn<QString>("result"); // "refused" (or "not permitted") before any work, "followed", or
                                         // "<mode> <owner>:<group>" of the file written at shared/report.txt

    // 65533 and 65532 are users other than the writer; 65534 is also the
    // group of nobody, to which the group folder (2770) belongs. A name is
    // planted when its owner is neither the writer, nor root, nor the
    // folder's owner, in a folder its group or everyone may write.
    const QString report = QStringLiteral("shared/report.txt");
    const QString throughOurLink = QStringLiteral("out/a.txt");
    const QString throughDrop = QStringLiteral("out/b.txt"); // the writer's link to shared/drop/secret
    // clang-format off
    QTest::newRow("group folder: a member's link")
        << true << "2770 65533 65534" << "link 65532" << report << 022 << "refused";
    QTest::newRow("group folder: the folder owner's link")
        << true << "2770 65533 65534" << "link 65533" << report << 022 << "followed";
    QTest::newRow("group folder: the writer's own link")
        << true << "2770 65533 65534" << "link 65534" << report << 022 << "followed";
    QTest::newRow("sticky folder: another user's link, root writes")
        << false << "1777 0 0" << "link 65533" << report << 022 << "refused";
    QTest::newRow("sticky folder: the same link, reached through a link of the writer's")
        << false << "1777 0 0" << "link 65533" << throughOurLink << 022 << "refused";
    QTest::newRow("sticky folder: root's link, a user writes")
        << true << "1777 65533 65533" << "link 0" << report << 022 << "followed";
    QTest::newRow("folder everyone may write: another user's link")
        << false << "777 0 0" << "link 65533" << report << 022 << "refused";
    QTest::newRow("folder only its owner may write: another user's link")
        << false << "755 0 0" << "link 65533" << report << 022 << "followed";
    // The same rule for a link in a folder on the way of a link followed.
    QTest::newRow("group folder: a member's link to a folder on the way")
        << true << "2770 65533 65534" << "folder link 65532" << throughDrop << 022 << "refused";
    QTest::newRow("group folder: the folder owner's link to a folder on the way")
        << true << "2770 65533 65534" << "folder link 65533" << throughDrop << 022 << "followed";
    QTest::newRow("sticky folder: another user's file, root writes")
        << false << "1777 0 0" << "file 666 65533" << report << 022 << "refused";
    QTest::newRow("sticky folder: another user's file, a user writes")
        << true << "1777 0 0" << "file 666 65533" << report << 022 << "refused";
    QTest::newRow("folder everyone may write: another user's file, umask 077")
        << true << "777 0 0" << "file 666 65533" << report << 077 << "600 65534:65534";
    QTest::newRow("folder everyone may write: another user's write-protected file")
        << true << "777 0 0" << "file 444 65533" << report << 022 << "644 65534:65534";
    QTest::newRow("group folder: a member's file, root writes")
        << false << "2770 65533 65534" << "file 660 65532" << report << 022 << "644 0:65534";
    // Not planted: what the file has carries over.
    QTest::newRow("folder only its owner may write: another user's file, root writes")
        << false << "755 0 0" << "file 640 65533" << report << 022 << "640 65533:65533";
    QTest::newRow("sticky folder: the folder owner's file, root writes")
        << false << "1777 65533 65533" << "file 604 65533" << report << 022 << "604 65533:65533";
    // Nor may a user replace root's file in a sticky folder of another.
    QTest::newRow("sticky folder: root's file, a user writes")
        << true << "1777 65533 65533" << "file 666 0" << report << 022 << "not permitted";
    QTest::newRow("sticky folder of the writer's: root's file")
        << true << "1777 65534 65534" << "file 666 0" << report << 022 << "666 65534:65534";
    QTest::newRow("folder everyone may write: the writer's own file")
        << true << "777 0 0" << "file 640 65534" << report << 022 << "640 65534:65534";
    // clang-format on
}

void TestFileIoUnix::namesOthersMayHavePlanted()
{
    if (::geteuid() != 0) {
        QSKIP("only root can give files and folders to other users");
    }
    QFETCH(bool, unprivileged);
    QFETCH(QString, folder);
    QFETCH(QString, entry);
    QFETCH(QString, output);
    QFETCH(int, umask);
    QFETCH(QString, result);
    const uid_t writer = unprivileged ? kNobody : 0;
    const QStringList f = folder.split(QLatin1Char(' '));
    const QStringList e = entry.split(QLatin1Char(' '));
    const QString root = m_dir->path();
    const auto own = [&](const QString& name, uint owner, uint group) {
        return ::lchown(localName(root + QLatin1Char('/') + name).constData(), owner, group) == 0;
    };
    QVERIFY(::chmod(localName(root).constData(), 0755) == 0);
    QVERIFY(makeTree(root, {QStringLiteral("dir|home|0700"), QStringLiteral("file|home/secret|0600|secret"),
                            QStringLiteral("dir|out|0755"), QStringLiteral("link|out/a.txt|../shared/report.txt"),
                            QStringLiteral("link|out/b.txt|../shared/drop/secret"),
                            QStringLiteral("dir|shared|") + f.at(0)}));
    if (e.at(0) == QLatin1String("folder")) {
        QVERIFY(makeTree(root, {QStringLiteral("link|shared/drop|@/home")}));
        QVERIFY(own(QStringLiteral("shared/drop"), e.at(2).toUInt(), e.at(2).toUInt()));
    } else if (e.at(0) == QLatin1String("link")) {
        QVERIFY(makeTree(root, {QStringLiteral("link|shared/report.txt|@/home/secret")}));
        QVERIFY(own(QStringLiteral("shared/report.txt"), e.at(1).toUInt(), e.at(1).toUInt()));
    } else {
        QVERIFY(makeTree(root, {QStringLiteral("file|shared/report.txt|%1|old").arg(e.at(1))}));
        QVERIFY(own(QStringLiteral("shared/report.txt"), e.at(2).toUInt(), e.at(2).toUInt()));
        QVERIFY(::chmod(localName(root + QStringLiteral("/shared/report.txt")).constData(),
                        e.at(1).toUInt(nullptr, 8)) == 0);
    }
    for (const QString& name : QStringList{"home", "home/secret", "out", "out/a.txt", "out/b.txt"}) {
        QVERIFY(own(name, writer, writer));
    }
    QVERIFY(own(QStringLiteral("shared"), f.at(1).toUInt(), f.at(2).toUInt()));
    // After the owner, which clears the set-group-ID bit.
    QVERIFY(::chmod(localName(root + QStringLiteral("/shared")).constData(), f.at(0).toUInt(nullptr, 8)) == 0);
    const QByteArray before = picture(root);

    ChildOptions options;
    options.unprivileged = unprivileged;
    options.prepare = [umask] { ::umask(static_cast<mode_t>(umask)); };
    // A refusal comes before any work: a failure after open() says so.
    const ChildRun run = runInChild(options, [&] {
        bool opened = false;
        QString failure = failureOf([&] {
            SafeOutputFile out(root + QLatin1Char('/') + output);
            out.open();
            opened = true;
            out.write("new", 3);
            out.commit();
        });
        failure.replace(root, QStringLiteral("@"));
        return (opened && !failure.isEmpty() ? QStringLiteral("after open: ") + failure : failure).toUtf8();
    });
    QVERIFY(run.finished);
    const QString failure = QString::fromUtf8(run.reply);
    if (result == QLatin1String("refused") || result == QLatin1String("not permitted")) {
        QCOMPARE(failure, (result == QLatin1String("refused") ? QStringLiteral("Permission denied: @/")
                                                              : QStringLiteral("Operation not permitted: @/")) +
                              output);
        QCOMPARE(picture(root), before); // nothing was made
    } else if (result == QLatin1String("followed")) {
        QCOMPARE(failure, QString());
        QCOMPARE(readFile(root + QStringLiteral("/home/secret")), QByteArray("new"));
    } else {
        QCOMPARE(failure, QString());
        const QString written = root + QStringLiteral("/shared/report.txt");
        QCOMPARE(readFile(written), QByteArray("new"));
        struct stat st;
        QVERIFY(::lstat(localName(written).constData(), &st) == 0);
        QCOMPARE(QStringLiteral("%1 %2:%3").arg(st.st_mode & 07777, 0, 8).arg(st.st_uid).arg(st.st_gid), result);
    }
}

void TestFileIoUnix::outputChangedBeforeCommit_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("change"); // what happens to a.txt while the output is written
    QTest::addColumn<int>("mode");       // of the output; -1: the output is refused

    const QStringList existing{"file|a.txt|0644|old", "file|other|0666|theirs"};
    const QStringList none{"file|other|0666|theirs"};
    // Links, and modes: tst_fileio.cpp has the changes every platform shares.
    // clang-format off
    QTest::newRow("file swapped for a link to another") << existing << "link other" << -1;
    QTest::newRow("link where there was none") << none << "link other" << -1;
    // The same file, changed by its owner: still the one to replace, with
    // the mode it has now.
    QTest::newRow("file's mode changed") << existing << "chmod 600" << 0600;
    // clang-format on
}

void TestFileIoUnix::outputChangedBeforeCommit()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, change);
    QFETCH(int, mode);
    const QString root = m_dir->path();
    QVERIFY(makeTree(root, tree));
    const QByteArray target = localName(root + QStringLiteral("/a.txt"));

    bool changed = false;
    QByteArray afterChange;
    const QString failure = failureOf([&] {
        SafeOutputFile out(QFile::decodeName(target));
        out.open();
        out.write("new", 3);
        if (change == QLatin1String("link other")) {
            changed =
                (::unlink(target.constData()) == 0 || errno == ENOENT) && ::symlink("other", target.constData()) == 0;
        } else if (change == QLatin1String("chmod 600")) {
            changed = ::chmod(target.constData(), 0600) == 0;
        }
        afterChange = picture(root);
        out.commit();
    });
    QVERIFY(changed);
    if (mode < 0) {
        QCOMPARE(failure, MsgOutputReplaced);
        // Nothing but the temporary file changed, and that is gone.
        const QStringList temps = temporaries(root);
        QCOMPARE(temps, QStringList());
        QByteArray expected;
        for (const QByteArray& line : afterChange.split('\n')) {
            if (!line.isEmpty() && !line.startsWith(".zkep-")) {
                expected += line + '\n';
            }
        }
        QCOMPARE(picture(root), expected);
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(readFile(QFile::decodeName(target)), QByteArray("new"));
        QCOMPARE(modeOf(QFile::decodeName(target)), uint(mode));
    }
}

void TestFileIoUnix::setIdBitsNeverCarried_data()
{
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<int>("existing"); // mode of the file replaced, which belongs to a third user
    QTest::addColumn<int>("mode");

    // A user cannot keep the owner, and with the bits the output would run
    // with the rights of its writer; root keeps the owner, but the content
    // is new all the same.
    // clang-format off
    QTest::newRow("user over a set-user-ID file") << true << 04777 << 0777;
    QTest::newRow("user over a set-group-ID file") << true << 02777 << 0777;
    QTest::newRow("root over a set-user-ID file") << false << 04755 << 0755;
    QTest::newRow("root over a set-user-ID and set-group-ID file") << false << 06750 << 0750;
    // clang-format on
}

void TestFileIoUnix::setIdBitsNeverCarried()
{
    if (::geteuid() != 0) {
        QSKIP("only root can set up a file of a third user");
    }
    QFETCH(bool, unprivileged);
    QFETCH(int, existing);
    QFETCH(int, mode);
    constexpr uid_t kThirdUser = 65533;
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/w/a.txt");
    // The user's own folder, which no one else may write: the third user's
    // file there is no name planted for the user, and carries over.
    QVERIFY(makeTree(root, {QStringLiteral("dir|w|0755"), QStringLiteral("file|w/a.txt|0644|old")}));
    QVERIFY(::chmod(localName(root).constData(), 0755) == 0);
    QVERIFY(::chown(localName(root + QStringLiteral("/w")).constData(), kNobody, kNoGroup) == 0);
    QVERIFY(::chown(localName(target).constData(), kThirdUser, kThirdUser) == 0);
    QVERIFY(::chmod(localName(target).constData(), static_cast<mode_t>(existing)) == 0); // after the owner

    ChildOptions options;
    options.unprivileged = unprivileged;
    const ChildRun run = runInChild(options, [&] { return replaceWith(root, target, "new").toUtf8(); });
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QString());
    struct stat st;
    QVERIFY(::stat(localName(target).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, uint(mode));
    QCOMPARE(st.st_uid, unprivileged ? kNobody : kThirdUser);
}

void TestFileIoUnix::privateUntilInPlace_data()
{
    QTest::addColumn<bool>("replacing"); // an a.txt of mode 0644 is there already
    QTest::addColumn<bool>("unnamed");   // the file system takes files without a name
    QTest::addColumn<QStringList>("steps");

    // clang-format off
    QTest::newRow("new output") << false << true << QStringList{"flush 600", "link 600"};
    // No call gives an unnamed file a name that is taken: a name of ours first.
    QTest::newRow("replacing output") << true << true << QStringList{"flush 600", "link 600", "rename 600"};
    QTest::newRow("new output, named file") << false << false << QStringList{"flush 600", "rename 600"};
    QTest::newRow("replacing output, named file") << true << false << QStringList{"flush 600", "rename 600"};
    // clang-format on
}

void TestFileIoUnix::privateUntilInPlace()
{
    // A kill or a crash at any step must not leave a decrypted file's plain
    // text readable by others under a name of ours: the output is its
    // owner's alone until it is in place, and gets its final mode only then.
    QFETCH(bool, replacing);
    QFETCH(bool, unnamed);
    QFETCH(QStringList, steps);
    if (!unnamed && !kCanFailSyscalls) {
        QSKIP("the tracer cannot refuse files without a name on this processor");
    }
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    if (!takesUnnamedFiles(root)) {
        QSKIP("the temporary folder's file system makes no files without a name");
    }
    if (replacing) {
        QVERIFY(makeTree(root, {QStringLiteral("file|a.txt|0644|old")}));
    }

    QStringList seen; // the output's mode at each flush and each call that names it
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceAndFailSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
            if (!unnamed && opensUnnamedFile(info)) {
                return EOPNOTSUPP;
            }
            const QMap<long, QString> names{
                {SYS_fsync, "flush"}, {SYS_linkat, "link"}, {SYS_renameat, "rename"}, {SYS_renameat2, "rename"}};
            const QString step = names.value(static_cast<long>(info.entry.nr));
            const QList<OutputBeingWritten> written = outputsBeingWritten(tid, root);
            if (!step.isEmpty() && written.size() == 1 &&
                (step != QLatin1String("flush") ||
                 fdTarget(tid, static_cast<int>(info.entry.args[0])).startsWith(localName(root) + '/'))) {
                seen << step + QLatin1Char(' ') + QString::number(written.first().mode, 8);
            }
            return 0;
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(options, [&] { return replaceWith(root, target, "plain text").toUtf8(); });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.reply), QString());
    QCOMPARE(seen, steps);
    QCOMPARE(modeOf(target), 0644u);
    QCOMPARE(temporaries(root), QStringList());
}

void TestFileIoUnix::writeCheckOpensNothing()
{
    // Testing the right to write a file must not look like a write to a
    // folder watcher, nor break another program's lease on the file: no open
    // for writing, which a watcher sees closed after writing. (Older kernels
    // report the descriptor that holds the file unopened as an open and a
    // close, which is neither.)
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(makeTree(root, {QStringLiteral("file|a.txt|0644|old")}));

    QString failure;
    const QStringList events =
        eventsDuring(target, IN_MODIFY | IN_CLOSE_WRITE, [&] { failure = replaceWith(root, target, "new"); });
    QCOMPARE(failure, QString());
    QCOMPARE(events, QStringList());
    QCOMPARE(readFile(target), QByteArray("new"));
}

void TestFileIoUnix::callsTheFileSystemRefuses_data()
{
    QTest::addColumn<QStringList>("faults"); // "<call> <errno>[ once]": the call fails so, without running
    QTest::addColumn<QString>("appearAt");   // the call at whose entry a file takes the output's name
    QTest::addColumn<QString>("result");     // "[<failure> / ]<a.txt's content> <mode>", or "none" for no a.txt
    QTest::addColumn<int>("left");           // temporary files left behind

    // A new output a.txt. FUSE file systems may lack files without a name,
    // RENAME_NOREPLACE, links or modes, and say so with EINVAL, ENOSYS,
    // EPERM or EOPNOTSUPP. "tmpfile" is the open of a file without a name.
    const QString noTmpfile = QStringLiteral("tmpfile EOPNOTSUPP");
    // clang-format off
    QTest::newRow("a file appears before the output is named")
        << QStringList() << "linkat" << MsgOutputReplaced + " / appeared 644" << 0;
    QTest::newRow("no files without a name: a named one")
        << QStringList{noTmpfile} << "" << "new 644" << 0;
    QTest::newRow("no RENAME_NOREPLACE: a link, then the temporary name goes")
        << QStringList{noTmpfile, "renameat2 EINVAL"} << "" << "new 644" << 0;
    QTest::newRow("no renameat2 at all") << QStringList{noTmpfile, "renameat2 ENOSYS"} << "" << "new 644" << 0;
    QTest::newRow("no RENAME_NOREPLACE, and a file appears")
        << QStringList{noTmpfile, "renameat2 EINVAL"} << "renameat2" << MsgOutputReplaced + " / appeared 644" << 0;
    QTest::newRow("no RENAME_NOREPLACE, no links: the plain rename")
        << QStringList{noTmpfile, "renameat2 EINVAL", "linkat EPERM"} << "" << "new 644" << 0;
    QTest::newRow("no RENAME_NOREPLACE, no links, and a file appears")
        << QStringList{noTmpfile, "renameat2 EINVAL", "linkat EOPNOTSUPP"} << "linkat" << MsgOutputReplaced + " / appeared 644" << 0;
    QTest::newRow("a link that fails otherwise")
        << QStringList{noTmpfile, "renameat2 EINVAL", "linkat EIO"} << "" << "Input/output error: @/a.txt / none" << 0;
    // After the link, either the output is in place or the name is as it was.
    QTest::newRow("the temporary name cannot go: neither does the output")
        << QStringList{noTmpfile, "renameat2 EINVAL", "unlinkat EIO once"} << ""
        << "Input/output error: @/a.txt / none" << 0;
    QTest::newRow("no name can go: the output stays, with a second name")
        << QStringList{noTmpfile, "renameat2 EINVAL", "unlinkat EIO"} << "" << "new 644" << 1;
    QTest::newRow("no modes (FUSE)") << QStringList{"fchmod ENOSYS"} << "" << "new 600" << 0;
    QTest::newRow("no modes (FAT)") << QStringList{"fchmod EPERM"} << "" << "new 600" << 0;
    // The output is in place before it gets its mode.
    QTest::newRow("modes that fail otherwise")
        << QStringList{"fchmod EIO"} << "" << "Input/output error: @/a.txt / new 600" << 0;
    // clang-format on
}

void TestFileIoUnix::callsTheFileSystemRefuses()
{
    if (!kCanFailSyscalls) {
        QSKIP("the tracer cannot make a system call fail on this processor");
    }
    QFETCH(QStringList, faults);
    QFETCH(QString, appearAt);
    QFETCH(QString, result);
    QFETCH(int, left);
    constexpr long kTmpfile = -2; // an openat that asks for a file without a name
    const QMap<QString, long> calls{{"renameat2", SYS_renameat2},
                                    {"linkat", SYS_linkat},
                                    {"fchmod", SYS_fchmod},
                                    {"unlinkat", SYS_unlinkat},
                                    {"tmpfile", kTmpfile}};
    const QMap<QString, int> errors{
        {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EIO", EIO}};
    QMap<long, int> failing;
    QSet<long> once;
    for (const QString& fault : faults) {
        const QStringList f = fault.split(QLatin1Char(' '));
        failing.insert(calls.value(f.at(0)), errors.value(f.at(1)));
        if (f.value(2) == QLatin1String("once")) {
            once.insert(calls.value(f.at(0)));
        }
    }
    const QString root = m_dir->path();
    if (!takesUnnamedFiles(root)) {
        QSKIP("the temporary folder's file system makes no files without a name");
    }
    const QString target = root + QStringLiteral("/a.txt");

    bool appeared = false;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.prepare = traceMe;
    options.control = [&](pid_t pid) {
        trace = traceAndFailSyscalls(pid, [&](pid_t, const __ptrace_syscall_info& info) {
            const long call = opensUnnamedFile(info) ? kTmpfile : static_cast<long>(info.entry.nr);
            if (!appeared && !appearAt.isEmpty() && call == calls.value(appearAt)) {
                appeared = writeFile(target, "appeared");
            }
            const int error = failing.value(call, 0);
            if (once.contains(call)) {
                failing.remove(call);
            }
            return error;
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(options, [&] { return replaceWith(root, target, "new").toUtf8(); });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY(run.finished);
    QCOMPARE(appeared, !appearAt.isEmpty());
    const QString failure = QString::fromUtf8(run.reply);
    const QString state = QFile::exists(target) ? QString::fromUtf8(readFile(target)) + QLatin1Char(' ') +
                                                      QString::number(modeOf(target), 8)
                                                : QStringLiteral("none");
    QCOMPARE(failure.isEmpty() ? state : failure + QStringLiteral(" / ") + state, result);
    QCOMPARE(temporaries(root).size(), left);
}

QTEST_APPLESS_MAIN(TestFileIoUnix)
#include "tst_fileio_unix.moc"
