/*
 * Checks directoryOrFile_exists and make_directory inside a fresh temporary folder that init
 * builds before each case, holding a folder, two files and, where possible, two links. Existence
 * is looked up by name under that folder, and link rows skip when links could not be made.
 * make_directory must create missing parents and refuse what already exists. It must also throw a
 * QovError whose message is the system's error text, a colon and a blank, followed by a path.
 */
#include "fileio.h"
#include "qoverror.h"
#include "qovfunction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

class TestPathFunctions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exists_data();
    void exists();
    void makeDirectory_data();
    void makeDirectory();
    void makeDirectoryFails_data();
    void makeDirectoryFails();

private:
    // The path of m_dir, kept so cases can build paths by plain joining.
    QString m_root;
    // Held by pointer so init can swap in a new folder for every case.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set from the error code of the file-link call only.
    bool m_links = false;
};

// Every case works in a fresh folder holding a file, a folder and links.
void TestPathFunctions::init()
{
    // Assigning destroys the previous case's QTemporaryDir, which removes its tree.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = m_dir->path();
    QVERIFY(QDir(m_root).mkdir(QStringLiteral("folder")));
    // Both files are left empty; opening them for writing creates them, and each closes at the end
    // of its iteration.
    for (const char* name : {"file.txt", "中文 名字.txt"}) {
        QFile file(m_dir->filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    std::error_code code;
    // "gone" never exists, so this link dangles.
    std::filesystem::create_symlink(toFsPath(m_dir->filePath(QStringLiteral("gone"))),
                                    toFsPath(m_dir->filePath(QStringLiteral("dangling"))), code);
    std::filesystem::create_symlink(toFsPath(m_dir->filePath(QStringLiteral("file.txt"))),
                                    toFsPath(m_dir->filePath(QStringLiteral("file link"))), code);
    m_links = !code;
}

void TestPathFunctions::exists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("expected");

    QTest::newRow("file") << "file.txt" << false << true;
    QTest::newRow("folder") << "folder" << false << true;
    QTest::newRow("Chinese name with a blank") << "中文 名字.txt" << false << true;
    QTest::newRow("missing") << "nothing" << false << false;
    // A path through a file counts as missing and is not an error.
    QTest::newRow("below a file") << "file.txt/x" << false << false;
    QTest::newRow("link to a file") << "file link" << true << true;
    // Existence follows the link, so a link whose target is missing does not exist.
    QTest::newRow("dangling link") << "dangling" << true << false;
}

void TestPathFunctions::exists()
{
    QFETCH(QString, name);
    QFETCH(bool, link);
    QFETCH(bool, expected);

    if (link && !m_links) {
        QSKIP("symbolic links cannot be made here");
    }
    QCOMPARE(directoryOrFile_exists(m_dir->filePath(name)), expected);
    // An empty path never exists.
    QCOMPARE(directoryOrFile_exists(QString()), false);
}

void TestPathFunctions::makeDirectory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("made");

    QTest::newRow("missing parents") << "a/b/c"
                                     << "a/b/c";
    QTest::newRow("inside an existing folder") << "folder/new"
                                               << "folder/new";
    // The folder made is the one the path names, without its trailing slash or dot.
    QTest::newRow("trailing slash") << "x/y/"
                                    << "x/y";
    QTest::newRow("dot at the end") << "m/n/."
                                    << "m/n";
    QTest::newRow("Chinese names with blanks") << "新 建/文件 夹"
                                               << "新 建/文件 夹";
}

void TestPathFunctions::makeDirectory()
{
    QFETCH(QString, name);
    QFETCH(QString, made);

    const QString path = m_root + QLatin1Char('/') + name;
    make_directory(path);
    QVERIFY(QFileInfo(m_root + QLatin1Char('/') + made).isDir());

    // What now exists cannot be made again.
    try {
        // The path is passed again exactly as before, so the message carries the trailing slash or
        // dot unchanged.
        make_directory(path);
        QFAIL("an existing folder was made again");
    } catch (const QovError& error) {
        QCOMPARE(error.message(), QStringLiteral("File exists: ") + path);
    }
}

void TestPathFunctions::makeDirectoryFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("existing folder") << "folder"
                                     << "File exists: folder";
    QTest::newRow("existing file") << "file.txt"
                                   << "File exists: file.txt";
#ifndef Q_OS_WIN
    QTest::newRow("below a file") << "file.txt/sub"
                                  << "Not a directory: file.txt/sub";
    // The message names the folder that could not be made.
    QTest::newRow("parent below a file") << "file.txt/sub/deeper"
                                         << "Not a directory: file.txt/sub";
#endif
}

void TestPathFunctions::makeDirectoryFails()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    try {
        make_directory(m_root + QLatin1Char('/') + name);
        QFAIL("the folder was made");
    } catch (const QovError& error) {
        // The expected texts are written relative to the root. The root and "/" are inserted after
        // ": ", so "File exists: folder" becomes "File exists: <root>/folder".
        const int colon = expected.indexOf(QStringLiteral(": "));
        QCOMPARE(error.message(), expected.left(colon + 2) + m_root + QLatin1Char('/') + expected.mid(colon + 2));
    }
    // No row may leave a folder under the file, whatever it asked for.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/file.txt/sub")));
}

QTEST_APPLESS_MAIN(TestPathFunctions)
#include "tst_pathfunctions.moc"
