// The file layer on Windows (see fileio.h). Every call gets the extended form
// of its path (\\?\C:\..., \\?\UNC\server\share\...): no length limit of 260
// characters, and no DOS device name ("nul", "com1") in a folder of files.
// Failures name the path as the caller gave it, in the C library's wording.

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

// A handle its holder closes.
class Handle
{
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    ~Handle()
    {
        if (valid()) {
            ::CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    HANDLE release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE m_handle;
};

// What a name leads to: its attributes, its reparse tag (a link's kind) and
// which file it is (volume and file index).
struct Entry
{
    bool exists = false;
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    quint64 volume = 0;
    quint64 index = 0;
    quint64 size = 0;
};

// Looks at what the extended path `path` names, opened for its attributes
// only: that neither writes nor conflicts with another program's sharing, and
// a folder is looked at too. `follow` false looks at a link itself. Returns 0
// (also when nothing has the name: `exists` false) or the system's error.
DWORD lookAt(const QString& path, bool follow, Entry* entry)
{
    *entry = Entry();
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const Handle handle(::CreateFileW(wide(path), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      flags, nullptr));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        return ::GetLastError();
    }
    entry->exists = true;
    entry->attributes = info.dwFileAttributes;
    entry->volume = info.dwVolumeSerialNumber;
    entry->index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    entry->size = (quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag;
        if (::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
            entry->reparseTag = tag.ReparseTag;
        }
    }
    return 0;
}

// Symbolic links and junctions; other reparse points (files kept in the
// cloud, deduplicated files) are files like any other.
bool isLink(const Entry& entry)
{
    return (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(entry.reparseTag);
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

// A new file with a random name of ours in the extended folder `folder`,
// created exclusively; its path goes to `path`. -1 with errno set when none
// can be made.
int createTemporary(const QString& folder, QString* path)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = folder + QLatin1Char('\\') + temporaryName();
        const HANDLE handle = ::CreateFileW(wide(*path), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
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

// The status of the output's name: what it is, and whether this user may
// replace it. Truncating an existing file in place needs the right to write
// it; the replace does not, so that right is tested first: the read-only
// attribute, and the file's access list by an open for writing, which
// neither truncates nor writes.
void checkReplaceable(const QString& path, const Entry& entry, const QString& target)
{
    if (isLink(entry)) {
        throw QovError(MsgOutputIsLink);
    }
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        throwFileError(EISDIR, target);
    }
    if (entry.attributes & FILE_ATTRIBUTE_DEVICE) {
        throw QovError(MsgOutputNotRegularFile);
    }
    if (entry.attributes & FILE_ATTRIBUTE_READONLY) {
        throwFileError(EACCES, target);
    }
    const Handle handle(::CreateFileW(wide(path), FILE_WRITE_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        throwSystemError(::GetLastError(), target);
    }
}

// Gives the file of `fd` the attributes it keeps of `attributes`.
void setKeptAttributes(int fd, DWORD attributes, const QString& target)
{
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
        throwSystemError(::GetLastError(), target);
    }
}

} // namespace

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
    Entry entry;
    const DWORD error = lookAt(extendedPath(path), true, &entry);
    if (error != 0 || !entry.exists) {
        throwSystemError(error != 0 ? error : ERROR_FILE_NOT_FOUND, path);
    }
    return static_cast<qint64>(entry.size);
}

bool isSameFile(const QString& a, const QString& b)
{
    if (isDeviceName(a) || isDeviceName(b)) {
        return false;
    }
    Entry first;
    Entry second;
    return lookAt(extendedPath(a), true, &first) == 0 && first.exists && lookAt(extendedPath(b), true, &second) == 0 &&
           second.exists && first.volume == second.volume && first.index == second.index;
}

InputFile::InputFile(const QString& path) : m_path(path)
{
    // Opening is already acting: it connects to a pipe and may act on a
    // device. So the name's status decides first.
    if (isDeviceName(path)) {
        throw QovError(MsgNotRegularFile);
    }
    const QString extended = extendedPath(path);
    WIN32_FILE_ATTRIBUTE_DATA named;
    if (!::GetFileAttributesExW(wide(extended), GetFileExInfoStandard, &named)) {
        throwSystemError(::GetLastError(), path);
    }
    if (named.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throwFileError(EISDIR, path);
    }
    if (named.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        throw QovError(MsgNotRegularFile);
    }
    // Others may still read the file, but not change it while it is read.
    Handle handle(::CreateFileW(wide(extended), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) {
        throwSystemError(::GetLastError(), path);
    }
    // A link may lead elsewhere than its name's status shows.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
        throw QovError(MsgNotRegularFile);
    }
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        throwSystemError(::GetLastError(), path);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throwFileError(EISDIR, path);
    }
    m_fd = toDescriptor(handle.release(), _O_RDONLY);
    if (m_fd < 0) {
        throwFileError(errno, path);
    }
}

SafeOutputFile::SafeOutputFile(const QString& target) : m_target(target)
{
    if (isDeviceName(target)) {
        throw QovError(MsgOutputNotRegularFile);
    }
    m_destination = extendedPath(target);
    Entry entry;
    const DWORD error = lookAt(m_destination, false, &entry);
    if (error != 0) {
        throwSystemError(error, target);
    }
    m_exists = entry.exists;
    if (m_exists) {
        checkReplaceable(m_destination, entry, target);
        m_device = entry.volume;
        m_inode = entry.index;
    }
    // In the folder of the file it replaces, so that the replace stays on one
    // volume, and the new file gets the access list a file created there gets.
    m_fd = createTemporary(m_destination.left(m_destination.lastIndexOf(QLatin1Char('\\'))), &m_temp);
    if (m_fd < 0) {
        throwFileError(errno, target);
    }
}

SafeOutputFile::~SafeOutputFile()
{
    if (!m_committed) {
        closeDescriptor();
        ::DeleteFileW(wide(m_temp));
    }
}

void SafeOutputFile::commit()
{
    if (::_commit(m_fd) != 0) {
        throwFileError(errno, m_target);
    }
    // The name must still lead to the file it led to at the start.
    Entry now;
    const DWORD error = lookAt(m_destination, false, &now);
    if (error != 0) {
        throwSystemError(error, m_target);
    }
    if (now.exists != m_exists || now.volume != m_device || now.index != m_inode) {
        throw QovError(MsgOutputReplaced);
    }
    if (m_exists) {
        setKeptAttributes(m_fd, now.attributes, m_target);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (closeFd(fd) != 0) {
        throwFileError(errno, m_target);
    }
    if (!m_exists) {
        // A file that appeared since is not replaced.
        if (!::MoveFileExW(wide(m_temp), wide(m_destination), MOVEFILE_WRITE_THROUGH)) {
            const DWORD moveError = ::GetLastError();
            if (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS) {
                throw QovError(MsgOutputReplaced);
            }
            throwSystemError(moveError, m_target);
        }
        m_committed = true;
        return;
    }
    // Unlike a rename, the replace keeps the replaced file's access list,
    // owner, creation time and streams, as truncating it would.
    if (!::ReplaceFileW(wide(m_destination), wide(m_temp), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr)) {
        const DWORD replaceError = ::GetLastError();
        if (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            // The old file is gone and ours kept its temporary name: it is
            // the only copy left, so it goes to the name or stays.
            if (::MoveFileExW(wide(m_temp), wide(m_destination), MOVEFILE_WRITE_THROUGH)) {
                m_committed = true;
                return;
            }
            m_committed = true;
        }
        throwSystemError(replaceError, m_target);
    }
    m_committed = true;
}
