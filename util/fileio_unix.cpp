// The file layer's operations on Linux (see fileio_p.h): descriptors, and
// every name looked up in a folder held open with O_PATH.

#include "fileio.h"

#include "fileio_p.h"
#include "qoverror.h"

#include <QFile>

#include <cerrno>
#include <cstdio> // renameat2
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Without it a new output could replace a file that appeared meanwhile.
#ifndef RENAME_NOREPLACE
#error "renameat2's RENAME_NOREPLACE is missing (glibc 2.28 or later has it)"
#endif

using namespace FileIoPrivate;

namespace {

// Folders are held open only to look names up in them; O_PATH needs no right
// to read the folder, only to pass through it, as a look-up by path does.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

int fdOf(const Held& held)
{
    return static_cast<int>(held.get());
}

int fdOf(const FolderState& folder)
{
    return fdOf(folder.handle);
}

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode)) {
        return Kind::Regular;
    }
    if (S_ISDIR(mode)) {
        return Kind::Folder;
    }
    if (S_ISLNK(mode)) {
        return Kind::Link;
    }
    return Kind::Other;
}

Status statusFrom(const struct stat& st)
{
    Status status;
    status.kind = kindOf(st.st_mode);
    status.id = {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
    status.size = static_cast<qint64>(st.st_size);
    status.attributes = st.st_mode;
    status.uid = st.st_uid;
    status.gid = st.st_gid;
    return status;
}

void statFolder(const FolderState& folder, struct stat* st, const QString& target)
{
    if (::fstat(fdOf(folder), st) != 0) {
        throwFileError(errno, target);
    }
}

// The failures of a call that the file system does not offer at all (FAT
// has no modes, FUSE drivers may have neither modes nor links); FUSE
// drivers report it as ENOSYS too.
bool refusedByFileSystem(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Without it, opening a pipe waits for its other end.
int clearNoBlock(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// A new file with a random name of ours in `folder`, created exclusively with
// `mode` (less the umask). -1 with errno set when none can be made.
int createExclusive(const FolderState& folder, int mode, NativePath* name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        *name = QFile::encodeName(temporaryName());
        fd = ::openat(fdOf(folder), name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    return fd;
}

// What creating a file with mode 0666 in `folder` gives. The umask can only be
// read by setting it, which races with every thread that creates a file
// meanwhile; Linux shows it in /proc. Without /proc an empty file is created
// and looked at.
mode_t newFileMode(const FolderState& folder)
{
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
    // Empty, and gone again at once.
    NativePath probe;
    const int fd = createExclusive(folder, 0666, &probe);
    if (fd < 0) {
        return 0600;
    }
    struct stat st;
    const mode_t mode = ::fstat(fd, &st) == 0 ? st.st_mode & 0666 : 0600;
    ::close(fd);
    ::unlinkat(fdOf(folder), probe.constData(), 0);
    return mode;
}

std::shared_ptr<FolderState> heldFolder(int fd, const NativePath& path)
{
    auto state = std::make_shared<FolderState>();
    state->handle.reset(fd);
    state->path = path;
    return state;
}

} // namespace

void FileIoPrivate::closeHandle(NativeHandle handle)
{
    ::close(static_cast<int>(handle));
}

NativePath FileIoPrivate::nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

PathParts FileIoPrivate::splitPath(const NativePath& path)
{
    const int slash = path.lastIndexOf('/');
    PathParts parts;
    parts.folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    parts.name = path.mid(slash + 1);
    if (parts.name.isEmpty()) {
        parts.name = ".";
    }
    return parts;
}

std::shared_ptr<FolderState> FileIoPrivate::openFolder(const FolderState* base, const NativePath& folder,
                                                       const QString& target)
{
    const int fd = ::openat(base ? fdOf(*base) : AT_FDCWD, folder.constData(), kFolderFlags);
    if (fd < 0) {
        throwFileError(errno, target);
    }
    return heldFolder(fd, folder);
}

std::shared_ptr<FolderState> FileIoPrivate::openSubfolder(const FolderState& base, const NativePath& name,
                                                          const QString& target)
{
    // O_DIRECTORY refuses a link that O_NOFOLLOW would otherwise hold.
    const int fd = ::openat(fdOf(base), name.constData(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOTDIR) {
            return nullptr;
        }
        throwFileError(errno, target);
    }
    return heldFolder(fd, base.path + '/' + name);
}

bool FileIoPrivate::lookAt(const FolderState& folder, const NativePath& name, Status* status, Held* held,
                           const QString& target)
{
    struct stat st;
    if (held) {
        // O_PATH: neither read nor written, no open that a watcher or a lease
        // sees.
        const int fd = ::openat(fdOf(folder), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        held->reset(fd);
        if (fd < 0) {
            if (error == ENOENT) {
                return false;
            }
            throwFileError(error, target);
        }
        if (::fstat(fd, &st) != 0) {
            throwFileError(errno, target);
        }
    } else if (::fstatat(fdOf(folder), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throwFileError(errno, target);
    }
    *status = statusFrom(st);
    Owner& owner = status->owner;
    owner.known = true;
    owner.us = st.st_uid == ::geteuid();
    owner.privileged = st.st_uid == 0;
    struct stat folderSt;
    statFolder(folder, &folderSt, target);
    owner.folderOwner = st.st_uid == folderSt.st_uid;
    return true;
}

bool FileIoPrivate::followsLinks()
{
    return true;
}

NativePath FileIoPrivate::readLink(const FolderState& folder, const NativePath& name, const Held& held,
                                   const QString& target)
{
    QByteArray link(4096, Qt::Uninitialized);
    const auto size = static_cast<std::size_t>(link.size());
    const ssize_t n = held.valid() ? ::readlinkat(fdOf(held), "", link.data(), size)
                                   : ::readlinkat(fdOf(folder), name.constData(), link.data(), size);
    if (n < 0) {
        throwFileError(errno, target);
    }
    if (n == 0) {
        throwFileError(ENOENT, target); // as the kernel reads an empty link
    }
    if (n >= link.size()) {
        throwFileError(ENAMETOOLONG, target);
    }
    link.truncate(static_cast<int>(n));
    return link;
}

FolderMode FileIoPrivate::folderMode(const FolderState& folder, const QString& target)
{
    struct stat st;
    statFolder(folder, &st, target);
    FolderMode mode;
    mode.groupMayWrite = (st.st_mode & S_IWGRP) != 0;
    mode.othersMayWrite = (st.st_mode & S_IWOTH) != 0;
    mode.sticky = (st.st_mode & S_ISVTX) != 0;
    return mode;
}

void FileIoPrivate::checkWritable(const FolderState& folder, const NativePath& name, const Status&,
                                  const QString& target)
{
    // Not by opening the file: a folder watcher takes an open for writing for
    // a change, and it may break another program's lease on the file.
    if (::faccessat(fdOf(folder), name.constData(), W_OK, AT_EACCESS) != 0) {
        throwFileError(errno, target);
    }
}

void FileIoPrivate::checkReplaceable(const FolderState& folder, const NativePath&, const Status& status,
                                     const QString& target)
{
    // In a sticky folder only the file's owner, the folder's and root may
    // replace a name: refused here, the move would fail after all the work.
    struct stat st;
    statFolder(folder, &st, target);
    const uid_t us = ::geteuid();
    if ((st.st_mode & S_ISVTX) && us != 0 && status.uid != us && st.st_uid != us) {
        throwFileError(EPERM, target);
    }
}

int FileIoPrivate::createTemporary(const FolderState& folder, NativePath* name)
{
    return createExclusive(folder, 0600, name);
}

int FileIoPrivate::flushFile(int fd)
{
    return ::fsync(fd);
}

void FileIoPrivate::carryOver(int fd, const FolderState& folder, const Status* replaced, const QString& target)
{
    mode_t mode;
    if (replaced) {
        // Only root may give a file away; a group of ours may still be kept
        // when the owner cannot.
        if (::fchown(fd, replaced->uid, replaced->gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), replaced->gid) != 0) {
            // the output stays ours, with our group
        }
        // Never the set-user-ID and set-group-ID bits, which writing the file
        // in place clears too: the content is new, and the owner may not be
        // the old one. The sticky bit means nothing on a file here.
        mode = replaced->attributes & 0777;
    } else {
        mode = newFileMode(folder);
    }
    // File systems without modes (FAT) refuse; the output then has theirs.
    if (::fchmod(fd, mode) != 0 && !refusedByFileSystem(errno)) {
        throwFileError(errno, target);
    }
}

bool FileIoPrivate::moveIntoPlace(const FolderState& folder, int file, const NativePath& temporary,
                                  const NativePath& name, bool replace, const QString& target)
{
    // A file system may report a failed write only when the file is closed.
    if (::close(file) != 0) {
        throwFileError(errno, target);
    }
    const int fd = fdOf(folder);
    if (!replace) {
        if (::renameat2(fd, temporary.constData(), fd, name.constData(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            throwFileError(errno, target);
        }
        // File systems without it (FUSE): a second name refuses an existing
        // one as well, and the temporary name then goes.
        if (::linkat(fd, temporary.constData(), fd, name.constData(), 0) == 0) {
            if (::unlinkat(fd, temporary.constData(), 0) != 0) {
                throwFileError(errno, target);
            }
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        if (!refusedByFileSystem(errno)) {
            throwFileError(errno, target);
        }
        // Nor links: a last look at the name, and the plain rename.
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return false;
        }
        if (errno != ENOENT) {
            throwFileError(errno, target);
        }
    }
    if (::renameat(fd, temporary.constData(), fd, name.constData()) != 0) {
        throwFileError(errno, target);
    }
    return true;
}

void FileIoPrivate::flushFolder(const FolderState& folder, const QString& target)
{
    // The new name lives in the folder, not in the file. A folder we may
    // write but not read cannot be opened for this, and some file systems do
    // not flush folders; then there is nothing more to do.
    const int fd = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) {
        throwFileError(error, target);
    }
}

void FileIoPrivate::removeTemporary(const FolderState& folder, const NativePath& temporary)
{
    ::unlinkat(fdOf(folder), temporary.constData(), 0);
}

void FileIoPrivate::pinInput(const FolderState& folder, const NativePath& name, Status* status, Held* held,
                             const QString& path)
{
    const int fd = ::openat(fdOf(folder), name.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        throwFileError(errno, path);
    }
    held->reset(fd);
    if (!statusOf(fd, status)) {
        throwFileError(errno, path);
    }
}

int FileIoPrivate::openPinned(const FolderState&, const NativePath&, const Held& pinned, const QString& path)
{
    // Through the pinned descriptor, not by the name again: what opens is
    // the file that was looked at, whatever has taken its name since. (And
    // should the pin ever be something else, a pipe must not hold the open,
    // and with it the batch, for ever.)
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(fdOf(pinned));
    const int fd = ::open(reopen.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // No /proc: there is no other way to open what was looked at, and
        // looking the name up again is what this avoids.
        throwFileError(errno == ENOENT ? EOPNOTSUPP : errno, path);
    }
    if (clearNoBlock(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throwFileError(error, path);
    }
    return fd;
}

bool FileIoPrivate::statusOf(int fd, Status* status)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    *status = statusFrom(st);
    return true;
}

qint64 FileIoPrivate::readSome(int fd, char* buffer, std::size_t size)
{
    return ::read(fd, buffer, size);
}

qint64 FileIoPrivate::writeSome(int fd, const char* data, std::size_t size)
{
    return ::write(fd, data, size);
}

int FileIoPrivate::closeFd(int fd)
{
    return ::close(fd);
}

void FileIoPrivate::startWriteback(int fd, qint64 offset, qint64 length)
{
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromFsPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

int createFolder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0 ? 0 : errno;
}

qint64 statFileSize(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        throwFileError(errno, path);
    }
    return static_cast<qint64>(st.st_size);
}
