#include "mainwindow.h"

#include "apptest.h"

#include <QApplication>
#include <QGroupBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

public:
    explicit CommandLineTest(const QString& named) : m_named(named) {}

private slots:
    void commandLinePath_data();
    void commandLinePath();
    void namedPathIsListed();

private:
    QString m_named;
};

void CommandLineTest::commandLinePath_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("path");
    const QString program = QStringLiteral("zkep");
    // clang-format off
    QTest::newRow("no arguments") << QStringList{program} << QString();
    QTest::newRow("not even the program") << QStringList() << QString();
    QTest::newRow("one path") << QStringList{program, QStringLiteral("C:\\My File.txt")} << QStringLiteral("C:\\My File.txt");
    QTest::newRow("split at its blank") << QStringList{program, QStringLiteral("C:\\My"), QStringLiteral("File.txt")}
                                        << QStringLiteral("C:\\My File.txt");
    QTest::newRow("blanks and tabs around") << QStringList{program, QStringLiteral(" \t/a b"), QStringLiteral("c.txt \t ")}
                                            << QStringLiteral("/a b c.txt");
    QTest::newRow("inner white space kept") << QStringList{program, QStringLiteral("a  b"), QStringLiteral("c\td")}
                                            << QStringLiteral("a  b c\td");
    QTest::newRow("empty argument inside") << QStringList{program, QStringLiteral("a"), QString(), QStringLiteral("b")}
                                           << QStringLiteral("a  b");
    QTest::newRow("all blank") << QStringList{program, QStringLiteral(" "), QStringLiteral("\t"), QString()} << QString();
    QTest::newRow("Chinese") << QStringList{program, QStringLiteral("文件"), QStringLiteral("名.txt")}
                             << QStringLiteral("文件 名.txt");
    // clang-format on
}

void CommandLineTest::commandLinePath()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, path);
    QCOMPARE(MainWindow::commandLinePath(arguments), path);
}

void CommandLineTest::namedPathIsListed()
{
    MainWindow window;
    QCOMPARE(window.tw_filelist->rowCount(), 1);
    QCOMPARE(window.tw_filelist->item(0, 0)->text(), m_named);
    QCOMPARE(window.tw_filelist->item(0, 1)->text(), QStringLiteral("1.5KB"));
    QCOMPARE(window.groupBox->title(), countTitle(1));
    // Unlike the file commands, the constructor leaves the widths alone.
    QCOMPARE(window.tw_filelist->columnWidth(0), 666);
}

// The application gets a command line of its own: a path with a blank,
// split at the blank into two arguments, with white space around.
int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    // Windows hands a program one Unicode command line. QApplication reads
    // that line itself, unless it is given other arguments, which it then
    // takes in the ANSI code page, where the Chinese name may not fit. So the
    // test runs again as a child whose own command line carries the path; the
    // test's own arguments reach the child through the environment.
    const char* const namedVariable = "ZKEP_TEST_NAMED";
    const char* const argsVariable = "ZKEP_TEST_ARGUMENTS";
    if (!qEnvironmentVariableIsSet(namedVariable)) {
        QCoreApplication app(argc, argv);
        QTemporaryDir dir;
        if (!dir.isValid()) {
            return 1;
        }
        const QString named = dir.filePath(QStringLiteral("my file 文.txt"));
        writeFile(named, QByteArray(1536, 'x'));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(namedVariable), named);
        environment.insert(QString::fromLatin1(argsVariable),
                           QCoreApplication::arguments().mid(1).join(QLatin1Char('\n')));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral(" \t") + dir.path() + QStringLiteral("/my"), QStringLiteral("file 文.txt\t ")});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) {
            return 1;
        }
        return child.exitCode();
    }
    QApplication app(argc, argv);
    QStringList testArguments{QCoreApplication::arguments().first()};
    const QString forwarded = qEnvironmentVariable(argsVariable);
    if (!forwarded.isEmpty()) {
        testArguments += forwarded.split(QLatin1Char('\n'));
    }
    CommandLineTest test(qEnvironmentVariable(namedVariable));
    return QTest::qExec(&test, testArguments);
#else
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    const QString named = dir.filePath(QStringLiteral("my file 文.txt"));
    writeFile(named, QByteArray(1536, 'x'));
    QByteArray first = (QStringLiteral(" \t") + dir.path() + QStringLiteral("/my")).toLocal8Bit();
    QByteArray second = QStringLiteral("file 文.txt\t ").toLocal8Bit();
    int appArgc = 3;
    char* appArgv[] = {argv[0], first.data(), second.data(), nullptr};
    QApplication app(appArgc, appArgv);
    CommandLineTest test(named);
    return QTest::qExec(&test, argc, argv);
#endif
}

#include "tst_commandline.moc"
