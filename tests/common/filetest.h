#pragma once

// What the tests that work on real files share: sample contents, whole-file
// reads and writes, a picture of a folder to compare before and after a call,
// and the text of a call's failure. Nothing here needs the engine, so that
// the tests of the file layer can use it too (containertest.h adds the
// engine's part).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <functional>

#include "qoverror.h"

#ifdef Q_OS_LINUX
#include <QFileInfo>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

inline QByteArray sample(qint64 size, char salt = 0)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(((i * 131 + i / 251) & 0xff) ^ salt);
    }
    return data;
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

// Makes folders below `base`, each name at most 60 characters, until the
// path text is `length` characters long (native separators), and returns it;
// an empty text when `base` is already too long or a folder cannot be made.
// Windows' old limit of 260 characters holds the final zero too.
inline QString makeFolderOfLength(const QString& base, int length)
{
    QString folder = QDir::toNativeSeparators(base);
    while (folder.size() < length) {
        const int remaining = length - folder.size() - 1; // after the separator
        int part = qMin(60, remaining);
        if (remaining - part == 1) {
            --part; // one character left would be too few for another folder
        }
        if (part <= 0) {
            return QString();
        }
        folder += QDir::separator() + QString(part, QLatin1Char('d'));
        if (!QDir().mkpath(folder)) {
            return QString();
        }
    }
    return folder.size() == length ? folder : QString();
}

// Every entry of a folder with its content, hidden ones too, so that a
// left-over temporary file shows.
inline QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> result;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        result.insert(name, readFile(dir.filePath(name)));
    }
    return result;
}

// The text of the QovError that `call` throws, or an empty text: a failure
// then shows as the row's own, and the rows after it still run.
inline QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const QovError& e) {
        return e.message();
    }
    return QString();
}

// Threads of this process, or -1 where the system does not tell.
inline int threadCount()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return tasks.exists() ? static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
}

#ifdef Q_OS_LINUX
// A file that a process has open for writing, as /proc shows it.
struct OutputBeingWritten
{
    QString folder; // below the root given
    uint mode = 0;
};

// The outputs that process (or thread) `pid` is writing below `root`: files
// open for writing that have no name yet, or a temporary one of ours.
inline QList<OutputBeingWritten> outputsBeingWritten(qint64 pid, const QString& root)
{
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    QList<OutputBeingWritten> found;
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = fds + QLatin1Char('/') + fd;
        char buffer[4096];
        const ssize_t length = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer);
        QString target = QFile::decodeName(QByteArray(buffer, length > 0 ? static_cast<int>(length) : 0));
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        const QByteArray fields = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
        const int at = fields.indexOf("flags:");
        const uint flags =
            at < 0 ? 0 : fields.mid(at + 6, fields.indexOf('\n', at) - at - 6).trimmed().toUInt(nullptr, 8);
        const bool unnamed = target.endsWith(QLatin1String(" (deleted)"));
        target.chop(unnamed ? 10 : 0);
        if ((flags & O_ACCMODE) != O_WRONLY || !target.startsWith(canonical + QLatin1Char('/')) ||
            (!unnamed && !QFileInfo(target).fileName().startsWith(QLatin1String(".zkep-")))) {
            continue;
        }
        struct stat st;
        if (::stat(QFile::encodeName(link).constData(), &st) == 0) {
            found << OutputBeingWritten{QFileInfo(QDir(canonical).relativeFilePath(target)).path(),
                                        static_cast<uint>(st.st_mode & 07777)};
        }
    }
    return found;
}
#endif

// Whether this process is writing an output below `folder`: on Linux it may
// have no name until it is done; elsewhere it has a hidden temporary one.
inline bool writingOutputIn(const QString& folder)
{
#ifdef Q_OS_LINUX
    return !outputsBeingWritten(::getpid(), folder).isEmpty();
#else
    return !QDir(folder).entryList({QStringLiteral(".zkep-*.tmp")}, QDir::Files | QDir::Hidden).isEmpty();
#endif
}
