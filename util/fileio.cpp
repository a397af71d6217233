// The part of the file layer that is the same on every platform; the rest is
// in fileio_unix.cpp and fileio_win.cpp.

#include "fileio.h"

#include "fileio_p.h"
#include "qoverror.h"

#include <QRandomGenerator>

#include <cerrno>

using namespace FileIoPrivate;

const QString MsgNotRegularFile = QStringLiteral("不是普通文件，无法加密或解密！");
const QString MsgOutputNotRegularFile = QStringLiteral("输出文件名已被一个非普通文件占用，无法覆盖！");
const QString MsgInputReplaced = QStringLiteral("输入文件在打开时被替换，已停止处理！");
const QString MsgOutputReplaced = QStringLiteral("输出文件在处理过程中被替换，已停止处理！");
const QString MsgOutputIsLink = QStringLiteral("输出文件名是一个链接，无法覆盖！");

namespace {

// Output written since the last start of writeback; see SafeOutputFile::write.
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

} // namespace

QString FileIoPrivate::temporaryName()
{
    const quint64 tag = QRandomGenerator::global()->generate64();
    return QStringLiteral(".zkep-") + QString::number(tag, 16) + QStringLiteral(".tmp");
}

void FileIoPrivate::refuseKind(bool isFolder, const QString& path, const QString& message)
{
    if (isFolder) {
        throwFileError(EISDIR, path);
    }
    throw QovError(message);
}

InputFile::~InputFile()
{
    closeFd(m_fd);
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const qint64 n = readSome(m_fd, buffer + done, size - done);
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

FileDescriptor::~FileDescriptor()
{
    reset();
}

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0) {
        closeFd(m_fd);
    }
    m_fd = fd;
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
        const qint64 n = writeSome(m_fd, data, size);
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
