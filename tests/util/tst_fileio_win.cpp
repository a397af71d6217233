// The file layer on Windows: names of the device namespace, read-only files,
// links at an output's name, and what a replaced file keeps. The cases every
// platform shares are in tst_fileio.cpp.

#include "fileio.h"

#include "fileiotest.h"
#include "qoverror.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

const wchar_t* wide(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

DWORD attributesOf(const QString& path)
{
    return ::GetFileAttributesW(wide(QDir::toNativeSeparators(path)));
}

// The access list of `path` in the system's text form (SDDL); "" when it
// cannot be read.
QString accessListOf(const QString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return QString();
    }
    LPWSTR text = nullptr;
    QString result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        result = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// Gives `path` the access list `sddl`, not inherited from its folder.
bool setAccessList(const QString& path, const QString& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    bool ok = ::GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) && present;
    if (ok) {
        std::wstring name = QDir::toNativeSeparators(path).toStdWString();
        ok = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     acl, nullptr) == ERROR_SUCCESS;
    }
    ::LocalFree(descriptor);
    return ok;
}

// A symbolic link at `link` to `target`; the system's error code, 0 when made.
// Makes a symbolic link to a file; returns why it could not, or an empty text.
QString makeFileLink(const QString& link, const QString& target)
{
    // Developer mode lets a user make links without the privilege.
    constexpr DWORD kUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const std::wstring from = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    if (!::CreateSymbolicLinkW(from.c_str(), to.c_str(), kUnprivileged) &&
        !::CreateSymbolicLinkW(from.c_str(), to.c_str(), 0)) {
        return QStringLiteral("error %1: links need a privilege or developer mode").arg(::GetLastError());
    }
    // wine answers success and makes nothing.
    const DWORD attributes = ::GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return QStringLiteral("the call succeeded, but no link is there (wine makes none)");
    }
    return QString();
}
} // namespace

class TestFileIoWin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowsInputKinds_data();
    void windowsInputKinds();
    void windowsOutputRefusals_data();
    void windowsOutputRefusals();
    void keptAttributes_data();
    void keptAttributes();
    void keptAccessList();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileIoWin::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFileIoWin::cleanup()
{
    m_dir.reset();
}

void TestFileIoWin::windowsInputKinds_data()
{
    QTest::addColumn<QString>("input");  // "@" stands for the folder, which holds a.txt and the folder d
    QTest::addColumn<QString>("result"); // what was read, or the failure's text

    // clang-format off
    QTest::newRow("backslashes") << "@\\a.txt" << "read: some text";
    QTest::newRow("missing folder, backslashes")
        << "@\\gone\\a.txt" << "No such file or directory: @\\gone\\a.txt";
    // Reaching a device or a pipe opens it; a folder's "nul" is a name like any other.
    QTest::newRow("device") << "\\\\.\\NUL" << MsgNotRegularFile;
    QTest::newRow("pipe") << "\\\\.\\pipe\\zkep-test" << MsgNotRegularFile;
    QTest::newRow("device name in a folder") << "@/nul" << "No such file or directory: @/nul";
    // clang-format on
}

void TestFileIoWin::windowsInputKinds()
{
    QFETCH(QString, input);
    QFETCH(QString, result);
    QString root = m_dir->path();
    QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "some text"));
    QVERIFY(QDir(root).mkdir(QStringLiteral("d")));
    if (input.contains(QLatin1Char('\\'))) {
        root = QDir::toNativeSeparators(root);
    }
    const QString path = QString(input).replace(QLatin1Char('@'), root);

    QCOMPARE(readThrough(root, path), result);
}

void TestFileIoWin::windowsOutputRefusals_data()
{
    QTest::addColumn<QString>("setup"); // what the folder holds beside a.txt
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message"); // "@" stands for the folder

    // clang-format off
    QTest::newRow("read-only file") << "read-only a.txt" << "@/a.txt" << "Permission denied: @/a.txt";
    QTest::newRow("read-only file, backslashes")
        << "read-only a.txt" << "@\\a.txt" << "Permission denied: @\\a.txt";
    QTest::newRow("device") << "" << "\\\\.\\NUL" << MsgOutputNotRegularFile;
    QTest::newRow("link to a file") << "link b" << "@/b" << MsgOutputIsLink;
    QTest::newRow("link to a missing file") << "link to nothing b" << "@/b" << MsgOutputIsLink;
    // clang-format on
}

void TestFileIoWin::windowsOutputRefusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, output);
    QFETCH(QString, message);
    QString root = m_dir->path();
    QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "old"));
    if (setup == QLatin1String("read-only a.txt")) {
        QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(root + QStringLiteral("/a.txt"))),
                                     FILE_ATTRIBUTE_READONLY));
    } else if (setup.startsWith(QLatin1String("link"))) {
        const QString target =
            setup.contains(QLatin1String("nothing")) ? QStringLiteral("gone") : QStringLiteral("a.txt");
        const QString why = makeFileLink(root + QStringLiteral("/b"), root + QLatin1Char('/') + target);
        if (!why.isEmpty()) {
            QSKIP(qPrintable(QStringLiteral("cannot make a symbolic link here: ") + why));
        }
    }
    if (output.contains(QLatin1Char('\\'))) {
        root = QDir::toNativeSeparators(root);
    }
    const auto before = snapshot(m_dir->path());
    QCOMPARE(replaceWith(root, QString(output).replace(QLatin1Char('@'), root), "new"), message);
    // Refused before anything was made: no temporary file, the old content kept.
    QCOMPARE(snapshot(m_dir->path()), before);
    QCOMPARE(readFile(m_dir->path() + QStringLiteral("/a.txt")), QByteArray("old"));
}

void TestFileIoWin::keptAttributes_data()
{
    QTest::addColumn<uint>("existing"); // attributes of the file replaced

    // A file truncated in place keeps them. (The archive attribute is not
    // compared: any write sets it.)
    QTest::newRow("hidden") << uint(FILE_ATTRIBUTE_HIDDEN);
    QTest::newRow("system") << uint(FILE_ATTRIBUTE_SYSTEM);
    QTest::newRow("hidden and system") << uint(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    QTest::newRow("none") << uint(FILE_ATTRIBUTE_NORMAL);
}

void TestFileIoWin::keptAttributes()
{
    QFETCH(uint, existing);
    constexpr DWORD kShown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(writeFile(target, "old"));
    QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(target)), existing));
    if ((attributesOf(target) & kShown) != (existing & kShown)) {
        QSKIP("this file system keeps no such attribute (wine keeps them only where it may write extended "
              "attributes)");
    }

    QCOMPARE(replaceWith(root, target, "new"), QString());
    QCOMPARE(readFile(target), QByteArray("new"));
    QCOMPARE(uint(attributesOf(target) & kShown), existing & kShown);
    QCOMPARE(temporaries(root), QStringList());
}

void TestFileIoWin::keptAccessList()
{
    // Not inherited from the folder, so that a file made there would get
    // another: only a replace that keeps the old list shows it.
    const QString sddl = QStringLiteral("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)(A;;FR;;;WD)");
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(writeFile(target, "old"));
    const QString inherited = accessListOf(target);
    QVERIFY(setAccessList(target, sddl));
    const QString before = accessListOf(target);
    if (before.isEmpty() || before == inherited) {
        QSKIP("this system keeps no access list of its own for a file (wine does not)");
    }

    QCOMPARE(replaceWith(root, target, "new"), QString());
    QCOMPARE(readFile(target), QByteArray("new"));
    QCOMPARE(accessListOf(target), before);
}

QTEST_APPLESS_MAIN(TestFileIoWin)
#include "tst_fileio_win.moc"
