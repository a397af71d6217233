// The file layer on Windows: names of the device namespace, read-only files,
// links at an output's name, outputs that other programs hold open, what a
// replaced file keeps, the temporary file's private access list, the row's
// held folder, and an input swapped before it is opened. The cases every platform shares are in tst_fileio.cpp.

#include "fileio.h"

#include "fileiotest.h"
#include "qoverror.h"
#include "winetest.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

const wchar_t* wide(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

// Attributes asked of an open handle: wine gives every name that begins with
// a dot as hidden when asked by path, as the temporary file's name does.
DWORD attributesOf(const QString& path)
{
    const HANDLE handle = ::CreateFileW(wide(QDir::toNativeSeparators(path)), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    return known ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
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

// Gives `path` the access list `sddl` as it stands (SetNamedSecurityInfoW
// would add what the folder passes on, and so does wine).
bool setAccessList(const QString& path, const QString& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    const HANDLE handle = ::CreateFileW(wide(QDir::toNativeSeparators(path)), WRITE_DAC | READ_CONTROL,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool ok =
        handle != INVALID_HANDLE_VALUE &&
        ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    ::LocalFree(descriptor);
    return ok;
}

// The SID of the user the test runs as, in its text form.
QString ourSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return QString();
    }
    char buffer[256];
    DWORD size = 0;
    QString result;
    LPWSTR text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        result = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return result;
}

// The SIDs to which an access list in the system's text form allows
// anything, as written there ("SY", "WD", "S-1-5-21-...").
QStringList allowedIn(const QString& sddl)
{
    QStringList sids;
    QRegularExpressionMatchIterator entries =
        QRegularExpression(QStringLiteral("\\(A;[^;]*;[^;]*;[^;]*;[^;]*;([^;)]*)\\)")).globalMatch(sddl);
    while (entries.hasNext()) {
        sids << entries.next().captured(1);
    }
    return sids;
}

// Whether an access list in the system's text form lets in our user alone.
// wine tells a list from the file's mode, and names the system in every one
// (which may read every file anyway).
bool onlyUsIn(const QString& sddl)
{
    QStringList others = allowedIn(sddl);
    const bool us = others.removeAll(ourSid()) > 0;
    others.removeAll(QStringLiteral("SY"));
    return us && others.isEmpty();
}

// The environment variable that makes this program, started again, write
// an output of the path it holds and wait to be killed.
const wchar_t kWriteAndWait[] = L"ZKEP_TEST_WRITE_AND_WAIT";
const QByteArray kLeftPlainText = "plain text that a kill leaves";

int writeAndWait(const QString& target)
{
    try {
        SafeOutputFile out(target);
        out.open();
        out.write(kLeftPlainText.constData(), static_cast<std::size_t>(kLeftPlainText.size()));
        for (;;) {
            ::Sleep(1000);
        }
    } catch (const QovError&) {
        return 1;
    }
}

// Opens `path` for reading as another program would, by default sharing
// reading and writing but not deletion; closed by its destructor.
class HeldElsewhere
{
public:
    explicit HeldElsewhere(const QString& path, DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE)
        : m_handle(::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~HeldElsewhere() { letGo(); }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }
    void letGo()
    {
        if (held()) {
            ::CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE m_handle;
};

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
    void outputHeldBeforeOpen_data();
    void outputHeldBeforeOpen();
    void outputHeldWhileWritten_data();
    void outputHeldWhileWritten();
    void hiddenAndPrivateUntilInPlace_data();
    void hiddenAndPrivateUntilInPlace();
    void privateAfterAKill();
    void noTemporaryWithoutDescriptor();
    void keptAttributes_data();
    void keptAttributes();
    void keptAccessList_data();
    void keptAccessList();
    void plantedNames_data();
    void plantedNames();
    void rowFolderStaysPut();
    void throughAMountedFolder();
    void inputSwappedBeforeOpen_data();
    void inputSwappedBeforeOpen();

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

void TestFileIoWin::outputHeldBeforeOpen_data()
{
    QTest::addColumn<uint>("sharing");    // of another program's handle that reads the old output
    QTest::addColumn<bool>("writable");   // whether its access list lets us write it
    QTest::addColumn<QString>("failure"); // of open(), "" when the output is made

    const uint readDelete = FILE_SHARE_READ | FILE_SHARE_DELETE;
    // clang-format off
    // The move at the end could not replace it: refused before anything is
    // made, not after the whole file.
    QTest::newRow("sharing reading and writing, not deletion")
        << uint(FILE_SHARE_READ | FILE_SHARE_WRITE) << true << "Permission denied: @/a.txt";
    QTest::newRow("sharing nothing") << 0u << true << "Permission denied: @/a.txt";
    // The move can replace it; that it may not be written in place is no
    // reason to refuse, but its access list still is.
    QTest::newRow("sharing reading and deletion, not writing") << readDelete << true << "";
    QTest::newRow("sharing everything") << uint(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE) << true << "";
    QTest::newRow("sharing reading and deletion, its access list forbids writing")
        << readDelete << false << "Permission denied: @/a.txt";
    // clang-format on
}

void TestFileIoWin::outputHeldBeforeOpen()
{
    QFETCH(uint, sharing);
    QFETCH(bool, writable);
    QFETCH(QString, failure);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(writeFile(target, "old"));
    if (!writable) {
        // wine keeps an access list as the file's mode: with this one its
        // group may write, its owner not (a list that allows us reading,
        // then denies us writing). wine lets root open it for writing all
        // the same; the list still forbids it.
        if (underWine()) {
            QCOMPARE(runUnixShell(root, QStringLiteral("chmod 0464 a.txt")), 0);
        } else {
            QVERIFY(setAccessList(target, QStringLiteral("D:P(A;;FRSD;;;%1)").arg(ourSid())));
        }
        // Not refused for being read-only, which is checked apart.
        QCOMPARE(uint(attributesOf(target) & FILE_ATTRIBUTE_READONLY), 0u);
    }
    HeldElsewhere held(target, sharing);
    QVERIFY(held.held());

    QString opened;
    QStringList made;
    const QString committed = failureOf([&] {
        SafeOutputFile out(target);
        opened = failureOf([&] { out.open(); });
        // Looked at while the output lives, whose destructor would remove
        // what it made.
        made = temporaries(root);
        if (!opened.isEmpty()) {
            return;
        }
        out.write("new", 3);
        // Windows 10 replaces a file that is open and shares its deletion;
        // older systems and wine do not, so the program lets go first.
        held.letGo();
        out.commit();
    });
    QCOMPARE(opened.replace(root, QStringLiteral("@")), failure);
    QCOMPARE(made.size(), failure.isEmpty() ? 1 : 0);
    QCOMPARE(committed, QString());
    held.letGo();
    QCOMPARE(snapshot(root),
             (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), failure.isEmpty() ? QByteArray("new") : "old"}}));
}

void TestFileIoWin::outputHeldWhileWritten_data()
{
    QTest::addColumn<int>("letGoAfterMs"); // -1: not before the end
    QTest::addColumn<QString>("failure");

    // A virus scanner or an indexer opens a file, and lets go soon; a program
    // that keeps the old output open keeps it from being replaced, and the
    // old output stays as it was.
    QTest::newRow("let go soon") << 200 << QString();
    QTest::newRow("held to the end") << -1 << QStringLiteral("Permission denied: @/a.txt");
}

void TestFileIoWin::outputHeldWhileWritten()
{
    QFETCH(int, letGoAfterMs);
    QFETCH(QString, failure);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(writeFile(target, "old"));

    std::thread letGo;
    QString result = failureOf([&] {
        SafeOutputFile out(target);
        out.open();
        out.write("new", 3);
        // Opened after the output's checks, before its move.
        auto held = std::make_shared<HeldElsewhere>(target);
        QVERIFY(held->held());
        if (letGoAfterMs >= 0) {
            letGo = std::thread([held, letGoAfterMs] {
                ::Sleep(static_cast<DWORD>(letGoAfterMs));
                held->letGo();
            });
        }
        out.commit();
    });
    if (letGo.joinable()) {
        letGo.join();
    }
    QCOMPARE(result.replace(root, QStringLiteral("@")), failure);
    // Nothing but the output: no temporary file, and the name never empty.
    QCOMPARE(snapshot(root),
             (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), failure.isEmpty() ? QByteArray("new") : "old"}}));
}

void TestFileIoWin::hiddenAndPrivateUntilInPlace_data()
{
    QTest::addColumn<bool>("existing"); // whether a.txt is there before

    QTest::newRow("new output") << false;
    QTest::newRow("over a file") << true;
}

void TestFileIoWin::hiddenAndPrivateUntilInPlace()
{
    QFETCH(bool, existing);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    // What a file made there gets; here the old file has it too.
    QVERIFY(writeFile(root + QStringLiteral("/made.txt"), "made here"));
    const QString made = accessListOf(root + QStringLiteral("/made.txt"));
    QVERIFY(!onlyUsIn(made)); // else a private list would not show
    if (existing) {
        QVERIFY(writeFile(target, "old"));
    }

    DWORD whileWritten = INVALID_FILE_ATTRIBUTES;
    QString listWhileWritten;
    QCOMPARE(failureOf([&] {
                 SafeOutputFile out(target);
                 out.open();
                 out.write("new", 3);
                 const QStringList temporary = temporaries(root);
                 QCOMPARE(temporary.size(), 1);
                 whileWritten = attributesOf(root + QLatin1Char('/') + temporary.first());
                 listWhileWritten = accessListOf(root + QLatin1Char('/') + temporary.first());
                 out.commit();
             }),
             QString());
    QVERIFY(whileWritten != INVALID_FILE_ATTRIBUTES);
    QVERIFY(whileWritten & FILE_ATTRIBUTE_HIDDEN);
    QVERIFY2(onlyUsIn(listWhileWritten), qPrintable(listWhileWritten));
    // In place it has what a file made there has (a replaced file keeps its
    // own list: keptAccessList).
    QCOMPARE(readFile(target), QByteArray("new"));
    QCOMPARE(uint(attributesOf(target) & FILE_ATTRIBUTE_HIDDEN), 0u);
    QCOMPARE(accessListOf(target), made);
}

void TestFileIoWin::privateAfterAKill()
{
    // A kill while the output is written leaves its temporary file with the
    // plain text written so far: it must keep others out on its own, with
    // nothing of ours left to remove it.
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    wchar_t program[MAX_PATH];
    QVERIFY(::GetModuleFileNameW(nullptr, program, MAX_PATH) > 0);
    QVERIFY(::SetEnvironmentVariableW(kWriteAndWait, wide(QDir::toNativeSeparators(target))));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    const bool started =
        ::CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableW(kWriteAndWait, nullptr);
    QVERIFY(started);
    const auto end = qScopeGuard([&] {
        ::TerminateProcess(process.hProcess, 1);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    });

    // A program start under wine through qemu takes seconds.
    QString temporary;
    for (int waited = 0; temporary.isEmpty() && waited < 60000; waited += 50) {
        const QStringList made = temporaries(root);
        if (made.size() == 1 && QFileInfo(root + QLatin1Char('/') + made.first()).size() == kLeftPlainText.size()) {
            temporary = root + QLatin1Char('/') + made.first();
        }
        QVERIFY2(::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT, "the writer ended by itself");
        ::Sleep(50);
    }
    QVERIFY(!temporary.isEmpty());
    QVERIFY(::TerminateProcess(process.hProcess, 1));
    QCOMPARE(::WaitForSingleObject(process.hProcess, 30000), DWORD(WAIT_OBJECT_0));

    QCOMPARE(temporaries(root), QStringList{QFileInfo(temporary).fileName()});
    QCOMPARE(readFile(temporary), kLeftPlainText);
    const QString list = accessListOf(temporary);
    QVERIFY2(onlyUsIn(list), qPrintable(list));
}

void TestFileIoWin::noTemporaryWithoutDescriptor()
{
    // The C runtime has no descriptor left for the temporary file once it is
    // made: the row fails, and the file does not stay behind.
    const QString root = m_dir->path();
    std::vector<int> taken;
    for (int fd; (fd = ::_open("NUL", _O_RDONLY)) >= 0;) {
        taken.push_back(fd);
    }
    QString failure = failureOf([&] {
        SafeOutputFile out(root + QStringLiteral("/a.txt"));
        out.open();
    });
    for (const int fd : taken) {
        ::_close(fd);
    }
    QCOMPARE(failure.replace(root, QStringLiteral("@")), QStringLiteral("Too many open files: @/a.txt"));
    QCOMPARE(temporaries(root), QStringList());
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

void TestFileIoWin::keptAccessList_data()
{
    QTest::addColumn<QString>("sddl"); // "@" stands for our own SID

    // Not inherited from the folder, so that a file made there gets another:
    // only a replace that keeps the old list shows it. wine keeps a list as
    // the file's Unix mode, so these are lists a mode can hold.
    QTest::newRow("only its owner") << "D:P(A;;FA;;;SY)(A;;FA;;;@)";
    QTest::newRow("everyone may write") << "D:P(A;;FA;;;SY)(A;;FA;;;@)(A;;FA;;;WD)";
}

void TestFileIoWin::keptAccessList()
{
    QFETCH(QString, sddl);
    const QString root = m_dir->path();
    const QString target = root + QStringLiteral("/a.txt");
    QVERIFY(writeFile(target, "old"));
    const QString inherited = accessListOf(target);
    const QString us = ourSid();
    QVERIFY(!us.isEmpty());
    QVERIFY(setAccessList(target, sddl.replace(QLatin1Char('@'), us)));
    const QString before = accessListOf(target);
    QVERIFY(!before.isEmpty());
    QVERIFY(before != inherited);

    QCOMPARE(replaceWith(root, target, "new"), QString());
    QCOMPARE(readFile(target), QByteArray("new"));
    QCOMPARE(accessListOf(target), before);
}

void TestFileIoWin::plantedNames_data()
{
    QTest::addColumn<QString>("setup"); // a Unix command run in the folder, which holds a.txt
    QTest::addColumn<bool>("planted");

    // wine tells a file's owner as us or as one SID for every other user,
    // and a folder's access list by its mode: "everyone may write" is o+w.
    // clang-format off
    QTest::newRow("another user's file, a folder everyone may write") << "chown 4242 a.txt && chmod 0777 ." << true;
    QTest::newRow("another user's file, a folder only we may write") << "chown 4242 a.txt && chmod 0755 ." << false;
    QTest::newRow("our own file, a folder everyone may write") << "chmod 0777 ." << false;
    QTest::newRow("the folder owner's file") << "chown 4242 a.txt . && chmod 0777 ." << false;
    // A folder that another may have put where it is trusts nobody but us.
    QTest::newRow("the folder owner's file, the folder in one everyone may write")
        << "chown 4242 a.txt . && chmod 0777 . .." << true;
    // A second name may have been put there by anyone, of any file.
    QTest::newRow("a second name of our own file, a folder everyone may write")
        << "ln a.txt b.txt && chmod 0777 ." << true;
    // clang-format on
}

void TestFileIoWin::plantedNames()
{
    QFETCH(QString, setup);
    QFETCH(bool, planted);
    const QString folder = m_dir->path() + QStringLiteral("/shared");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + QStringLiteral("/a.txt");
    // What a file made in the folder gets.
    QVERIFY(writeFile(folder + QStringLiteral("/new.txt"), "made here"));
    const QString made = accessListOf(folder + QStringLiteral("/new.txt"));
    QVERIFY(QFile::remove(folder + QStringLiteral("/new.txt")));
    // An old file that hides itself and lets everyone write it.
    QVERIFY(writeFile(target, "old"));
    QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(target)), FILE_ATTRIBUTE_HIDDEN));
    if (!underWine() || runUnixShell(folder, QStringLiteral("chmod 0777 a.txt && ") + setup) != 0) {
        QSKIP("giving a file to another user needs wine's Unix side, as root");
    }
    // Everyone's rights in an access list's text.
    const auto everyone = [](const QString& list) {
        return QRegularExpression(QStringLiteral("\\(A;;([^;]*);;;WD\\)")).match(list).captured(1);
    };
    const QString old = everyone(accessListOf(target));
    QVERIFY(everyone(made) != old);

    QCOMPARE(replaceWith(folder, target, "new"), QString());
    QCOMPARE(readFile(target), QByteArray("new"));
    // A planted file is replaced as if there were none: nothing of it carries
    // over. Any other carries over as it would in a folder of our own.
    QCOMPARE(everyone(accessListOf(target)), planted ? everyone(made) : old);
    QCOMPARE(bool(attributesOf(target) & FILE_ATTRIBUTE_HIDDEN), !planted);
}

void TestFileIoWin::throughAMountedFolder()
{
    // Wine shows a folder on which another Unix file system is mounted (its
    // /dev/shm, say) as a junction that it cannot read back: the walk passes
    // through it as the system does.
    if (!underWine() || !QFileInfo(QStringLiteral("Z:/dev/shm")).isDir()) {
        QSKIP("needs wine and a file system mounted on /dev/shm");
    }
    QTemporaryDir dir(QStringLiteral("Z:/dev/shm/zkep-test-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("a.txt"));
    QCOMPARE(replaceWith(dir.path(), target, "through"), QString());
    QCOMPARE(readThrough(dir.path(), target), QStringLiteral("read: through"));
}

void TestFileIoWin::rowFolderStaysPut()
{
    // The row's folder is held, not shared for deletion: nobody renames it
    // while the row runs, so that every name of the row is in it. After the
    // row it is free again.
    const QString root = m_dir->path();
    QVERIFY(QDir(root).mkdir(QStringLiteral("row")));
    const QString input = root + QStringLiteral("/row/a.txt");
    QVERIFY(writeFile(input, "plain"));
    const QString rowPath = QDir::toNativeSeparators(root + QStringLiteral("/row"));
    const QString movedPath = QDir::toNativeSeparators(root + QStringLiteral("/moved"));

    {
        const Folder folder(input);
        InputFile in(folder, input);
        QVERIFY(!::MoveFileExW(wide(rowPath), wide(movedPath), 0));
        QCOMPARE(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        QVERIFY(!::RemoveDirectoryW(wide(rowPath)));
        QCOMPARE(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(readWhole(in), QStringLiteral("read: plain"));
    }
    QVERIFY(::MoveFileExW(wide(rowPath), wide(movedPath), 0));
}

void TestFileIoWin::inputSwappedBeforeOpen_data()
{
    QTest::addColumn<QString>("change"); // what happens to a.txt between the look at it and the open
    QTest::addColumn<QString>("result");

    // clang-format off
    QTest::newRow("another file moved onto its name") << "rename other" << MsgInputReplaced;
    QTest::newRow("written in place") << "write" << "read: changed";
    // clang-format on
}

void TestFileIoWin::inputSwappedBeforeOpen()
{
    QFETCH(QString, change);
    QFETCH(QString, result);
    const QString root = m_dir->path();
    const QString input = root + QStringLiteral("/a.txt");
    const QString other = root + QStringLiteral("/other");
    QVERIFY(writeFile(input, "plain"));
    QVERIFY(writeFile(other, "theirs"));

    QString reply;
    const QString failure = failureOf([&] {
        InputFile in(input);
        if (change == QLatin1String("rename other")) {
            QVERIFY(::MoveFileExW(wide(QDir::toNativeSeparators(other)), wide(QDir::toNativeSeparators(input)),
                                  MOVEFILE_REPLACE_EXISTING));
        } else {
            QVERIFY(writeFile(input, "changed"));
        }
        reply = readWhole(in);
    });
    QCOMPARE(failure.isEmpty() ? reply : failure, result);
}

int main(int argc, char* argv[])
{
    wchar_t target[32768];
    const DWORD length = ::GetEnvironmentVariableW(kWriteAndWait, target, sizeof target / sizeof *target);
    if (length > 0 && length < sizeof target / sizeof *target) {
        return writeAndWait(QString::fromWCharArray(target, static_cast<int>(length)));
    }
    TestFileIoWin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fileio_win.moc"
