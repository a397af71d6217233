#include "zkep_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void noDisplayEndsWithCodeOne();
};

// The real program on X11 with no display to reach: Qt gives up while the
// application object is made, before any window exists.
void StartupTest::noDisplayEndsWithCodeOne()
{
#ifndef Q_OS_UNIX
    QSKIP("needs the X11 platform plugin");
#else
    // A display number no server listens on.
    int display = 4242;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
        ++display;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(QDir::tempPath());
    program.start(QStringLiteral(ZKEP_PROGRAM), QStringList());
    QVERIFY2(program.waitForFinished(60000), qPrintable(program.errorString()));

    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(errors));
    QCOMPARE(program.exitCode(), 1);
    // Qt's own words, its warning before the fatal message as well, and the
    // fatal message once.
    QVERIFY2(errors.contains(QStringLiteral("could not connect to display")), qPrintable(errors));
    QCOMPARE(errors.count(QStringLiteral("no Qt platform plugin could be initialized")), 1);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
#endif
}

QTEST_APPLESS_MAIN(StartupTest)
#include "tst_startup.moc"
