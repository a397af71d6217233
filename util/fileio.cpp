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
#else
#include <unistd.h>
#endif

const QString MsgNotRegularFile = QStringLiteral("不是普通文件，无法加密或解密！");

namespace {

// Output written since the last start of writeback; see SafeOutputFile::write.
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

#ifdef Q_OS_WIN
int openDescriptor(const QString& path, int flags)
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
#else
int openDescriptor(const QString& path, int flags)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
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
    // A pipe without a writer would hold the open for ever, and with it the
    // batch; the descriptor is looked at once it is open.
    const int fd = openDescriptor(path, O_RDONLY | kOpenNoBlock);
    FileStatus st;
    if (fd < 0) {
        // A socket cannot be opened at all, nor a folder on Windows: name
        // them as the others.
        const int error = errno;
        if (statPath(path, &st) == 0 && !isRegular(st)) {
            refuseKind(st, path, MsgNotRegularFile);
        }
        throwFileError(error, path);
    }
    if (statDescriptor(fd, &st) != 0) {
        closeAndThrow(fd, errno, path);
    }
    if (!isRegular(st)) {
        closeFd(fd);
        refuseKind(st, path, MsgNotRegularFile);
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
    // A short name of our own in the target's folder: the rename that commits
    // it must not cross file systems, and a long target name must not make the
    // temporary one too long for the file system.
    const QString folder = QFileInfo(target).path();
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        m_temp = folder + QStringLiteral("/.zkep-") + QString::number(tag, 16) + QStringLiteral(".tmp");
        m_fd = openDescriptor(m_temp, O_WRONLY | O_CREAT | O_EXCL);
        if (m_fd < 0 && errno != EEXIST) {
            break;
        }
    }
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
    if (syncDescriptor(m_fd) != 0) {
        throwFileError(errno, m_target);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (closeFd(fd) != 0) {
        throwFileError(errno, m_target);
    }
    std::error_code code;
    std::filesystem::rename(toFsPath(m_temp), toFsPath(m_target), code);
    if (code) {
        throwFileError(code, m_target);
    }
    m_committed = true;
}
