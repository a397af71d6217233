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

// A folder on a row's way is held not shared for deletion, so that it can be
// neither renamed nor removed while the row runs. Only a holder with an
// access that sharing weighs (passing through, here) keeps others from what
// it does not share; its security is read for the rules of shared folders.
constexpr ACCESS_MASK kFolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ULONG kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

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

// The errno value of a Win32 error, 0 for none.
int errorOf(DWORD error)
{
    return error == 0 ? 0 : errnoOf(error);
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

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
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

// linkTarget()'s answer for a link that we cannot follow from a folder we
// hold: one that only its own file system follows, or one relative to its
// volume's root.
constexpr DWORD kUnfollowable = ERROR_CANT_RESOLVE_FILENAME;

// The target of the symbolic link or junction open as `handle`, in the
// extended form where it is absolute; 0, or the system's error
// (ERROR_NOT_A_REPARSE_POINT where it is no link after all).
DWORD linkTarget(HANDLE handle, QString* target)
{
    // The layouts of REPARSE_DATA_BUFFER, which MinGW's headers lack.
    struct ReparseHeader
    {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset;
        WORD substituteLength;
        WORD printOffset;
        WORD printLength;
    };
    constexpr DWORD kSymlinkRelative = 0x1;
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    if (!::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &size, nullptr)) {
        return ::GetLastError();
    }
    ReparseHeader header;
    if (size < sizeof header) {
        return kUnfollowable;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    std::size_t names = sizeof header; // a junction's names follow its header
    bool relative = false;
    if (header.tag == IO_REPARSE_TAG_SYMLINK) {
        DWORD flags = 0;
        std::memcpy(&flags, buffer.data() + sizeof header, sizeof flags);
        relative = (flags & kSymlinkRelative) != 0;
        names += sizeof flags;
    } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        return kUnfollowable;
    }
    if (header.substituteLength == 0 || names + header.substituteOffset + header.substituteLength > size) {
        return kUnfollowable;
    }
    QString text(header.substituteLength / static_cast<int>(sizeof(wchar_t)), Qt::Uninitialized);
    std::memcpy(text.data(), buffer.data() + names + header.substituteOffset, header.substituteLength);
    if (relative) {
        *target = text;
        return isSeparator(text.at(0)) ? kUnfollowable : 0;
    }
    // The system's own form of an absolute name, \??\C:\..., is the extended
    // form here.
    if (!text.startsWith(QLatin1String("\\??\\"))) {
        return kUnfollowable;
    }
    *target = QStringLiteral("\\\\?\\") + text.mid(4);
    return 0;
}

// The status of an open handle; 0, or the system's error. Wine shows a
// folder on which another Unix file system is mounted as a junction that it
// cannot read back: the system passes through it as through a folder, and so
// it is one here.
DWORD statusOfHandle(HANDLE handle, Status* status)
{
    *status = Status();
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        status->kind = Kind::Other;
        status->identified = false;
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
    QString target;
    if (isLink(info.dwFileAttributes, reparseTag) && linkTarget(handle, &target) != ERROR_NOT_A_REPARSE_POINT) {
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
    status->links = info.nNumberOfLinks;
    status->readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status->encrypted = (info.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    status->attributes = info.dwFileAttributes;
    status->created = (quint64(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
    return 0;
}

// A descriptor of the C runtime that owns `handle` from now on; -1 with errno
// set when none can be had, the handle then staying with its holder.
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

// The owner of the open file or folder `handle`; empty where the system
// tells none. 0, or the system's error.
DWORD ownerSid(HANDLE handle, QByteArray* sid)
{
    PSID owner = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = securityOf(handle, OWNER_SECURITY_INFORMATION, &owner, nullptr, &descriptor);
    *sid = error == ERROR_SUCCESS && owner ? sidBytes(owner) : QByteArray();
    return error;
}

// Who owns the open entry `handle` of `folder`; 0, or the system's error.
DWORD ownerOf(HANDLE handle, const FolderState& folder, Owner* owner)
{
    *owner = Owner();
    QByteArray sid;
    QByteArray folderSid;
    DWORD error = ownerSid(handle, &sid);
    if (error == ERROR_SUCCESS) {
        error = ownerSid(handleOf(folder.handle), &folderSid);
    }
    if (error != ERROR_SUCCESS || sid.isEmpty()) {
        return error; // without owners, the file system has no rule to apply
    }
    const PSID raw = sid.data();
    owner->known = true;
    owner->us = sameSid(raw, ourSid());
    owner->privileged = isPrivileged(raw);
    owner->folderOwner = sameSid(raw, folderSid);
    return 0;
}

// The access list of the open file `handle` as the system gives it, to be
// given to another file as it is; empty where the volume keeps none (FAT).
// 0, or the system's error.
DWORD accessListOf(HANDLE handle, QByteArray* descriptor)
{
    descriptor->clear();
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return ::GetLastError();
    }
    if (!(flags & FILE_PERSISTENT_ACLS)) {
        return 0;
    }
    DWORD size = 0;
    ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    descriptor->resize(static_cast<int>(size));
    if (!size || !::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor->data(), size, &size)) {
        return ::GetLastError();
    }
    return 0;
}

// Gives the open file `handle` an access list that accessListOf() read, as
// it stands: its entries, and whether it takes those its folder passes on.
bool giveAccessList(HANDLE handle, const QByteArray& list)
{
    auto* descriptor = const_cast<char*>(list.constData());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
        return false;
    }
    const SECURITY_INFORMATION inheritance =
        (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    return ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION | inheritance, descriptor);
}

// Gives the open file `handle` an access list that lets in our user alone
// and takes nothing from its folder. 0, or the system's error.
DWORD makePrivate(HANDLE handle)
{
    const QByteArray& us = ourSid();
    if (us.isEmpty()) {
        return ERROR_NO_SUCH_USER;
    }
    auto* sid = const_cast<char*>(us.constData());
    std::vector<char> list(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<std::size_t>(us.size()));
    auto* acl = reinterpret_cast<ACL*>(list.data());
    SECURITY_DESCRIPTOR descriptor;
    const bool made =
        ::InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION) &&
        ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
        ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
        ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
        ::SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &descriptor);
    return made ? 0 : ::GetLastError();
}

// Whether the access list of the open file `handle` lets this process write
// its data; false also where that cannot be told.
bool accessListLetsUsWrite(HANDLE handle)
{
    constexpr SECURITY_INFORMATION kWhat =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    ::GetKernelObjectSecurity(handle, kWhat, nullptr, 0, &size);
    std::vector<char> descriptor(size);
    if (!size || !::GetKernelObjectSecurity(handle, kWhat, descriptor.data(), size, &size)) {
        return false;
    }
    // AccessCheck weighs a token of impersonation: ours, copied.
    HANDLE process = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) {
        return false;
    }
    HANDLE token = nullptr;
    const bool copied = ::DuplicateToken(process, SecurityIdentification, &token);
    ::CloseHandle(process);
    if (!copied) {
        return false;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    const bool checked = ::AccessCheck(descriptor.data(), token, FILE_WRITE_DATA, &mapping, &privileges,
                                       &privilegesSize, &granted, &allowed);
    ::CloseHandle(token);
    return checked && allowed;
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

const bool FileIoPrivate::kCarryOverBeforeMove = true;

void FileIoPrivate::closeHandle(NativeHandle handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

NativePath FileIoPrivate::nativePath(const QString& path)
{
    return isDeviceName(path) ? QDir::toNativeSeparators(path) : extendedPath(path);
}

NativePath FileIoPrivate::nativeName(const QString& name)
{
    return name;
}

QString FileIoPrivate::nameText(const NativePath& name)
{
    return name;
}

PathParts FileIoPrivate::splitPath(const NativePath& path)
{
    if (isDeviceName(path)) {
        return {kDeviceFolder, path.mid(kDeviceFolder.size())};
    }
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return {path.left(slash), path.mid(slash + 1)};
}

bool FileIoPrivate::isAbsolute(const NativePath& path)
{
    // The extended and device forms that nativePath() and readLink() give.
    return path.startsWith(QLatin1String("\\\\"));
}

NativePath FileIoPrivate::takeFirstName(NativePath* path)
{
    int start = 0;
    while (start < path->size() && isSeparator(path->at(start))) {
        ++start;
    }
    int end = start;
    while (end < path->size() && !isSeparator(path->at(end))) {
        ++end;
    }
    const NativePath name = path->mid(start, end - start);
    while (end < path->size() && isSeparator(path->at(end))) {
        ++end;
    }
    *path = path->mid(end);
    return name;
}

NativePath FileIoPrivate::joinedNames(const NativePath& first, const NativePath& rest)
{
    return rest.isEmpty() ? first : first + QLatin1Char('\\') + rest;
}

int FileIoPrivate::openStart(const NativePath& path, std::shared_ptr<FolderState>* start, NativePath* rest)
{
    auto state = std::make_shared<FolderState>();
    if (isDeviceName(path)) {
        // Reaching a device already opens it: nothing below is walked.
        state->devices = true;
        *rest = path.mid(kDeviceFolder.size());
        *start = std::move(state);
        return 0;
    }
    // The root: \\?\C:\, \\?\UNC\server\share\ or \\?\Volume{...}\.
    const bool unc = path.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive);
    int end = unc ? 8 : 4;
    for (int names = unc ? 2 : 1; names > 0; --names) {
        while (end < path.size() && !isSeparator(path.at(end))) {
            ++end;
        }
        if (names > 1 && end < path.size()) {
            ++end; // the separator between the server and the share
        }
    }
    const QString root = path.left(end) + QLatin1Char('\\');
    while (end < path.size() && isSeparator(path.at(end))) {
        ++end;
    }
    *rest = path.mid(end);
    state->handle.reset(reinterpret_cast<NativeHandle>(::CreateFileW(
        wide(root), kFolderAccess, kFolderSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!state->handle.valid()) {
        return errnoOf(::GetLastError());
    }
    Status status;
    const DWORD error = statusOfHandle(handleOf(state->handle), &status);
    if (error != 0) {
        return errnoOf(error);
    }
    if (status.kind != Kind::Folder) {
        return ENOTDIR;
    }
    state->id = status.id;
    *start = std::move(state);
    return 0;
}

int FileIoPrivate::lookAt(const FolderState& folder, const NativePath& name, Status* status, Held* held)
{
    if (folder.devices) {
        *status = Status();
        status->identified = false;
        return 0;
    }
    // A file is not held, which would keep a file that another program
    // deletes meanwhile under its name until we let it go: the names a row
    // needs are looked at again where their answer matters. A link is, so
    // that the link read is the one judged.
    Held handle;
    DWORD error = openIn(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                         FILE_OPEN_REPARSE_POINT, &handle);
    if (error == 0) {
        error = statusOfHandle(handleOf(handle), status);
    }
    if (error == 0) {
        error = ownerOf(handleOf(handle), folder, &status->owner);
    }
    if (error == 0 && status->kind == Kind::Regular) {
        status->accessListError = errorOf(accessListOf(handleOf(handle), &status->accessList));
    }
    if (error == 0 && held && status->kind == Kind::Link) {
        held->reset(handle.release());
    }
    return errorOf(error);
}

int FileIoPrivate::enterFolder(const FolderState& folder, const NativePath& name, const Status& looked, Held*,
                               std::shared_ptr<FolderState>* entered)
{
    auto state = std::make_shared<FolderState>();
    DWORD error = openIn(folder, name, kFolderAccess, kFolderSharing, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &state->handle);
    Status status;
    if (error == 0) {
        error = statusOfHandle(handleOf(state->handle), &status);
    }
    if (error != 0) {
        return errnoOf(error);
    }
    if (status.id != looked.id || status.kind != Kind::Folder) {
        return kNameTakenMeanwhile; // another took the name since it was looked at
    }
    state->id = status.id;
    *entered = std::move(state);
    return 0;
}

int FileIoPrivate::enterParent(const std::shared_ptr<const FolderState>& folder,
                               std::shared_ptr<const FolderState>* parent)
{
    *parent = folder; // walks start at a root here
    return 0;
}

int FileIoPrivate::readLink(const Held& held, NativePath* target)
{
    const DWORD error = linkTarget(handleOf(held), target);
    return error == kUnfollowable ? EINVAL : errorOf(error);
}

int FileIoPrivate::folderMode(const FolderState& folder, FolderMode* mode)
{
    // Windows has no sticky folders: a name that we may not replace is
    // refused by mayReplace().
    *mode = FolderMode();
    if (folder.devices) {
        return 0;
    }
    PSID owner = nullptr;
    PACL accessList = nullptr;
    SecurityDescriptor descriptor;
    const DWORD error = securityOf(handleOf(folder.handle), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &owner, &accessList, &descriptor);
    if (error != ERROR_SUCCESS) {
        return errnoOf(error);
    }
    mode->othersMayWrite = othersMayAdd(accessList, owner);
    mode->ours = owner && sameSid(owner, ourSid());
    return 0;
}

bool FileIoPrivate::followsLinksAtOutput()
{
    return false;
}

bool FileIoPrivate::mayIgnoreStickyFolders()
{
    return false; // there are none
}

int FileIoPrivate::mayWrite(const FolderState& folder, const NativePath& name, const Held&, const Status&)
{
    // The right to write, by an open for writing that neither truncates nor
    // writes: the file system itself judges, on a network share its server,
    // where our token's view of a foreign access list may be wrong. Another
    // program that holds the file sharing its deletion but not writing does
    // not stop the move, but does stop that open: then the access list is
    // weighed against our token instead, through a handle that conflicts
    // with nobody.
    Held handle;
    DWORD error = openIn(folder, name, FILE_WRITE_DATA, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &handle);
    if (error == ERROR_SHARING_VIOLATION) {
        Held look;
        if (openIn(folder, name, READ_CONTROL, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &look) == 0 &&
            accessListLetsUsWrite(handleOf(look))) {
            error = 0;
        }
    }
    return errorOf(error);
}

int FileIoPrivate::mayReplace(const FolderState& folder, const NativePath& name)
{
    // Opened for deletion, as the move will: refused where another program
    // holds the file open without sharing its deletion, and where this user
    // may not delete it.
    Held handle;
    const DWORD error =
        openIn(folder, name, DELETE, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE, &handle);
    return error == ERROR_SHARING_VIOLATION ? EBUSY : errorOf(error);
}

int FileIoPrivate::createUnnamed(const FolderState&, int*)
{
    return EOPNOTSUPP; // every file has a name here
}

int FileIoPrivate::createNamed(const FolderState& folder, const NativePath& name, int* fd, QByteArray* made)
{
    // Hidden until it takes the output's name; shared with nobody, so that no
    // other program opens it before it is in place. The rights are those
    // that give it what it carries over and move it.
    Held handle;
    DWORD error = openIn(folder, name, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES, 0,
                         FILE_CREATE, FILE_NON_DIRECTORY_FILE, &handle, FILE_ATTRIBUTE_HIDDEN);
    if (error != 0) {
        return errnoOf(error);
    }
    // The list the folder passes on may let others read it, which a leftover
    // of a kill would keep: it gets a private one before any data, and
    // `made` keeps the other for a new output.
    error = accessListOf(handleOf(handle), made);
    if (error == 0 && !made->isEmpty()) {
        error = makePrivate(handleOf(handle));
    }
    *fd = error == 0 ? toDescriptor(&handle, _O_WRONLY) : -1;
    if (*fd < 0) {
        // Still ours to remove, through the handle that made it.
        FILE_DISPOSITION_INFO gone = {TRUE};
        ::SetFileInformationByHandle(handleOf(handle), FileDispositionInfo, &gone, sizeof gone);
        return error != 0 ? errnoOf(error) : EMFILE;
    }
    return 0;
}

int FileIoPrivate::nameUnnamed(int, const FolderState&, const NativePath&)
{
    return EOPNOTSUPP;
}

int FileIoPrivate::moveTemporary(int fd, const FolderState& folder, const NativePath&, const NativePath& name,
                                 bool replace)
{
    // The open file itself takes the name: no other program can have put
    // another file in its place, and nothing is looked up but the name.
    // Until then the old file keeps its name: the rename is one step.
    const DWORD error = renameInto(handleOf(fd), folder, name, replace);
    if (replace &&
        (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION)) {
        // mayReplace() found it ours to delete: a program holds it.
        return EBUSY;
    }
    return errorOf(error);
}

// Names are renamed, linked and removed only for a file without a name
// (nameUnnamed()) or after a second name (linkName()), neither of which
// Windows ever needs: its files have names, and its renames keep a name.
int FileIoPrivate::renameName(const FolderState&, const NativePath&, const NativePath&)
{
    return ENOSYS;
}

int FileIoPrivate::linkName(const FolderState&, const NativePath&, const NativePath&)
{
    return ENOSYS;
}

int FileIoPrivate::removeName(const FolderState&, const NativePath&)
{
    return ENOSYS;
}

int FileIoPrivate::removeTemporary(int fd, const FolderState&, const NativePath&)
{
    // Through our own handle, which shares the file with nobody: gone when
    // it is closed.
    FILE_DISPOSITION_INFO gone = {TRUE};
    return ::SetFileInformationByHandle(handleOf(fd), FileDispositionInfo, &gone, sizeof gone)
               ? 0
               : errnoOf(::GetLastError());
}

bool FileIoPrivate::notOffered(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP;
}

int FileIoPrivate::flushFile(int fd)
{
    return ::_commit(fd) == 0 ? 0 : errno;
}

int FileIoPrivate::carryOver(int fd, const FolderState&, const Status* replaced, const QByteArray& made)
{
    const HANDLE handle = handleOf(fd);
    FILE_BASIC_INFO basic = {};
    if (replaced) {
        // The replaced file's access list as it is, or no replace at all: a
        // list the folder gives would let others read what the old one kept
        // from them.
        if (replaced->accessListError != 0) {
            return replaced->accessListError;
        }
        if (!replaced->accessList.isEmpty() && !giveAccessList(handle, replaced->accessList)) {
            return errnoOf(::GetLastError());
        }
        basic.CreationTime.QuadPart = static_cast<LONGLONG>(replaced->created);
        basic.FileAttributes = (replaced->attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    } else {
        // What creating the file gave it: the access list it has not had
        // while written, and its attributes but for our hidden one.
        if (!made.isEmpty() && !giveAccessList(handle, made)) {
            return errnoOf(::GetLastError());
        }
        Status made;
        const DWORD error = statusOfHandle(handle, &made);
        if (error != 0) {
            return errnoOf(error);
        }
        basic.FileAttributes = made.attributes & ~FILE_ATTRIBUTE_HIDDEN;
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
    }
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? 0 : errnoOf(::GetLastError());
}

int FileIoPrivate::flushFolder(const FolderState&)
{
    // Windows flushes no folder on request; the rename is in the volume's
    // journal.
    return 0;
}

int FileIoPrivate::openPinned(const FolderState& folder, const NativePath& name, const Held&, int* fd)
{
    // Others may still read the file, but not change it while it is read.
    // Windows cannot open a file again from a handle that only looked at it
    // (wine lacks ReOpenFile for it); the shared flow compares what this open
    // reaches with the file looked at.
    Held handle;
    const DWORD error = openIn(folder, name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                               FILE_SEQUENTIAL_ONLY | FILE_OPEN_REPARSE_POINT, &handle);
    if (error != 0) {
        return errnoOf(error);
    }
    *fd = toDescriptor(&handle, _O_RDONLY);
    return *fd < 0 ? errno : 0;
}

int FileIoPrivate::statusOf(int fd, Status* status)
{
    return errorOf(statusOfHandle(handleOf(fd), status));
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
