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
#endif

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
#ifdef Q_OS_WIN
    struct _stat64 st;
    if (::_wstat64(reinterpret_cast<const wchar_t*>(path.utf16()), &st) != 0) {
        throwFileError(errno, path);
    }
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        throwFileError(errno, path);
    }
#endif
    return static_cast<qint64>(st.st_size);
}

bool isSameFile(const QString& a, const QString& b)
{
    std::error_code ignored;
    return std::filesystem::equivalent(toFsPath(a), toFsPath(b), ignored);
}

InputFile::InputFile(const QString& path) : m_path(path)
{
    m_fd = openDescriptor(path, O_RDONLY);
    if (m_fd < 0) {
        throwFileError(errno, path);
    }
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
