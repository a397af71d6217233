// The file layer's operations on Windows (see fileio_p.h). Every call gets the
// extended form of its path (\\?\C:\..., \\?\UNC\server\share\...): no length
// limit of 260 characters, and no DOS device name ("nul", "com1") in a folder
// of files. Failures name the path as the caller gave it, in the C library's
// wording. A folder is held for its row, but the names below it are still
// reached by its path.

#include "fileio.h"

#include "fileio_p.h"
#include "fileio_win_p.h"
#include "qoverror.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <io.h>

using namespace FileIoPrivate;
using namespace FileIoWindows;

namespace {

// _read and _write take an unsigned int count.
constexpr std::size_t kMaxIo = 1u << 30;

// Attributes an output takes over from the file it replaces, as a file
// truncated in place keeps them. The archive attribute is set as a write sets
// it, so that a backup sees the new content.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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

// The folder part that splitPath() gives a name in the device namespace: no
// folder of files, and nothing below it is opened.
const QString kDeviceFolder = QStringLiteral("\\\\.\\");

QString childPath(const FolderState& folder, const NativePath& name)
{
    return folder.path + QLatin1Char('\\') + name;
}

// Symbolic links and junctions; other reparse points (files kept in the
// cloud, deduplicated files) are files like any other.
bool isLink(DWORD attributes, DWORD reparseTag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag);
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
    return 0;
}

// Looks at what the extended path `path` names, opened for its attributes
// only: that neither writes nor conflicts with another program's sharing, and
// a folder is looked at too. `follow` false looks at a link itself. Returns 0
// (also when nothing has the name: `exists` false) or the system's error.
DWORD statusOfPath(const QString& path, bool follow, Status* status, bool* exists)
{
    *exists = false;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const Held handle(reinterpret_cast<NativeHandle>(
        ::CreateFileW(wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, flags, nullptr)));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    const DWORD error = statusOfHandle(handleOf(handle), status);
    *exists = error == 0;
    return error;
}

// A descriptor of the C runtime that owns `handle` from now on; -1 with errno
// set, and the handle closed, when none can be had.
int toDescriptor(HANDLE handle, int flags)
{
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

} // namespace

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
    state->handle.reset(reinterpret_cast<NativeHandle>(
        ::CreateFileW(wide(openable), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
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
    if (folder.path == kDeviceFolder) {
        *status = Status();
        return true;
    }
    // The file is not held: the name is looked at again right before the
    // move, and the replace itself fails on a file that is gone.
    bool exists = false;
    const DWORD error = statusOfPath(childPath(folder, name), false, status, &exists);
    if (error != 0) {
        throwSystemError(error, target);
    }
    return exists;
}

bool FileIoPrivate::followsLinks()
{
    return false;
}

NativePath FileIoPrivate::readLink(const FolderState&, const NativePath&, const Held&, const QString& target)
{
    throwFileError(EINVAL, target); // links at an output's name are refused here (followsLinks)
}

FolderMode FileIoPrivate::folderMode(const FolderState&, const QString&)
{
    return FolderMode();
}

void FileIoPrivate::checkWritable(const FolderState& folder, const NativePath& name, const Status& status,
                                  const QString& target)
{
    // The read-only attribute, and the file's access list by an open for
    // writing, which neither truncates nor writes: _waccess reads only the
    // attribute.
    if (status.attributes & FILE_ATTRIBUTE_READONLY) {
        throwFileError(EACCES, target);
    }
    const Held handle(reinterpret_cast<NativeHandle>(::CreateFileW(
        wide(childPath(folder, name)), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!handle.valid()) {
        throwSystemError(::GetLastError(), target);
    }
}

void FileIoPrivate::checkReplaceable(const FolderState&, const NativePath&, const Status&, const QString&)
{}

int FileIoPrivate::createTemporary(const FolderState& folder, NativePath* name)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *name = temporaryName();
        const HANDLE handle =
            ::CreateFileW(wide(childPath(folder, *name)), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return toDescriptor(handle, _O_WRONLY);
        }
        const DWORD error = ::GetLastError();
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
    // A new output gets what a file created in its folder gets; the replace
    // carries the access list and owner over itself.
    if (!replaced) {
        return;
    }
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (replaced->attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        throwSystemError(::GetLastError(), target);
    }
}

bool FileIoPrivate::moveIntoPlace(const FolderState& folder, int fd, const NativePath& temporary,
                                  const NativePath& name, Replace how, bool* keepTemporary, const QString& target)
{
    if (closeFd(fd) != 0) {
        throwFileError(errno, target);
    }
    const QString from = childPath(folder, temporary);
    const QString to = childPath(folder, name);
    if (how == Replace::None) {
        // A file that appeared since is not replaced.
        if (!::MoveFileExW(wide(from), wide(to), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                return false;
            }
            throwSystemError(error, target);
        }
        return true;
    }
    if (how == Replace::Plain) {
        if (!::MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            throwSystemError(::GetLastError(), target);
        }
        return true;
    }
    // Unlike a rename, the replace keeps the replaced file's access list,
    // owner, creation time and streams, as truncating it would.
    if (!::ReplaceFileW(wide(to), wide(from), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            // The old file is gone and ours kept its temporary name: it is
            // the only copy left, so it goes to the name or stays.
            if (::MoveFileExW(wide(from), wide(to), MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            *keepTemporary = true;
        }
        throwSystemError(error, target);
    }
    return true;
}

void FileIoPrivate::flushFolder(const FolderState&, const QString&)
{
    // The moves above are written through.
}

void FileIoPrivate::removeTemporary(const FolderState& folder, const NativePath& temporary)
{
    ::DeleteFileW(wide(childPath(folder, temporary)));
}

void FileIoPrivate::pinInput(const FolderState& folder, const NativePath& name, Status* status, Held*,
                             const QString& path)
{
    // Reaching a device or a pipe already opens it.
    if (folder.path == kDeviceFolder) {
        *status = Status();
        return;
    }
    bool exists = false;
    const DWORD error = statusOfPath(childPath(folder, name), true, status, &exists);
    if (error != 0 || !exists) {
        throwSystemError(error != 0 ? error : ERROR_FILE_NOT_FOUND, path);
    }
}

int FileIoPrivate::openPinned(const FolderState& folder, const NativePath& name, const Held&, const QString& path)
{
    // Others may still read the file, but not change it while it is read.
    const HANDLE handle = ::CreateFileW(wide(childPath(folder, name)), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throwSystemError(::GetLastError(), path);
    }
    const int fd = toDescriptor(handle, _O_RDONLY);
    if (fd < 0) {
        throwFileError(errno, path);
    }
    return fd;
}

bool FileIoPrivate::statusOf(int fd, Status* status)
{
    const DWORD error = statusOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), status);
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
    const DWORD error = statusOfPath(extendedPath(path), true, &status, &exists);
    if (error != 0 || !exists) {
        throwSystemError(error != 0 ? error : ERROR_FILE_NOT_FOUND, path);
    }
    return status.size;
}
