// What another user, or a kill, can make of an output's temporary file on
// Linux. While the output is written, someone who may write its folder can
// take the temporary file's name and put a file of his there, to have it
// moved into place as the user's output; a kill at the move must leave no
// plain text that others may read. Traced children: the attacker acts, or
// the kill comes, at the entry of a chosen system call. Where the file system
// refuses O_TMPFILE (FUSE), the tracer refuses it too.

#include "fileio.h"

#include "child.h"
#include "fileiotest.h"
#include "sharedtree.h"
#include "tracing.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QByteArray kPlain = QByteArrayLiteral("our plain text");
const QByteArray kOld = QByteArrayLiteral("the old output");

// Whether the call writes data to a file in `folder` (its path as the
// system gives it): an unnamed one too ("<folder>/#<inode> (deleted)").
bool writesInto(pid_t tid, const __ptrace_syscall_info& info, const QByteArray& folder)
{
    const auto call = static_cast<long>(info.entry.nr);
    return (call == SYS_write || call == SYS_pwrite64 || call == SYS_writev) &&
           fdTarget(tid, static_cast<int>(info.entry.args[0])).startsWith(folder + '/');
}

// The calls that flush, name, move, give or remove a file: where the output
// goes into place.
QString moveCall(const __ptrace_syscall_info& info)
{
    static const QMap<long, QString> names{
        {SYS_fsync, "fsync"},       {SYS_fdatasync, "fdatasync"}, {SYS_linkat, "linkat"},
        {SYS_renameat, "renameat"}, {SYS_renameat2, "renameat2"}, {SYS_fchmod, "fchmod"},
        {SYS_fchmodat, "fchmodat"}, {SYS_fchown, "fchown"},       {SYS_fchownat, "fchownat"},
        {SYS_unlinkat, "unlinkat"},
#ifdef SYS_rename
        {SYS_rename, "rename"},     {SYS_link, "link"},           {SYS_unlink, "unlink"},
#endif
    };
    return names.value(static_cast<long>(info.entry.nr));
}

} // namespace

class TestLeftovers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void temporaryTaken_data();
    void temporaryTaken();
    void killedAtTheMove_data();
    void killedAtTheMove();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLeftovers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Other users must reach the tree.
    QVERIFY(::chmod(localName(m_dir->path()).constData(), 0755) == 0);
}

void TestLeftovers::cleanup()
{
    relaxTree(m_dir->path());
    m_dir.reset();
}

void TestLeftovers::temporaryTaken_data()
{
    QTest::addColumn<QString>("folder"); // the folder S as makeSharedTree() makes it
    QTest::addColumn<bool>("existing");  // the output replaces the user's S/a.txt
    QTest::addColumn<bool>("noTmpFile"); // O_TMPFILE is refused, as FUSE does

    // Without O_TMPFILE a named temporary file cannot be kept from someone
    // who may write the folder: what the name leads to after the move must
    // then be checked.
    // clang-format off
    QTest::newRow("folder everyone may write, new output") << "dir|S|0777" << false << false;
    QTest::newRow("folder everyone may write, replacing") << "dir|S|0777" << true << false;
    QTest::newRow("team folder, new output") << "65533:65534 dir|S|2770" << false << false;
    QTest::newRow("folder everyone may write, new output, no O_TMPFILE") << "dir|S|0777" << false << true;
    QTest::newRow("folder everyone may write, replacing, no O_TMPFILE") << "dir|S|0777" << true << true;
    QTest::newRow("team folder, replacing, no O_TMPFILE") << "65533:65534 dir|S|2770" << true << true;
    // clang-format on
}

void TestLeftovers::temporaryTaken()
{
    if (::geteuid() != 0) {
        QSKIP("only root can give names to other users and act as one of them");
    }
    if (!kCanFailSyscalls) {
        QSKIP("the tracer cannot make a system call fail on this processor");
    }
    QFETCH(QString, folder);
    QFETCH(bool, existing);
    QFETCH(bool, noTmpFile);
    const QString root = m_dir->path();
    const QString shared = root + QStringLiteral("/S");
    QVERIFY(makeSharedTree(root, {folder}));
    if (existing) {
        QVERIFY(makeSharedTree(root, {QStringLiteral("65534 file|S/a.txt|0644|") + QString::fromUtf8(kOld)}));
    }
    const QByteArray watched = localName(QFileInfo(shared).canonicalFilePath());

    // At the first write of the output's data, the attacker (65533) renames
    // every temporary file of the folder away and puts a file of his at its
    // name.
    QStringList taken;
    bool acted = false;
    Trace trace = Trace::NotReached;
    ChildOptions options;
    options.unprivileged = true;
    options.prepare = [] {
        ::umask(022); // a mode that others may read, as most users have
        traceMe();
    };
    options.control = [&](pid_t pid) {
        trace = traceAndFailSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
            if (noTmpFile && opensUnnamedFile(info)) {
                return EOPNOTSUPP;
            }
            if (!acted && writesInto(tid, info, watched)) {
                acted = true;
                for (const QString& temporary : QDir(shared).entryList({".zkep-*.tmp"}, QDir::Files | QDir::Hidden)) {
                    const QString moved = QStringLiteral("S/moved-%1").arg(taken.size());
                    if (QFile::rename(shared + QLatin1Char('/') + temporary, root + QLatin1Char('/') + moved) &&
                        makeSharedTree(root, {QStringLiteral("65533 file|S/%1|0644|attacker").arg(temporary)})) {
                        taken << moved;
                    }
                }
            }
            return 0;
        });
        return trace == Trace::Done;
    };
    const ChildRun run = runInChild(options, [&] { return replaceWith(root, shared + "/a.txt", kPlain).toUtf8(); });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QVERIFY2(acted, "the output's data was never written");
    QVERIFY(run.finished);
    const QString failure = QString::fromUtf8(run.reply);
    // Never the attacker's file as the user's output.
    if (failure.isEmpty()) {
        QCOMPARE(readFile(shared + QStringLiteral("/a.txt")), kPlain);
    }
    if (noTmpFile) {
        QVERIFY2(!taken.isEmpty(), "there was no temporary file to take");
        QCOMPARE(failure, MsgOutputReplaced);
    } else {
        QVERIFY2(failure.isEmpty() || failure == MsgOutputReplaced, qPrintable(failure));
    }
    // What he took away holds our plain text: his to keep, not to read.
    for (const QString& moved : taken) {
        QCOMPARE(QStringLiteral("%1 %2").arg(moved).arg(modeOf(root + QLatin1Char('/') + moved) & 0777, 0, 8),
                 moved + QStringLiteral(" 600"));
    }
}

void TestLeftovers::killedAtTheMove_data()
{
    QTest::addColumn<bool>("existing");  // the output replaces a.txt ("the old output", 0640), or is new
    QTest::addColumn<bool>("noTmpFile"); // O_TMPFILE is refused, as FUSE does
    // Calls that the move must make, each "a/b" for one of a or b: the
    // kill comes at each of them.
    QTest::addColumn<QStringList>("needs");

    // clang-format off
    // Unnamed until it is complete: a kill leaves nothing of a new output.
    QTest::newRow("new output") << false << false << QStringList{"linkat"};
    QTest::newRow("replacing output") << true << false << QStringList{"linkat", "renameat2/renameat"};
    QTest::newRow("new output, no O_TMPFILE") << false << true << QStringList{"renameat2/renameat/linkat"};
    QTest::newRow("replacing output, no O_TMPFILE") << true << true << QStringList{"renameat2/renameat"};
    // clang-format on
}

void TestLeftovers::killedAtTheMove()
{
    // The child is killed at the entry of each call with which the output
    // goes into place, one run for each: the first, the second, and so on,
    // as a run without a kill made them. After each kill the folder may hold
    // the old output as it was, or the whole new one, and temporary files
    // that only their owner may read; for a new output written unnamed,
    // nothing at all.
    if (!kCanFailSyscalls) {
        QSKIP("the tracer cannot make a system call fail on this processor");
    }
    QFETCH(bool, existing);
    QFETCH(bool, noTmpFile);
    QFETCH(QStringList, needs);
    const QString root = m_dir->path();
    const QString folder = root + QStringLiteral("/w");
    const QByteArray plain = sample(64 * 1024);
    const bool asRoot = ::geteuid() == 0;
    // The user's own folder (nobody's, where the test runs as root).
    const QString owner = asRoot ? QStringLiteral("65534 ") : QString();
    const auto setUp = [&] {
        QDir(folder).removeRecursively();
        return makeSharedTree(root, {owner + QStringLiteral("dir|w|0755")}) &&
               (!existing || makeSharedTree(root, {owner + QStringLiteral("file|w/a.txt|0640|") + kOld}));
    };

    // Kills at the `killAt`th move call (none: 0); the calls seen go to `seen`.
    const auto runKilledAt = [&](int killAt, QStringList* seen, QString* reply) {
        const QByteArray watched = localName(QFileInfo(folder).canonicalFilePath());
        bool written = false;
        Trace trace = Trace::NotReached;
        ChildOptions options;
        options.unprivileged = true;
        options.prepare = [] {
            ::umask(022);
            traceMe();
        };
        options.control = [&](pid_t pid) {
            trace = traceAndFailSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
                if (noTmpFile && opensUnnamedFile(info)) {
                    return EOPNOTSUPP;
                }
                written = written || writesInto(tid, info, watched);
                const QString call = written ? moveCall(info) : QString();
                if (!call.isEmpty()) {
                    *seen << call;
                    if (seen->size() == killAt) {
                        ::kill(pid, SIGKILL);
                    }
                }
                return 0;
            });
            return trace == Trace::Done;
        };
        const ChildRun run = runInChild(options, [&] { return replaceWith(root, folder + "/a.txt", plain).toUtf8(); });
        *reply = QString::fromUtf8(run.reply);
        return trace;
    };

    QVERIFY(setUp());
    QStringList calls;
    QString reply;
    const Trace trace = runKilledAt(0, &calls, &reply);
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY(trace == Trace::Done);
    QCOMPARE(reply, QString());
    QCOMPARE(readFile(folder + QStringLiteral("/a.txt")), plain);

    // What the folder holds after each kill, and what of it is wrong.
    QStringList report;
    bool wrong = false;
    for (int k = 1; k <= calls.size(); ++k) {
        QVERIFY(setUp());
        QStringList seen;
        QVERIFY(runKilledAt(k, &seen, &reply) == Trace::Done);
        QStringList state;
        QStringList faults;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            const QString path = folder + QLatin1Char('/') + name;
            const QByteArray content = readFile(path);
            const uint mode = modeOf(path) & 07777;
            const QString what = content == kOld     ? QStringLiteral("old")
                                 : content == plain  ? QStringLiteral("whole")
                                 : content.isEmpty() ? QStringLiteral("empty")
                                                     : QStringLiteral("part");
            const bool temporary = name.startsWith(QLatin1String(".zkep-")) && name.endsWith(QLatin1String(".tmp"));
            state << QStringLiteral("%1 %2 %3")
                         .arg(temporary ? QStringLiteral(".zkep-*.tmp") : name)
                         .arg(mode, 0, 8)
                         .arg(what);
            if (temporary) {
                if (mode != 0600) {
                    faults << QStringLiteral("others may read it");
                }
                if (!existing && !noTmpFile) {
                    faults << QStringLiteral("a new output left a temporary file");
                }
            } else if (name != QLatin1String("a.txt") ||
                       !(what == QLatin1String("whole") || (what == QLatin1String("old") && mode == 0640))) {
                faults << name + QStringLiteral(" is neither the old output nor the new");
            }
        }
        wrong = wrong || !faults.isEmpty() || seen.size() < k;
        report << QStringLiteral("killed at %1 (%2 of %3): %4%5")
                      .arg(seen.size() >= k ? seen.at(k - 1) : QStringLiteral("<no kill>"))
                      .arg(k)
                      .arg(calls.size())
                      .arg(state.isEmpty() ? QStringLiteral("nothing") : state.join(QStringLiteral(", ")))
                      .arg(faults.isEmpty() ? QString() : QStringLiteral(" <- ") + faults.join(QStringLiteral("; ")));
    }
    const QString seenText = QStringLiteral("calls seen: ") + calls.join(QLatin1Char(' '));
    QVERIFY2(!wrong, qPrintable(seenText + QStringLiteral("\n") + report.join(QLatin1Char('\n'))));
    for (const QString& need : needs) {
        bool found = false;
        for (const QString& call : need.split(QLatin1Char('/'))) {
            found = found || calls.contains(call);
        }
        QVERIFY2(found, qPrintable(QStringLiteral("no %1 at the move; ").arg(need) + seenText));
    }
}

QTEST_APPLESS_MAIN(TestLeftovers)
#include "tst_leftovers_unix.moc"
