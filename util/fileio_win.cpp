// The file layer on Windows (see fileio.h).

#include "fileio.h"

#include "fileio_p.h"
#include "qoverror.h"

#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using namespace FileIoPrivate;

namespace {

// Links followed to reach an output before giving up, as Linux does.
constexpr int kMaxLinks = 40;

// Windows keeps access rights in the list the folder passes on, not in a mode.
int openDescriptor(const QString& path, int flags, int = 0666)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
// _read and _write take an unsigned int count.
constexpr std::size_t kMaxIo = 1u << 30;
int syncDescriptor(int fd)
{
    return ::_commit(fd);
}
using FileStatus = struct _stat64;
int statPath(const QString& path, FileStatus* st)
{
    return ::_wstat64(reinterpret_cast<const wchar_t*>(path.utf16()), st);
}
int statDescriptor(int fd, FileStatus* st)
{
    return ::_fstat64(fd, st);
}
bool isRegular(const FileStatus& st)
{
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool isFolder(const FileStatus& st)
{
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
// Opening a pipe's name fails at once on Windows when no instance is free.
constexpr int kOpenNoBlock = 0;
int clearNoBlock(int)
{
    return 0;
}
// _stat64 has no file index, and its st_dev is the drive for a path but 0 for
// a descriptor; telling two files apart would take opening the name once
// more, the very thing to avoid. The open of a file swapped in meanwhile is
// still refused when it is no regular file.
bool sameFile(const FileStatus&, const FileStatus&)
{
    return true;
}

// Closes `fd` and throws the errno wording of `error` for `path`.
[[noreturn]] void closeAndThrow(int fd, int error, const QString& path)
{
    closeFd(fd);
    throwFileError(error, path);
}

// A new file with a random name of ours in `folder`, created exclusively;
// its path goes to `path`. -1 with errno set when none can be made.
int createTemporary(const QString& folder, QString* path)
{
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        *path = folder + QLatin1Char('/') + temporaryName();
        fd = openDescriptor(*path, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    return fd;
}

// The file that opening `path` for writing would reach: symbolic links are
// followed, also a chain of them, a relative one from its link's own folder.
// A link whose target is missing leads to that target, which opening would
// create. Where a link cannot be read the path is taken as it stands, and
// opening or creating shows the failure.
QString followLinks(const QString& path)
{
    namespace fs = std::filesystem;
    fs::path current = toFsPath(path);
    for (int links = 0;; ++links) {
        std::error_code code;
        if (!fs::is_symlink(fs::symlink_status(current, code))) {
            return fromFsPath(current);
        }
        if (links == kMaxLinks) {
            throwFileError(ELOOP, path);
        }
        const fs::path next = fs::read_symlink(current, code);
        if (code) {
            throwFileError(code, path);
        }
        current = current.parent_path() / next; // an absolute `next` replaces the whole path
    }
}

// Truncating an existing file in place needs the right to open it for
// writing; the rename that replaces it does not, so that right is tested
// first. The C runtime's access test reads the read-only attribute alone, not
// the file's access list, so the test is an open; it neither truncates nor
// writes.
void checkReplaceable(const QString& destination, const QString& target)
{
    FileStatus st;
    if (statPath(destination, &st) != 0) {
        return; // a new output; a folder that does not let us in shows when the temporary file is made
    }
    // Replacing a pipe or a device node by a file would be no output at all.
    if (!isRegular(st)) {
        refuseKind(isFolder(st), target, MsgOutputNotRegularFile);
    }
    const int fd = openDescriptor(destination, O_WRONLY | kOpenNoBlock);
    if (fd < 0) {
        throwFileError(errno, target);
    }
    closeFd(fd);
}

[[noreturn]] void throwSystemError(DWORD error, const QString& path)
{
    throwFileError(std::error_code(static_cast<int>(error), std::system_category()), path);
}

// Which file `path` names, as its volume and file index; `exists` false when
// there is none. Opened for its attributes only, which neither writes nor
// breaks another program's lock, and without following a link at the name.
// Returns 0 or the system's error code.
DWORD fileIdentity(const QString& path, bool* exists, quint64* volume, quint64* index)
{
    *exists = false;
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info);
    const DWORD error = known ? 0 : ::GetLastError();
    ::CloseHandle(handle);
    if (known) {
        *exists = true;
        *volume = info.dwVolumeSerialNumber;
        *index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return error;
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
    return ::_wmkdir(reinterpret_cast<const wchar_t*>(path.utf16())) == 0 ? 0 : errno;
}

qint64 statFileSize(const QString& path)
{
    FileStatus st;
    if (statPath(path, &st) != 0) {
        throwFileError(errno, path);
    }
    return static_cast<qint64>(st.st_size);
}

bool isSameFile(const QString& a, const QString& b)
{
    std::error_code ignored;
    return std::filesystem::equivalent(toFsPath(a), toFsPath(b), ignored);
}

InputFile::InputFile(const QString& path) : m_path(path)
{
    // Opening is already acting: it releases a writer that waits at a pipe,
    // which then loses what it writes, and opening a device node may act on
    // the device. So the name's status decides first, as opening would see
    // it (through links).
    FileStatus named;
    if (statPath(path, &named) != 0) {
        throwFileError(errno, path);
    }
    if (!isRegular(named)) {
        refuseKind(isFolder(named), path, MsgNotRegularFile);
    }
    // A pipe put in the file's place meanwhile must not hold the open, and
    // with it the batch, for ever.
    const int fd = openDescriptor(path, O_RDONLY | kOpenNoBlock);
    if (fd < 0) {
        throwFileError(errno, path);
    }
    FileStatus st;
    if (statDescriptor(fd, &st) != 0) {
        closeAndThrow(fd, errno, path);
    }
    if (!isRegular(st)) {
        closeFd(fd);
        refuseKind(isFolder(st), path, MsgNotRegularFile);
    }
    if (!sameFile(named, st)) {
        closeFd(fd);
        throw QovError(MsgInputReplaced);
    }
    if (clearNoBlock(fd) != 0) {
        closeAndThrow(fd, errno, path);
    }
    m_fd = fd;
}

SafeOutputFile::SafeOutputFile(const QString& target) : m_target(target)
{
    m_destination = followLinks(target);
    checkReplaceable(m_destination, target);
    const DWORD error = fileIdentity(m_destination, &m_exists, &m_device, &m_inode);
    if (error != 0) {
        throwSystemError(error, target);
    }
    // In the folder of the file it replaces, so that the rename that commits
    // it stays on one file system.
    m_fd = createTemporary(QFileInfo(m_destination).path(), &m_temp);
    if (m_fd < 0) {
        throwFileError(errno, target);
    }
}

SafeOutputFile::~SafeOutputFile()
{
    if (!m_committed) {
        closeDescriptor();
        std::error_code ignored;
        std::filesystem::remove(toFsPath(m_temp), ignored);
    }
}

void SafeOutputFile::commit()
{
    // The data goes to disk while only we may read it: a crash before the
    // rename must not leave plain text readable by others in the folder.
    if (syncDescriptor(m_fd) != 0) {
        throwFileError(errno, m_target);
    }
    bool exists = false;
    quint64 volume = 0;
    quint64 index = 0;
    const DWORD error = fileIdentity(m_destination, &exists, &volume, &index);
    if (error != 0) {
        throwSystemError(error, m_target);
    }
    if (exists != m_exists || volume != m_device || index != m_inode) {
        throw QovError(MsgOutputReplaced);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (closeFd(fd) != 0) {
        throwFileError(errno, m_target);
    }
    // Where there was nothing to replace, a file that appeared since is not
    // replaced either.
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(m_temp.utf16()),
                       reinterpret_cast<const wchar_t*>(m_destination.utf16()),
                       MOVEFILE_WRITE_THROUGH | (m_exists ? MOVEFILE_REPLACE_EXISTING : 0))) {
        const DWORD moveError = ::GetLastError();
        if (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS) {
            throw QovError(MsgOutputReplaced);
        }
        throwSystemError(moveError, m_target);
    }
    m_committed = true; // MoveFileEx wrote the rename through
}
