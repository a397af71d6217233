// Encrypting and decrypting on Windows against what the user's folder holds:
// a read-only output, names that differ only in case, backslashes, and paths
// longer than 260 characters.

#include "containertest.h"
#include "fileio.h"
#include "qovencAndDec.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <windows.h>

class TestFileSystemWin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writeProtectedOutput_data();
    void writeProtectedOutput();
    void namesThatDifferInCase_data();
    void namesThatDifferInCase();
    void backslashSeparators();
    void longPaths_data();
    void longPaths();
    void inputHeldOpenElsewhere_data();
    void inputHeldOpenElsewhere();
    void outputHeldOpenElsewhere_data();
    void outputHeldOpenElsewhere();
    void deviceNamespace_data();
    void deviceNamespace();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileSystemWin::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileSystemWin::cleanup()
{
    m_dir.reset();
}

void TestFileSystemWin::writeProtectedOutput_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt over a write-protected container") << true;
    QTest::newRow("decrypt over a write-protected file") << false;
}

void TestFileSystemWin::writeProtectedOutput()
{
    QFETCH(bool, encrypt);
    // The read-only attribute holds for every user.
    const QString root = m_dir->path();
    const QString plain = path(QStringLiteral("a.txt"));
    const QString output = encrypt ? path(QStringLiteral("a.zkep")) : plain;
    QVERIFY(writeFile(plain, sample(100)));
    encrypt_file(kPassword, plain);
    QVERIFY(::SetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(output).utf16()),
                                 FILE_ATTRIBUTE_READONLY));
    const auto before = snapshot(root);
    QCOMPARE(failureOf([&] { runEngine(encrypt, encrypt ? plain : path(QStringLiteral("a.zkep"))); }),
             QStringLiteral("Permission denied: ") + output);
    QCOMPARE(snapshot(root), before);
}

void TestFileSystemWin::namesThatDifferInCase_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("input");

    // x.ZKEP's container is x.zkep, the input itself; so is the plain file of
    // a container whose stored extension is its own in other case.
    QTest::newRow("encrypt x.ZKEP") << true << "x.ZKEP";
    QTest::newRow("decrypt with the stored extension .ZKEP") << false << "x.zkep";
}

void TestFileSystemWin::namesThatDifferInCase()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, input);
    QVERIFY(writeFile(path(input),
                      encrypt ? QByteArray("plain")
                              : handMadeContainer(QByteArray(16, 'i'),
                                                  QStringLiteral(".ZKEP|") + makeVerifier(kPassword), QByteArray())));
    const auto before = snapshot(m_dir->path());
    QCOMPARE(failureOf([&] { runEngine(encrypt, path(input)); }), MsgSameFile);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFileSystemWin::backslashSeparators()
{
    // Paths as Windows' own dialogs and command line give them.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("目录 一")));
    const QString plain = QDir::toNativeSeparators(path(QStringLiteral("目录 一/a.txt")));
    const QString container = QDir::toNativeSeparators(path(QStringLiteral("目录 一/a.zkep")));
    QVERIFY(writeFile(plain, sample(5000)));
    encrypt_file(kPassword, plain);
    QVERIFY(QFile::remove(plain));
    decrypt_file(kPassword, container);
    QCOMPARE(readFile(plain), sample(5000));
    QCOMPARE(snapshot(path(QStringLiteral("目录 一"))).keys(), QStringList({"a.txt", "a.zkep"}));

    // Failures name the path as it was given.
    const QString missing = QDir::toNativeSeparators(path(QStringLiteral("目录 一/gone.txt")));
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, missing); }),
             QStringLiteral("No such file or directory: ") + missing);
}

void TestFileSystemWin::longPaths_data()
{
    QTest::addColumn<int>("length"); // of the container's path
    QTest::addColumn<bool>("replace");

    // The temporary file's name (26 characters) beside a.zkep passes 260 from
    // a path of 241 characters on.
    QTest::newRow("250 characters") << 250 << false;
    QTest::newRow("259 characters") << 259 << false;
    QTest::newRow("259 characters, over older files") << 259 << true;
    QTest::newRow("300 characters") << 300 << true;
}

void TestFileSystemWin::longPaths()
{
    QFETCH(int, length);
    QFETCH(bool, replace);
    const int fileName = 7; // "\a.zkep"
    const QString folder = makeFolderOfLength(m_dir->path(), length - fileName);
    QVERIFY(!folder.isEmpty());
    const QString plain = folder + QStringLiteral("\\a.txt");
    const QString container = folder + QStringLiteral("\\a.zkep");
    QCOMPARE(container.size(), length);
    QVERIFY(writeFile(plain, sample(70000)));
    if (replace) {
        QVERIFY(writeFile(container, "an older container"));
    }

    encrypt_file(kPassword, plain);
    if (replace) {
        QVERIFY(writeFile(plain, "an older plain file"));
    } else {
        QVERIFY(QFile::remove(plain));
    }
    decrypt_file(kPassword, container);
    QCOMPARE(readFile(plain), sample(70000));
    QCOMPARE(snapshot(folder).keys(), QStringList({"a.txt", "a.zkep"})); // no temporary file left
}

void TestFileSystemWin::inputHeldOpenElsewhere_data()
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
    QTest::newRow("encrypt, held for reading, shared") << true << uint(GENERIC_READ) << uint(FILE_SHARE_READ) << false;
    QTest::newRow("decrypt, held for reading, shared") << false << uint(GENERIC_READ) << readWrite << false;
    // clang-format on
}

void TestFileSystemWin::inputHeldOpenElsewhere()
{
    QFETCH(bool, encrypt);
    QFETCH(uint, access);
    QFETCH(uint, sharing);
    QFETCH(bool, refused);
    const QString input = prepareReplacement(m_dir->path(), encrypt, "the plain text");
    const HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(input.utf16()), access, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const auto close = qScopeGuard([held] { ::CloseHandle(held); });
    const auto before = snapshot(m_dir->path());

    // A sharing violation reads as a refusal by the access list would.
    const QString failure = failureOf([&] { runEngine(encrypt, input); });
    if (refused) {
        QCOMPARE(failure, QStringLiteral("Permission denied: ") + input);
        QCOMPARE(snapshot(m_dir->path()), before);
    } else {
        QCOMPARE(failure, QString());
    }
}

void TestFileSystemWin::outputHeldOpenElsewhere_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<uint>("access"); // of the other program's handle on the output

    // It shares reading and writing, not deletion: the output could be
    // written in place, but not replaced.
    QTest::newRow("encrypt, held for reading") << true << uint(GENERIC_READ);
    QTest::newRow("decrypt, held for reading and writing") << false << uint(GENERIC_READ | GENERIC_WRITE);
}

void TestFileSystemWin::outputHeldOpenElsewhere()
{
    QFETCH(bool, encrypt);
    QFETCH(uint, access);
    const QString input = prepareReplacement(m_dir->path(), encrypt, "the plain text");
    const QString output = path(encrypt ? QStringLiteral("a.zkep") : QStringLiteral("a.txt"));
    const HANDLE held =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(output).utf16()), access,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    const auto close = qScopeGuard([held] { ::CloseHandle(held); });
    const auto before = snapshot(m_dir->path());

    // Refused before the work, not after the whole file: no temporary file
    // was made, and the old output is as it was.
    QCOMPARE(failureOf([&] { runEngine(encrypt, input); }), QStringLiteral("Permission denied: ") + output);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestFileSystemWin::deviceNamespace_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("input");  // "@" stands for the folder with forward slashes
    QTest::addColumn<QString>("output"); // "" for the one beside the input

    // A name in the device namespace is not opened to be looked at: the
    // input is refused as no regular file, not taken for its own output.
    // clang-format off
    QTest::newRow("encrypt a device") << true << "\\\\.\\NUL" << "";
    QTest::newRow("encrypt a device onto itself") << true << "\\\\.\\NUL" << "\\\\.\\NUL";
    QTest::newRow("encrypt a pipe") << true << "\\\\.\\pipe\\zkep-test" << "";
    QTest::newRow("encrypt a file by its device path") << true << "//./@/a.txt" << "";
    QTest::newRow("decrypt a device") << false << "\\\\.\\NUL.zkep" << "";
    QTest::newRow("decrypt a device onto itself") << false << "\\\\.\\NUL" << "\\\\.\\NUL";
    QTest::newRow("decrypt a pipe") << false << "\\\\.\\pipe\\zkep-test.zkep" << "";
    QTest::newRow("decrypt a file by its device path") << false << "//./@/a.zkep" << "";
    // clang-format on
}

void TestFileSystemWin::deviceNamespace()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "plain"));
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    const QString root = QDir::fromNativeSeparators(m_dir->path());
    input.replace(QLatin1Char('@'), root);
    const auto before = snapshot(m_dir->path());

    QCOMPARE(failureOf([&] {
                 if (encrypt) {
                     encrypt_file(kPassword, input, output);
                 } else {
                     decrypt_file(kPassword, input, output);
                 }
             }),
             MsgNotRegularFile);
    QCOMPARE(snapshot(m_dir->path()), before);
}

QTEST_APPLESS_MAIN(TestFileSystemWin)
#include "tst_filesystem_win.moc"
