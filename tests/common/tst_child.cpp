// The child runner itself: a test that relies on it passes only if what the
// child did comes back as it was, and no child can hold up the suite.

#include "child.h"
#include "tracing.h"

#include <QtTest>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Where something is thrown in the child: nowhere, from the body as a std::exception, from the
// body as a value of another type, or from the options' prepare step.
enum class Escape { None, StandardFromBody, OtherFromBody, FromPrepare };

enum class End { Replies, RepliesNothing, ExitsBeforeReply, NeverEnds };

// Short, so that the children that never end cost little.
constexpr int kShortLimit = 2;

} // namespace

// The enums must be declared as metatypes so that QTest data columns can hold them.
Q_DECLARE_METATYPE(Escape)
Q_DECLARE_METATYPE(End)

class TestChild : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void blockedChildIsKilled();
    void ends_data();
    void ends();
};

void TestChild::escapes_data()
{
    QTest::addColumn<Escape>("escape");
    QTest::newRow("nothing escapes") << Escape::None;
    QTest::newRow("a standard exception from the body") << Escape::StandardFromBody;
    QTest::newRow("something else from the body") << Escape::OtherFromBody;
    QTest::newRow("an exception from the preparation") << Escape::FromPrepare;
}

// When anything escapes, whether from the body or from prepare, the run must neither time out nor
// count as finished, and its reply must be empty. Only Escape::None gives back "reply".
void TestChild::escapes()
{
#ifndef Q_OS_UNIX
    QSKIP("forks a child");
#else
    QFETCH(Escape, escape);
    ChildOptions options;
    if (escape == Escape::FromPrepare) {
        options.prepare = [] { throw std::runtime_error("prepare"); };
    }
    const ChildRun run = runInChild(options, [escape] {
        if (escape == Escape::StandardFromBody) {
            throw std::runtime_error("body");
        }
        if (escape == Escape::OtherFromBody) {
            // An int is no std::exception, so this row passes only if the runner catches anything
            // at all.
            throw 42;
        }
        return QByteArray("reply");
    });
    QVERIFY(!run.timedOut);
    QCOMPARE(run.finished, escape == Escape::None);
    QCOMPARE(run.reply, escape == Escape::None ? QByteArray("reply") : QByteArray());
#endif
}

// pause() waits for a signal that never comes, so only the runner's own limit ends this child.
void TestChild::blockedChildIsKilled()
{
#ifndef Q_OS_UNIX
    QSKIP("forks a child");
#else
    // Without options of its own a child still has the runner's limit.
    QElapsedTimer timer;
    timer.start();
    const ChildRun run = runInChild(ChildOptions(), [] {
        ::pause();
        return QByteArray("woken");
    });
    QVERIFY(run.timedOut);
    QVERIFY(!run.finished);
    // The limit is in seconds and the timer counts milliseconds. The kill may come up to 100 ms
    // early by this timer.
    QVERIFY(timer.elapsed() >= kChildTimeLimit * 1000 - 100);
#endif
}

void TestChild::ends_data()
{
    QTest::addColumn<bool>("traced");
    QTest::addColumn<End>("end");
    // Each way of ending is tried with a tracer and without one, which gives eight rows.
    for (const bool traced : {false, true}) {
        const char* how = traced ? "traced" : "untraced";
        QTest::addRow("%s, replies", how) << traced << End::Replies;
        QTest::addRow("%s, replies nothing", how) << traced << End::RepliesNothing;
        QTest::addRow("%s, exits before its reply", how) << traced << End::ExitsBeforeReply;
        QTest::addRow("%s, never ends", how) << traced << End::NeverEnds;
    }
}

void TestChild::ends()
{
#ifndef Q_OS_UNIX
    QSKIP("forks a child");
#else
    QFETCH(bool, traced);
    QFETCH(End, end);
    ChildOptions options;
    options.seconds = kShortLimit;
#ifdef Q_OS_LINUX
    // A tracer follows the child until it ends, and has no limit of its own.
    Trace trace = Trace::NotReached;
    if (traced) {
        // traceMe runs first in the child. control gets the child's pid in the parent and keeps
        // the trace result in `trace`, which is read after the run.
        options.prepare = traceMe;
        options.control = [&trace](pid_t pid) {
            trace = traceSyscalls(pid, [](pid_t, const __ptrace_syscall_info&) {});
            return trace == Trace::Done;
        };
    }
#else
    if (traced) {
        QSKIP("traces a child");
    }
#endif
    QElapsedTimer timer;
    timer.start();
    const ChildRun run = runInChild(options, [end]() -> QByteArray {
        switch (end) {
        case End::Replies:
            return "reply";
        case End::RepliesNothing:
            break;
        case End::ExitsBeforeReply:
            ::_exit(0);
        case End::NeverEnds:
            // pause() returns after a handled signal, so it loops to stay blocked.
            for (;;) {
                ::pause();
            }
        }
        return QByteArray();
    });
    const qint64 elapsed = timer.elapsed();
#ifdef Q_OS_LINUX
    if (traced) {
        // Refused means the child exited with kUntraceable.
        if (trace == Trace::Refused) {
            QSKIP("this system does not let a process trace its child");
        }
        QVERIFY(trace == Trace::Done);
    }
#endif
    // An empty reply from a normal return still counts as finished.
    const bool replied = end == End::Replies || end == End::RepliesNothing;
    QCOMPARE(run.finished, replied);
    QCOMPARE(run.timedOut, end == End::NeverEnds);
    QCOMPARE(run.reply, end == End::Replies ? QByteArray("reply") : QByteArray());
    if (end == End::NeverEnds) {
        // With kShortLimit at 2, this needs at least 1900 ms.
        QVERIFY(elapsed >= kShortLimit * 1000 - 100);
    }
    // Every row, even a traced one, must end before the runner's default limit, so options.seconds
    // has to take effect.
    QVERIFY2(elapsed < kChildTimeLimit * 1000, qPrintable(QString::number(elapsed)));
#endif
}

QTEST_APPLESS_MAIN(TestChild)
#include "tst_child.moc"
