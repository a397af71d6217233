// The file layer's cases that read the same on every platform: the kinds of
// input, an output's refusals, an output's name that leads elsewhere at its
// end, and a row that keeps its folder. Each platform's own cases are in
// tst_fileio_unix.cpp and tst_fileio_win.cpp.

#include "fileio.h"

#include "fileiotest.h"

#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

class TestFileIo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inputKinds_data();
    void inputKinds();
    void outputRefusals_data();
    void outputRefusals();
    void outputChangedBeforeCommit_data();
    void outputChangedBeforeCommit();
    void rowKeepsItsFolder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileIo::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileIo::cleanup()
{
    m_dir.reset();
}

void TestFileIo::inputKinds_data()
{
    QTest::addColumn<QString>("input");  // below the folder, which holds a.txt and the folder d
    QTest::addColumn<QString>("result"); // what was read, or the failure's text ("@" the folder)

    // clang-format off
    QTest::newRow("regular file") << "a.txt" << "read: some text";
    QTest::newRow("folder") << "d" << "Is a directory: @/d";
    QTest::newRow("missing") << "gone.txt" << "No such file or directory: @/gone.txt";
    QTest::newRow("in a missing folder") << "gone/a.txt" << "No such file or directory: @/gone/a.txt";
    // clang-format on
}

void TestFileIo::inputKinds()
{
    QFETCH(QString, input);
    QFETCH(QString, result);
    const QString root = m_dir->path();
    QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "some text"));
    QVERIFY(QDir(root).mkdir(QStringLiteral("d")));

    QCOMPARE(readThrough(root, root + QLatin1Char('/') + input), result);
}

void TestFileIo::outputRefusals_data()
{
    QTest::addColumn<QString>("output");  // below the folder, which holds a.txt and the folder d
    QTest::addColumn<QString>("message"); // "@" stands for the folder

    // clang-format off
    QTest::newRow("folder") << "d" << "Is a directory: @/d";
    QTest::newRow("in a missing folder") << "gone/a.txt" << "No such file or directory: @/gone/a.txt";
    // clang-format on
}

void TestFileIo::outputRefusals()
{
    QFETCH(QString, output);
    QFETCH(QString, message);
    const QString root = m_dir->path();
    QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "old"));
    QVERIFY(QDir(root).mkdir(QStringLiteral("d")));
    const auto before = snapshot(root);

    QCOMPARE(replaceWith(root, root + QLatin1Char('/') + output, "new"), message);
    // Refused before anything was made.
    QCOMPARE(snapshot(root), before);
}

void TestFileIo::outputChangedBeforeCommit_data()
{
    QTest::addColumn<bool>("existing");  // whether a.txt is there at the start
    QTest::addColumn<QString>("change"); // what happens to a.txt while the output is written
    QTest::addColumn<bool>("refused");

    // clang-format off
    QTest::newRow("file replaced by another") << true << "rename other" << true;
    QTest::newRow("file removed") << true << "remove" << true;
    QTest::newRow("file where there was none") << false << "create" << true;
    // The same file, changed by its owner: still the one to replace.
    QTest::newRow("file written in place") << true << "write" << false;
    // clang-format on
}

void TestFileIo::outputChangedBeforeCommit()
{
    QFETCH(bool, existing);
    QFETCH(QString, change);
    QFETCH(bool, refused);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    const QString other = root + QStringLiteral("/other");
    QVERIFY(writeFile(other, "theirs"));
    if (existing) {
        QVERIFY(writeFile(target, "old"));
    }

    bool changed = false;
    QMap<QString, QByteArray> afterChange;
    const QString failure = failureOf([&] {
        SafeOutputFile out(target);
        out.open();
        out.write("new", 3);
        if (change == QLatin1String("rename other")) {
            std::error_code error;
            std::filesystem::rename(toFsPath(other), toFsPath(target), error);
            changed = !error;
        } else if (change == QLatin1String("remove")) {
            changed = QFile::remove(target);
        } else if (change == QLatin1String("create")) {
            changed = writeFile(target, "appeared");
        } else if (change == QLatin1String("write")) {
            changed = writeFile(target, "written in place");
        }
        afterChange = snapshot(root);
        out.commit();
    });
    QVERIFY(changed);
    if (refused) {
        QCOMPARE(failure, MsgOutputReplaced);
        // Nothing but the temporary file changed, and that is gone.
        for (const QString& name : afterChange.keys()) {
            if (name.startsWith(QLatin1String(".zkep-"))) {
                afterChange.remove(name);
            }
        }
        QCOMPARE(temporaries(root), QStringList());
        QCOMPARE(snapshot(root), afterChange);
    } else {
        QCOMPARE(failure, QString());
        QCOMPARE(readFile(target), QByteArray("new"));
    }
}

void TestFileIo::rowKeepsItsFolder()
{
    // The folder of a row is swapped for another between the look at the
    // input and the look at the output: the output still goes beside the
    // input, which is where the row began. Where the system keeps a held
    // folder from being renamed (Windows), the swap fails instead.
    const QString root = m_dir->path();
    QVERIFY(QDir(root).mkdir(QStringLiteral("row")));
    QVERIFY(QDir(root).mkdir(QStringLiteral("elsewhere")));
    const QString input = root + QStringLiteral("/row/a.txt");
    const QString output = root + QStringLiteral("/row/a.zkep");
    QVERIFY(writeFile(input, "plain"));

    bool moved = false;
    const QString failure = failureOf([&] {
        const Folder folder(input);
        InputFile in(folder, input);
        moved = QDir(root).rename(QStringLiteral("row"), QStringLiteral("moved"));
        if (moved) {
            QVERIFY(QDir(root).rename(QStringLiteral("elsewhere"), QStringLiteral("row")));
        }
        SafeOutputFile out(folder, output);
        QVERIFY(!out.replaces(in));
        in.open();
        out.open();
        char buffer[16];
        const std::size_t n = in.read(buffer, sizeof buffer);
        out.write(buffer, n);
        out.commit();
    });
    QCOMPARE(failure, QString());
    const QString beside = moved ? QStringLiteral("/moved") : QStringLiteral("/row");
    const QString other = moved ? QStringLiteral("/row") : QStringLiteral("/elsewhere");
    QCOMPARE(readFile(root + beside + QStringLiteral("/a.zkep")), QByteArray("plain"));
    QCOMPARE(snapshot(root + other), (QMap<QString, QByteArray>()));
}

QTEST_APPLESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
