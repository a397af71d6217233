#include "fileio.h"

#include "qoverror.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef Q_OS_WIN
#include <direct.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

const QString MsgNotRegularFile = QStringLiteral("不是普通文件，无法加密或解密！");
const QString MsgOutputNotRegularFile = QStringLiteral("输出文件名已被一个非普通文件占用，无法覆盖！");
const QString MsgInputReplaced = QStringLiteral("输入文件在打开时被替换，已停止处理！");

namespace {

// Output written since the last start of writeback; see SafeOutputFile::write.
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

// Links followed to reach an output before giving up, as Linux does.
constexpr int kMaxLinks = 40;

#ifdef Q_OS_WIN
// Windows keeps access rights in the list the folder passes on, not in a mode.
int openDescriptor(const QString& path, int flags, int = 0666)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}
// _read and _write take an unsigned int count.
constexpr std::size_t kMaxIo = 1u << 30;
int readSome(int fd, char* buffer, std::size_t size)
{
    return ::_read(fd, buffer, static_cast<unsigned>(qMin(size, kMaxIo)));
}
int writeSome(int fd, const char* data, std::size_t size)
{
    return ::_write(fd, data, static_cast<unsigned>(qMin(size, kMaxIo)));
}
int syncDescriptor(int fd)
{
    return ::_commit(fd);
}
void startWriteback(int, qint64, qint64)
{}
int closeFd(int fd)
{
    return ::_close(fd);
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
#else
// `mode` (less the umask) is that of a file the call creates.
int openDescriptor(const QString& path, int flags, int mode = 0666)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
}
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    return ::read(fd, buffer, size);
}
ssize_t writeSome(int fd, const char* data, std::size_t size)
{
    return ::write(fd, data, size);
}
int syncDescriptor(int fd)
{
    return ::fsync(fd);
}
void startWriteback(int fd, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    // Failures show at the fsync of commit(); this only starts the writing early.
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}
int closeFd(int fd)
{
    return ::close(fd);
}
using FileStatus = struct stat;
int statPath(const QString& path, FileStatus* st)
{
    return ::stat(QFile::encodeName(path).constData(), st);
}
int statDescriptor(int fd, FileStatus* st)
{
    return ::fstat(fd, st);
}
bool isRegular(const FileStatus& st)
{
    return S_ISREG(st.st_mode);
}
bool isFolder(const FileStatus& st)
{
    return S_ISDIR(st.st_mode);
}
// Without it, opening a pipe waits for its other end.
constexpr int kOpenNoBlock = O_NONBLOCK;
int clearNoBlock(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
bool sameFile(const FileStatus& a, const FileStatus& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

// Closes `fd` and throws the errno wording of `error` for `path`.
[[noreturn]] void closeAndThrow(int fd, int error, const QString& path)
{
    closeFd(fd);
    throwFileError(error, path);
}

// The refusal of what is not a regular file: a folder has the errno wording.
[[noreturn]] void refuseKind(const FileStatus& st, const QString& path, const QString& message)
{
    if (isFolder(st)) {
        throwFileError(EISDIR, path);
    }
    throw QovError(message);
}

// A new file with a random name of ours in `folder`, created exclusively with
// `mode` (less the umask); its path goes to `path`. -1 with errno set when
// none can be made.
int createTemporary(const QString& folder, int mode, QString* path)
{
    // A short name: a long target name must not make it too long for the file
    // system.
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        *path = folder + QStringLiteral("/.zkep-") + QString::number(tag, 16) + QStringLiteral(".tmp");
        fd = openDescriptor(*path, O_WRONLY | O_CREAT | O_EXCL, mode);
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
// first. Not truncating, and not waiting on a pipe that appeared meanwhile.
void checkReplaceable(const QString& destination, const QString& target)
{
    FileStatus st;
    if (statPath(destination, &st) != 0) {
        return; // a new output; a folder that does not let us in shows when the temporary file is made
    }
    // Replacing a pipe or a device node by a file would be no output at all.
    if (!isRegular(st)) {
        refuseKind(st, target, MsgOutputNotRegularFile);
    }
    const int fd = openDescriptor(destination, O_WRONLY | kOpenNoBlock);
    if (fd < 0) {
        throwFileError(errno, target);
    }
    closeFd(fd);
}

#ifndef Q_OS_WIN

// What creating a file with mode 0666 in `folder` gives. The umask can only be
// read by setting it, which races with every thread that creates a file
// meanwhile; Linux shows it in /proc. Elsewhere an empty file is created and
// looked at.
mode_t newFileMode(const QString& folder)
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return 0666 & ~static_cast<mode_t>(mask);
                }
            }
        }
    }
#endif
    // Empty, and gone again at once.
    QString probe;
    const int fd = createTemporary(folder, 0666, &probe);
    if (fd < 0) {
        return 0600;
    }
    FileStatus st;
    const mode_t mode = ::fstat(fd, &st) == 0 ? st.st_mode & 0666 : 0600;
    ::close(fd);
    ::unlink(QFile::encodeName(probe).constData());
    return mode;
}

#endif

// Flushes a rename to disk: the new name lives in the folder, not in the file.
// A folder we may write but not read cannot be opened for this, and some file
// systems do not flush folders; then there is nothing more to do.
void syncFolder(const QString& folder, const QString& target)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    Q_UNUSED(target); // MoveFileEx writes the rename through
#else
    const int fd = openDescriptor(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return;
    }
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) {
        throwFileError(error, target);
    }
#endif
}

} // namespace

std::filesystem::path toFsPath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromFsPath(const std::filesystem::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

int createFolder(const QString& path)
{
#ifdef Q_OS_WIN
    const int rc = ::_wmkdir(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    const int rc = ::mkdir(QFile::encodeName(path).constData(), 0777);
#endif
    return rc == 0 ? 0 : errno;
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
        refuseKind(named, path, MsgNotRegularFile);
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
        refuseKind(st, path, MsgNotRegularFile);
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

InputFile::~InputFile()
{
    closeFd(m_fd);
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const auto n = readSome(m_fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError(errno, m_path);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

SafeOutputFile::SafeOutputFile(const QString& target) : m_target(target)
{
    m_destination = followLinks(target);
    checkReplaceable(m_destination, target);
    // In the folder of the file it replaces, so that the rename that commits
    // it stays on one file system; owner only from the start, as a decrypted
    // file's plain text goes into it.
    m_fd = createTemporary(QFileInfo(m_destination).path(), 0600, &m_temp);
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

void SafeOutputFile::closeDescriptor()
{
    if (m_fd >= 0) {
        closeFd(m_fd);
        m_fd = -1;
    }
}

void SafeOutputFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const auto n = writeSome(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError(errno, m_target);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        m_written += n;
    }
    // Without this the whole file would go to disk only at commit()'s sync,
    // after the last byte; started early, the disk works while we encrypt.
    if (m_written - m_writebackStart >= kWritebackStep) {
        startWriteback(m_fd, m_writebackStart, m_written - m_writebackStart);
        m_writebackStart = m_written;
    }
}

void SafeOutputFile::commit()
{
#ifndef Q_OS_WIN
    FileStatus old;
    mode_t mode;
    if (statPath(m_destination, &old) == 0 && isRegular(old)) {
        // Owner first: changing it clears the set-user-ID and set-group-ID
        // bits. Only root may give a file away; a group of ours may still be
        // kept when the owner cannot.
        if (::fchown(m_fd, old.st_uid, old.st_gid) != 0 && ::fchown(m_fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // the output stays ours, with our group
        }
        mode = old.st_mode & 07777;
    } else {
        mode = newFileMode(QFileInfo(m_destination).path());
    }
    if (::fchmod(m_fd, mode) != 0) {
        // File systems without modes (FAT) refuse; the output then has theirs.
        const int error = errno;
        if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP) {
            throwFileError(error, m_target);
        }
    }
#endif
    if (syncDescriptor(m_fd) != 0) {
        throwFileError(errno, m_target);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (closeFd(fd) != 0) {
        throwFileError(errno, m_target);
    }
#ifdef Q_OS_WIN
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(m_temp.utf16()),
                       reinterpret_cast<const wchar_t*>(m_destination.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throwFileError(std::error_code(static_cast<int>(::GetLastError()), std::system_category()), m_target);
    }
#else
    if (::rename(QFile::encodeName(m_temp).constData(), QFile::encodeName(m_destination).constData()) != 0) {
        throwFileError(errno, m_target);
    }
#endif
    m_committed = true;
    syncFolder(QFileInfo(m_destination).path(), m_target);
}
