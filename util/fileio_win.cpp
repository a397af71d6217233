// The file layer's operations on Windows (see fileio_p.h). A row's folder is
// held open and not shared for deletion, so that nobody renames or removes it
// while the row runs, and every name of the row is opened relative to that
// handle (NtCreateFile with a root folder); the output takes its name by a
// rename of the open temporary file, relative to the same handle. Paths given
// whole (the folder to hold, the utilities at the end) get their extended
// form (\\?\C:\..., \\?\UNC\server\share\...): no length limit of 260
// characters, and no DOS device name ("nul", "com1") in a folder of files.
// Failures name the path as the caller gave it, in the C library's wording.

#include "fileio.h"

#include "fileio_p.h"
#include "fileio_win_p.h"
#include "qoverror.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

using namespace FileIoPrivate;
using namespace FileIoWindows;

namespace {

// _read and _write take an unsigned int count.
constexpr std::size_t kMaxIo = 1u << 30;

// Attributes an output takes over from the file it replaces, as a file
// truncated in place keeps them. The archive attribute is set as a write sets
// it, so that a backup sees the new content.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Looking at a name must keep nobody from it.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A virus scanner or a search indexer opens a file that has just been
// written, and lets it go soon: for that long a refusal is tried again.
constexpr ULONGLONG kPassingHolderMs = 1000;
constexpr DWORD kRetryStepMs = 50;

// What MinGW's headers lack of the native interface.
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr auto kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002UL);
constexpr auto kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003UL);
constexpr auto kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DUL);
constexpr auto kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBUL);

// FILE_RENAME_INFORMATION, and its Ex form with flags in place of
// ReplaceIfExists.
struct RenameInformation
{
    union {
        BOOLEAN ReplaceIfExists;
        ULONG Flags;
    };
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

} // namespace

namespace FileIoWindows {

const wchar_t* wide(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

// The batch recognises a bad path by the text of ENOENT. The C runtime's own
// table is not public, and libstdc++'s differs between its versions.
int errnoOf(DWORD error)
{
    struct Pair
    {
        DWORD error;
        int errnoValue;
    };
    // clang-format off
    static constexpr Pair kTable[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT}, {ERROR_PATH_NOT_FOUND, ENOENT}, {ERROR_INVALID_DRIVE, ENOENT},
        {ERROR_BAD_NETPATH, ENOENT}, {ERROR_BAD_NET_NAME, ENOENT}, {ERROR_BAD_PATHNAME, ENOENT},
        {ERROR_ACCESS_DENIED, EACCES}, {ERROR_SHARING_VIOLATION, EACCES}, {ERROR_LOCK_VIOLATION, EACCES},
        {ERROR_NETWORK_ACCESS_DENIED, EACCES}, {ERROR_CANNOT_MAKE, EACCES}, {ERROR_DRIVE_LOCKED, EACCES},
        {ERROR_UNABLE_TO_REMOVE_REPLACED, EACCES}, {ERROR_PRIVILEGE_NOT_HELD, EPERM},
        {ERROR_FILE_EXISTS, EEXIST}, {ERROR_ALREADY_EXISTS, EEXIST},
        {ERROR_DISK_FULL, ENOSPC}, {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_DIRECTORY, ENOTDIR}, {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG}, {ERROR_NOT_SAME_DEVICE, EXDEV},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE}, {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},
        {ERROR_WRITE_PROTECT, EROFS}, {ERROR_BROKEN_PIPE, EPIPE},
        {ERROR_INVALID_NAME, EINVAL}, {ERROR_INVALID_PARAMETER, EINVAL},
    };
    // clang-format on
    for (const Pair& pair : kTable) {
        if (pair.error == error) {
            return pair.errnoValue;
        }
    }
    return EIO; // a device or network failure the table does not know
}

bool isDeviceName(const QString& path)
{
    const QString p = QDir::fromNativeSeparators(path);
    if (p.startsWith(QLatin1String("//./"))) {
        return true;
    }
    if (!p.startsWith(QLatin1String("//?/"))) {
        return false;
    }
    const QString rest = p.mid(4);
    const bool drive =
        rest.size() >= 3 && rest.at(0).isLetter() && rest.at(1) == QLatin1Char(':') && rest.at(2) == QLatin1Char('/');
    return !drive && !rest.startsWith(QLatin1String("UNC/"), Qt::CaseInsensitive) &&
           !rest.startsWith(QLatin1String("Volume{"), Qt::CaseInsensitive);
}

QString extendedPath(const QString& path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.startsWith(QLatin1String("\\\\?\\"))) {
        return native;
    }
    if (native.startsWith(QLatin1String("\\\\"))) {
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    }
    return QStringLiteral("\\\\?\\") + native;
}

} // namespace FileIoWindows

namespace {

[[noreturn]] void throwSystemError(DWORD error, const QString& path)
{
    throwFileError(errnoOf(error), path);
}

HANDLE handleOf(const Held& held)
{
    return reinterpret_cast<HANDLE>(held.get());
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The folder part that splitPath() gives a name in the device namespace: no
// folder of files, and nothing below it is opened.
const QString kDeviceFolder = QStringLiteral("\\\\.\\");

bool inDeviceNamespace(const FolderState& folder)
{
    return folder.path == kDeviceFolder;
}

// Opens `name` in the held `folder`, relative to its handle, with
// NtCreateFile's access, sharing, disposition and options; 0, or the
// system's error.
DWORD openIn(const FolderState& folder, const NativePath& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
             ULONG options, Held* opened, ULONG attributes = 0)
{
    constexpr int kMaxUnits = 0x7fff; // the name's length in bytes is 16 bits
    if (name.size() > kMaxUnits) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(wide(name));
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, handleOf(folder.handle), nullptr);
    IO_STATUS_BLOCK io;
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, sharing,
                                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        return ::RtlNtStatusToDosError(status);
    }
    opened->reset(reinterpret_cast<NativeHandle>(handle));
    return 0;
}

// Runs `attempt` again, for at most a second, while it fails as a passing
// holder of the file makes it fail; its last error, or 0.
template <typename Attempt>
DWORD retryWhileHeld(Attempt attempt)
{
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        const DWORD error = attempt();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        if (!held || ::GetTickCount64() - start >= kPassingHolderMs) {
            return error;
        }
        ::Sleep(kRetryStepMs);
    }
}

// Renames the open `file` to `name` in the held `folder`; 0, or the system's
// error (ERROR_ALREADY_EXISTS for a name that is taken, unless replacing).
DWORD renameInto(HANDLE file, const FolderState& folder, const NativePath& name, bool replace)
{
    const std::size_t bytes = static_cast<std::size_t>(name.size()) * sizeof(wchar_t);
    // Never shorter than the structure: the system checks that first.
    std::vector<char> buffer(qMax(sizeof(RenameInformation), offsetof(RenameInformation, FileName) + bytes));
    auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
    info->RootDirectory = handleOf(folder.handle);
    info->FileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(info->FileName, name.utf16(), bytes);
    IO_STATUS_BLOCK io;
    NTSTATUS status = kStatusNotImplemented;
    if (replace) {
        // POSIX semantics (Windows 10 and later) replace a file that another
        // program still holds open, sharing its deletion, as ReplaceFileW
        // does; elsewhere the plain rename refuses it.
        info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        status = ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), kFileRenameInformationEx);
    }
    if (status == kStatusNotImplemented || status == kStatusInvalidInfoClass || status == kStatusInvalidParameter ||
        status == kStatusNotSupported) {
        info->Flags = 0;
        info->ReplaceIfExists = replace;
        status = ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    }
    return NT_SUCCESS(status) ? 0 : ::RtlNtStatusToDosError(status);
}

// The status of an open handle; 0, or the system's error.
DWORD statusOfHandle(HANDLE handle, Status* status)
{
    *status = Status();
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        status->kind = Kind::Other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
        return ::GetLastError();
    }
    DWORD reparseTag = 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
            reparseTag = tag.ReparseTag;
        }
    }
    if (isLink(info.dwFileAttributes, reparseTag)) {
        status->kind = Kind::Link;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        status->kind = Kind::Folder;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        status->kind = Kind::Other;
    } else {
        status->kind = Kind::Regular;
    }
    status->id = {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    status->size = static_cast<qint64>((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status->attributes = info.dwFileAttributes;
    status->created = (quint64(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
    return 0;
}

// A descriptor of the C runtime that owns `handle` from now on; -1 with errno
// set, and the handle closed, when none can be had.
int toDescriptor(Held* handle, int flags)
{
    const int fd = ::_open_osfhandle(handle->get(), flags | _O_BINARY);
    if (fd < 0) {
        errno = EMFILE;
        return -1;
    }
    handle->release();
    return fd;
}

// Memory the security functions hand out.
struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

// The owner, and where asked the access list, of an open file or folder;
// 0, or the system's error.
DWORD securityOf(HANDLE handle, SECURITY_INFORMATION what, PSID* owner, PACL* accessList,
                 SecurityDescriptor* descriptor)
{
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, what, owner, nullptr, accessList, nullptr, &raw);
    descriptor->reset(raw);
    return error;
}

QByteArray sidBytes(PSID sid)
{
    return QByteArray(static_cast<const char*>(sid), static_cast<int>(::GetLengthSid(sid)));
}

// The user this process runs as.
const QByteArray& ourSid()
{
    static const QByteArray sid = [] {
        QByteArray result;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD size = 0;
            ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
            std::vector<char> buffer(size);
            if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
                result = sidBytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
            }
            ::CloseHandle(token);
        }
        return result;
    }();
    return sid;
}

bool sameSid(PSID sid, const QByteArray& other)
{
    return !other.isEmpty() && ::EqualSid(sid, const_cast<char*>(other.constData()));
}

// The system itself, the administrators, and Windows' own installer (which
// owns the system's files).
bool isPrivileged(PSID sid)
{
    static const QByteArray installer = [] {
        QByteArray result;
        PSID known = nullptr;
        if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &known)) {
            result = sidBytes(known);
            ::LocalFree(known);
        }
        return result;
    }();
    return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           sameSid(sid, installer);
}

// The folder's owner; empty where the system tells none.
QByteArray folderOwner(const FolderState& folder, const QString& target)
{
    PSID owner = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = securityOf(handleOf(folder.handle), OWNER_SECURITY_INFORMATION, &owner, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        throwSystemError(error, target);
    }
    return owner ? sidBytes(owner) : QByteArray();
}

// Who owns the open entry `handle` of `folder`.
Owner ownerOf(HANDLE handle, const FolderState& folder, const QString& target)
{
    PSID sid = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = securityOf(handle, OWNER_SECURITY_INFORMATION, &sid, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        throwSystemError(error, target);
    }
    Owner owner;
    if (!sid) {
        return owner; // a file system without owners
    }
    owner.known = true;
    owner.us = sameSid(sid, ourSid());
    owner.privileged = isPrivileged(sid);
    owner.folderOwner = sameSid(sid, folderOwner(folder, target));
    return owner;
}

// The access list of the open file `handle` as the system gives it, to be
// given to another file as it is; empty where the volume keeps none (FAT).
QByteArray accessListOf(HANDLE handle, const QString& target)
{
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        throwSystemError(::GetLastError(), target);
    }
    if (!(flags & FILE_PERSISTENT_ACLS)) {
        return QByteArray();
    }
    DWORD size = 0;
    ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    QByteArray descriptor(static_cast<int>(size), Qt::Uninitialized);
    if (!size || !::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) {
        throwSystemError(::GetLastError(), target);
    }
    return descriptor;
}

// Whether someone but us, the system, the administrators and the folder's
// owner may add a name to the folder with this access list, or give
// themselves that right. Denials are not weighed: a name that another may
// have put there is only ever taken for more suspect than it is.
bool othersMayAdd(const ACL* accessList, PSID folderOwnerSid)
{
    if (!accessList) {
        return true; // no access list: everyone may do everything
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    for (DWORD i = 0; i < accessList->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(const_cast<ACL*>(accessList), i, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        ACCESS_MASK mask = allowed->Mask;
        ::MapGenericMask(&mask, &mapping);
        if (!(mask & (FILE_ADD_FILE | WRITE_DAC | WRITE_OWNER))) {
            continue;
        }
        const PSID sid = &allowed->SidStart;
        const bool ours = sameSid(sid, ourSid()) || isPrivileged(sid) ||
                          (folderOwnerSid && ::EqualSid(sid, folderOwnerSid)) ||
                          ::IsWellKnownSid(sid, WinCreatorOwnerSid) || ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
        if (!ours) {
            return true;
        }
    }
    return false;
}

} // namespace

bool FileIoWindows::isLink(DWORD attributes, DWORD reparseTag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag);
}

DWORD FileIoWindows::statusOfPath(const QString& path, Status* status, bool* exists)
{
    *exists = false;
    const Held handle(reinterpret_cast<NativeHandle>(::CreateFileW(
        wide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    const DWORD error = statusOfHandle(handleOf(handle), status);
    *exists = error == 0;
    return error;
}

void FileIoPrivate::closeHandle(NativeHandle handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

NativePath FileIoPrivate::nativePath(const QString& path)
{
    return isDeviceName(path) ? QDir::toNativeSeparators(path) : extendedPath(path);
}

PathParts FileIoPrivate::splitPath(const NativePath& path)
{
    if (isDeviceName(path)) {
        return {kDeviceFolder, path.mid(kDeviceFolder.size())};
    }
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return {path.left(slash), path.mid(slash + 1)};
}

std::shared_ptr<FolderState> FileIoPrivate::openFolder(const FolderState*, const NativePath& folder,
                                                       const QString& target)
{
    auto state = std::make_shared<FolderState>();
    state->path = folder;
    if (folder == kDeviceFolder) {
        return state;
    }
    // A drive's root needs its backslash: \\?\C: names the volume itself.
    const QString openable = folder.endsWith(QLatin1Char(':')) ? folder + QLatin1Char('\\') : folder;
    // Not shared for deletion, so that the folder can be neither renamed nor
    // removed while we hold it. Only a holder with an access of this kind
    // (listing, here) keeps others from what it does not share.
    state->handle.reset(reinterpret_cast<NativeHandle>(::CreateFileW(
        wide(openable), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!state->handle.valid()) {
        throwSystemError(::GetLastError(), target);
    }
    Status status;
    const DWORD error = statusOfHandle(handleOf(state->handle), &status);
    if (error != 0) {
        throwSystemError(error, target);
    }
    if (status.kind != Kind::Folder) {
        throwFileError(ENOTDIR, target);
    }
    return state;
}

bool FileIoPrivate::lookAt(const FolderState& folder, const NativePath& name, Status* status, Held*,
                           const QString& target)
{
    // Reaching a device already opens it.
    if (inDeviceNamespace(folder)) {
        *status = Status();
        return true;
    }
    // The file is not held, which would lock other programs out of it: the
    // name is looked at again right before the move.
    Held handle;
    const DWORD error = openIn(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT, &handle);
    if (error == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (error != 0) {
        throwSystemError(error, target);
    }
    const DWORD statusError = statusOfHandle(handleOf(handle), status);
    if (statusError != 0) {
        throwSystemError(statusError, target);
    }
    status->owner = ownerOf(handleOf(handle), folder, target);
    if (status->kind == Kind::Regular) {
        status->accessList = accessListOf(handleOf(handle), target);
    }
    return true;
}

bool FileIoPrivate::followsLinks()
{
    return false;
}

std::shared_ptr<FolderState> FileIoPrivate::openSubfolder(const FolderState&, const NativePath&, const QString& target)
{
    throwFileError(EINVAL, target); // only on an output's way through links, which are refused here
}

NativePath FileIoPrivate::readLink(const FolderState&, const NativePath&, const Held&, const QString& target)
{
    throwFileError(EINVAL, target); // links at an output's name are refused here (followsLinks)
}

FolderMode FileIoPrivate::folderMode(const FolderState& folder, const QString& target)
{
    // Windows has no sticky folders: a name that we may not replace is
    // refused by checkReplaceable().
    FolderMode mode;
    if (inDeviceNamespace(folder)) {
        return mode;
    }
    PSID owner = nullptr;
    PACL accessList = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = securityOf(handleOf(folder.handle), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &owner, &accessList, &descriptor);
    if (error != ERROR_SUCCESS) {
        throwSystemError(error, target);
    }
    mode.othersMayWrite = othersMayAdd(accessList, owner);
    return mode;
}

void FileIoPrivate::checkWritable(const FolderState& folder, const NativePath& name, const Status& status,
                                  const QString& target)
{
    // Replacing a file that the system encrypts for its user by a plain one
    // would leave the plain text readable where it was not.
    if (status.attributes & FILE_ATTRIBUTE_ENCRYPTED) {
        throwFileError(EACCES, target);
    }
    // The file's access list, by an open for writing that neither truncates
    // nor writes (checkReplaceable() has refused a read-only file).
    Held handle;
    const DWORD error = openIn(folder, name, FILE_WRITE_DATA, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &handle);
    if (error != 0) {
        throwSystemError(error, target);
    }
}

void FileIoPrivate::checkReplaceable(const FolderState& folder, const NativePath& name, const Status& status,
                                     const QString& target)
{
    // A rename does not replace a read-only file.
    if (status.attributes & FILE_ATTRIBUTE_READONLY) {
        throwFileError(EACCES, target);
    }
    // Opened for deletion, as the move will: refused where another program
    // holds the file open without sharing its deletion, and where this user
    // may not delete it.
    // A holder that does not share it may be passing (a virus scanner), and
    // is waited for; an access list that refuses it is not, and a batch of
    // such files must not wait a second for each.
    Held handle;
    DWORD error = 0;
    const ULONGLONG start = ::GetTickCount64();
    while ((error = openIn(folder, name, DELETE, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, &handle)) == ERROR_SHARING_VIOLATION &&
           ::GetTickCount64() - start < kPassingHolderMs) {
        ::Sleep(kRetryStepMs);
    }
    if (error != 0) {
        throwSystemError(error, target);
    }
}

int FileIoPrivate::createTemporary(const FolderState& folder, NativePath* name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = temporaryName();
        // Hidden until it takes the output's name; shared with nobody, so
        // that no other program opens it before it is in place. The rights
        // are those that give it what it carries over and move it.
        Held handle;
        const DWORD error = openIn(folder, *name, GENERIC_WRITE | DELETE | WRITE_DAC | FILE_READ_ATTRIBUTES, 0,
                                   FILE_CREATE, FILE_NON_DIRECTORY_FILE, &handle, FILE_ATTRIBUTE_HIDDEN);
        if (error == 0) {
            const int fd = toDescriptor(&handle, _O_WRONLY);
            if (fd < 0) {
                // Still ours to remove, through the handle that made it.
                FILE_DISPOSITION_INFO gone = {TRUE};
                ::SetFileInformationByHandle(handleOf(handle), FileDispositionInfo, &gone, sizeof gone);
            }
            return fd;
        }
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = errnoOf(error);
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int FileIoPrivate::flushFile(int fd)
{
    return ::_commit(fd);
}

void FileIoPrivate::carryOver(int fd, const FolderState&, const Status* replaced, const QString& target)
{
    const HANDLE handle = handleOf(fd);
    FILE_BASIC_INFO basic = {};
    if (replaced) {
        // The replaced file's access list as it is, or no replace at all: a
        // list the folder gives would let others read what the old one kept
        // from them.
        if (!replaced->accessList.isEmpty() &&
            !::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION,
                                       const_cast<char*>(replaced->accessList.constData()))) {
            throwSystemError(::GetLastError(), target);
        }
        basic.CreationTime.QuadPart = static_cast<LONGLONG>(replaced->created);
        basic.FileAttributes = (replaced->attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    } else {
        // What creating the file gave it, but for our hidden attribute.
        Status made;
        const DWORD error = statusOfHandle(handle, &made);
        if (error != 0) {
            throwSystemError(error, target);
        }
        basic.FileAttributes = made.attributes & ~FILE_ATTRIBUTE_HIDDEN;
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
    }
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        throwSystemError(::GetLastError(), target);
    }
}

bool FileIoPrivate::moveIntoPlace(const FolderState& folder, int fd, const NativePath&, const NativePath& name,
                                  bool replace, const QString& target)
{
    // The open file itself takes the name: no other program can have put
    // another file in its place, and nothing is looked up but the name.
    // Until then the old file keeps its name: the rename is one step.
    const HANDLE handle = handleOf(fd);
    DWORD error = 0;
    if (!replace) {
        // A file that appeared since is not replaced.
        error = renameInto(handle, folder, name, false);
    } else {
        error = retryWhileHeld([&] { return renameInto(handle, folder, name, true); });
    }
    closeFd(fd);
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        return false;
    }
    if (error != 0) {
        throwSystemError(error, target);
    }
    return true;
}

void FileIoPrivate::flushFolder(const FolderState&, const QString&)
{
    // Windows flushes no folder on request; the rename is in the volume's
    // journal.
}

void FileIoPrivate::removeTemporary(const FolderState& folder, const NativePath& temporary)
{
    Held handle;
    openIn(folder, temporary, DELETE, kShareAll, FILE_OPEN,
           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE, &handle);
}

void FileIoPrivate::pinInput(const FolderState& folder, const NativePath& name, Status* status, Held*,
                             const QString& path)
{
    // Reaching a device or a pipe already opens it.
    if (inDeviceNamespace(folder)) {
        *status = Status();
        return;
    }
    Held handle;
    DWORD error = openIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &handle);
    if (error == 0) {
        error = statusOfHandle(handleOf(handle), status);
    }
    if (error != 0) {
        throwSystemError(error, path);
    }
}

int FileIoPrivate::openPinned(const FolderState& folder, const NativePath& name, const Held&, const QString& path)
{
    // Others may still read the file, but not change it while it is read.
    // Windows cannot open a file again from a handle that only looked at it
    // (wine lacks ReOpenFile for it); the shared flow compares what this open
    // reaches with the file looked at.
    Held handle;
    const DWORD error = openIn(folder, name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_SEQUENTIAL_ONLY, &handle);
    if (error != 0) {
        throwSystemError(error, path);
    }
    const int fd = toDescriptor(&handle, _O_RDONLY);
    if (fd < 0) {
        throwFileError(errno, path);
    }
    return fd;
}

bool FileIoPrivate::statusOf(int fd, Status* status)
{
    const DWORD error = statusOfHandle(handleOf(fd), status);
    if (error != 0) {
        errno = errnoOf(error);
        return false;
    }
    return true;
}

qint64 FileIoPrivate::readSome(int fd, char* buffer, std::size_t size)
{
    return ::_read(fd, buffer, static_cast<unsigned>(qMin(size, kMaxIo)));
}

qint64 FileIoPrivate::writeSome(int fd, const char* data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(qMin(size, kMaxIo)));
}

int FileIoPrivate::closeFd(int fd)
{
    return ::_close(fd);
}

void FileIoPrivate::startWriteback(int, qint64, qint64)
{}

std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(path.toStdWString());
}

QString fromFsPath(const std::filesystem::path& path)
{
    return QString::fromStdWString(path.native());
}

int createFolder(const QString& path)
{
    if (isDeviceName(path)) {
        return EINVAL;
    }
    return ::CreateDirectoryW(wide(extendedPath(path)), nullptr) ? 0 : errnoOf(::GetLastError());
}

qint64 statFileSize(const QString& path)
{
    if (isDeviceName(path)) {
        throw QovError(MsgNotRegularFile);
    }
    Status status;
    bool exists = false;
    const DWORD error = statusOfPath(extendedPath(path), &status, &exists);
    if (error != 0 || !exists) {
        throwSystemError(error != 0 ? error : ERROR_FILE_NOT_FOUND, path);
    }
    return status.size;
}
