// The child runner itself: a test that relies on it passes only if what the
// child did comes back as it was, and no child can hold up the suite.

#include "child.h"

#include <QtTest>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

enum class Escape { None, StandardFromBody, OtherFromBody, FromPrepare };

} // namespace

Q_DECLARE_METATYPE(Escape)

class TestChild : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data();
    void escapes();
    void blockedChildIsKilled();
};

void TestChild::escapes_data()
{
    QTest::addColumn<Escape>("escape");
    QTest::newRow("nothing escapes") << Escape::None;
    QTest::newRow("a standard exception from the body") << Escape::StandardFromBody;
    QTest::newRow("something else from the body") << Escape::OtherFromBody;
    QTest::newRow("an exception from the preparation") << Escape::FromPrepare;
}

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
            throw 42;
        }
        return QByteArray("reply");
    });
    QVERIFY(!run.timedOut);
    QCOMPARE(run.finished, escape == Escape::None);
    QCOMPARE(run.reply, escape == Escape::None ? QByteArray("reply") : QByteArray());
#endif
}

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
    QVERIFY(timer.elapsed() >= kChildTimeLimit * 1000 - 100);
#endif
}

QTEST_APPLESS_MAIN(TestChild)
#include "tst_child.moc"
