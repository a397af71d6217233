#pragma once

// Small trees of entries for the tests of the file layer: made from a list of
// texts, and pictured whole (kinds, modes, link targets, contents), so that a
// test sees any change, a left-over temporary file included.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

inline QByteArray localName(const QString& path)
{
    return QFile::encodeName(path);
}

// The permission bits of the entry `path` itself (a link's own, not its
// target's), or all bits set where it cannot be looked at.
inline uint modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(localName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0xffffffff;
}

// Entries are made in order below `root`; fields are separated by "|", so
// that names may hold blanks:
//   "file|<name>|<octal mode>[|<content>]"  (content: the name when absent)
//   "dir|<name>|<octal mode>"                 (the mode is set once all is made)
//   "link|<name>|<target>"                    ("@" in the target stands for root)
//   "pipe|<name>", "socket|<name>"
// Returns false when an entry could not be made.
inline bool makeTree(const QString& root, const QStringList& entries)
{
    QList<QPair<QString, uint>> folderModes;
    for (const QString& entry : entries) {
        const QStringList f = entry.split(QLatin1Char('|'));
        const QString kind = f.value(0);
        const QString path = root + QLatin1Char('/') + f.value(1);
        bool ok = f.size() >= 2;
        if (kind == QLatin1String("file") && f.size() >= 3) {
            QFile file(path);
            const QString content = f.size() >= 4 ? f.at(3) : f.at(1);
            ok = file.open(QIODevice::WriteOnly) && file.write(content.toUtf8()) >= 0;
            file.close();
            ok = ok && ::chmod(localName(path).constData(), f.at(2).toUInt(nullptr, 8)) == 0;
        } else if (kind == QLatin1String("dir") && f.size() >= 3) {
            ok = ::mkdir(localName(path).constData(), 0700) == 0;
            folderModes.prepend({path, f.at(2).toUInt(nullptr, 8)});
        } else if (kind == QLatin1String("link") && f.size() >= 3) {
            QString target = f.at(2);
            target.replace(QLatin1Char('@'), root);
            ok = ::symlink(localName(target).constData(), localName(path).constData()) == 0;
        } else if (kind == QLatin1String("pipe")) {
            ok = ::mkfifo(localName(path).constData(), 0644) == 0;
        } else if (kind == QLatin1String("socket")) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = localName(path);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ok = fd >= 0 && static_cast<std::size_t>(name.size()) < sizeof address.sun_path;
            if (ok) {
                std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
                ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            }
            if (fd >= 0) {
                ::close(fd);
            }
        } else {
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    for (const auto& folder : folderModes) {
        if (::chmod(localName(folder.first).constData(), folder.second) != 0) {
            return false;
        }
    }
    return true;
}

// Every entry below `root`, hidden ones too, one line each: the path from
// root, the kind, the mode, and the link's target or the file's content.
// Pipes and sockets are never opened.
inline QByteArray picture(const QString& root, const QString& below = QString())
{
    QByteArray result;
    const QString folder = below.isEmpty() ? root : root + QLatin1Char('/') + below;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString relative = below.isEmpty() ? name : below + QLatin1Char('/') + name;
        const QString path = root + QLatin1Char('/') + relative;
        struct stat st;
        if (::lstat(localName(path).constData(), &st) != 0) {
            continue;
        }
        result += relative.toUtf8() + ' ' + QByteArray::number(st.st_mode & 07777, 8) + ' ';
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(localName(path).constData(), target, sizeof target);
            result += "link " + QByteArray(target, n > 0 ? static_cast<int>(n) : 0) + '\n';
        } else if (S_ISDIR(st.st_mode)) {
            result += "dir\n" + picture(root, relative);
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            result += "file " + (file.open(QIODevice::ReadOnly) ? file.readAll().toHex() : "<unreadable>") + '\n';
        } else {
            result += "other\n";
        }
    }
    return result;
}

// Lets every folder below `root` be written again, so that it can be removed.
inline void relaxTree(const QString& root)
{
    ::chmod(localName(root).constData(), 0700);
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = root + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(localName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            relaxTree(path);
        }
    }
}

#endif
