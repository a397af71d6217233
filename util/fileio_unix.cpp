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

// 0 for a call that succeeded, else its errno value.
int errorOf(int rc)
{
    return rc == 0 ? 0 : errno;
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
    status.links = static_cast<quint32>(st.st_nlink);
    status.attributes = st.st_mode;
    status.uid = st.st_uid;
    status.gid = st.st_gid;
    return status;
}

// The name under which /proc opens what `fd` is open on, whatever its name
// is meanwhile (or without one).
QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Without it, opening a pipe waits for its other end.
int clearNoBlock(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int createWithMode(const FolderState& folder, const NativePath& name, int mode, int* fd)
{
    *fd = ::openat(fdOf(folder), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return *fd < 0 ? errno : 0;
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
    const NativePath probe = QFile::encodeName(temporaryName());
    int fd = -1;
    if (createWithMode(folder, probe, 0666, &fd) != 0) {
        return 0600;
    }
    struct stat st;
    const mode_t mode = ::fstat(fd, &st) == 0 ? st.st_mode & 0666 : 0600;
    ::close(fd);
    ::unlinkat(fdOf(folder), probe.constData(), 0);
    return mode;
}

// A folder state that holds `fd`, which it closes.
int heldFolder(int fd, std::shared_ptr<FolderState>* folder)
{
    auto state = std::make_shared<FolderState>();
    state->handle.reset(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    state->id = statusFrom(st).id;
    *folder = std::move(state);
    return 0;
}

} // namespace

const bool FileIoPrivate::kCarryOverBeforeMove = false;

void FileIoPrivate::closeHandle(NativeHandle handle)
{
    ::close(static_cast<int>(handle));
}

NativePath FileIoPrivate::nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

NativePath FileIoPrivate::nativeName(const QString& name)
{
    return QFile::encodeName(name);
}

QString FileIoPrivate::nameText(const NativePath& name)
{
    return QFile::decodeName(name);
}

PathParts FileIoPrivate::splitPath(const NativePath& path)
{
    const int slash = path.lastIndexOf('/');
    return {slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

bool FileIoPrivate::isAbsolute(const NativePath& path)
{
    return path.startsWith('/');
}

NativePath FileIoPrivate::takeFirstName(NativePath* path)
{
    int start = 0;
    while (start < path->size() && path->at(start) == '/') {
        ++start;
    }
    int end = path->indexOf('/', start);
    if (end < 0) {
        end = path->size();
    }
    const NativePath name = path->mid(start, end - start);
    while (end < path->size() && path->at(end) == '/') {
        ++end;
    }
    *path = path->mid(end);
    return name;
}

NativePath FileIoPrivate::joinedNames(const NativePath& first, const NativePath& rest)
{
    return rest.isEmpty() ? first : first + '/' + rest;
}

int FileIoPrivate::openStart(const NativePath& path, std::shared_ptr<FolderState>* start, NativePath* rest)
{
    const bool absolute = isAbsolute(path);
    const int fd = ::open(absolute ? "/" : ".", kFolderFlags);
    if (fd < 0) {
        return errno;
    }
    int skip = 0;
    while (absolute && skip < path.size() && path.at(skip) == '/') {
        ++skip;
    }
    *rest = path.mid(skip);
    return heldFolder(fd, start);
}

int FileIoPrivate::lookAt(const FolderState& folder, const NativePath& name, Status* status, Held* held)
{
    struct stat st;
    if (held) {
        // O_PATH: neither read nor written, no open that a watcher or a lease
        // sees; a folder held so is also one to look names up in.
        const int fd = ::openat(fdOf(folder), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        held->reset(fd);
        if (::fstat(fd, &st) != 0) {
            return errno;
        }
    } else if (::fstatat(fdOf(folder), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    *status = statusFrom(st);
    struct stat folderSt;
    if (::fstat(fdOf(folder), &folderSt) != 0) {
        return errno;
    }
    Owner& owner = status->owner;
    owner.known = true;
    owner.us = st.st_uid == ::geteuid();
    owner.privileged = st.st_uid == 0;
    owner.folderOwner = st.st_uid == folderSt.st_uid;
    return 0;
}

int FileIoPrivate::enterFolder(const FolderState&, const NativePath&, const Status& looked, Held* held,
                               std::shared_ptr<FolderState>* entered)
{
    // The descriptor that looked at it is the folder itself.
    auto state = std::make_shared<FolderState>();
    state->handle.reset(held->release());
    state->id = looked.id;
    *entered = std::move(state);
    return 0;
}

int FileIoPrivate::enterParent(const std::shared_ptr<const FolderState>& folder,
                               std::shared_ptr<const FolderState>* parent)
{
    const int fd = ::openat(fdOf(*folder), "..", kFolderFlags);
    if (fd < 0) {
        return errno;
    }
    std::shared_ptr<FolderState> opened;
    const int error = heldFolder(fd, &opened);
    *parent = std::move(opened);
    return error;
}

int FileIoPrivate::readLink(const Held& held, NativePath* target)
{
    QByteArray link(4096, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(fdOf(held), "", link.data(), static_cast<std::size_t>(link.size()));
    if (n < 0) {
        return errno;
    }
    if (n == 0) {
        return ENOENT; // as the system reads an empty link
    }
    if (n >= link.size()) {
        return ENAMETOOLONG;
    }
    link.truncate(static_cast<int>(n));
    *target = link;
    return 0;
}

int FileIoPrivate::folderMode(const FolderState& folder, FolderMode* mode)
{
    struct stat st;
    if (::fstat(fdOf(folder), &st) != 0) {
        return errno;
    }
    mode->groupMayWrite = (st.st_mode & S_IWGRP) != 0;
    mode->othersMayWrite = (st.st_mode & S_IWOTH) != 0;
    mode->sticky = (st.st_mode & S_ISVTX) != 0;
    mode->ours = st.st_uid == ::geteuid();
    return 0;
}

bool FileIoPrivate::followsLinksAtOutput()
{
    return true;
}

bool FileIoPrivate::mayIgnoreStickyFolders()
{
    return ::geteuid() == 0;
}

int FileIoPrivate::mayWrite(const FolderState&, const NativePath&, const Held& held, const Status&)
{
    // Not by opening the file: a folder watcher takes an open for writing for
    // a change, and it may break another program's lease on the file. And of
    // the file held, not of its name, which may lead elsewhere by now.
    if (::faccessat(fdOf(held), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // Kernels before 5.8 take no flags there.
    return errorOf(::faccessat(AT_FDCWD, procPath(fdOf(held)).constData(), W_OK, AT_EACCESS));
}

int FileIoPrivate::mayReplace(const FolderState&, const NativePath&)
{
    return 0; // no holder keeps a name from a rename here
}

int FileIoPrivate::createUnnamed(const FolderState& folder, int* fd)
{
    *fd = ::openat(fdOf(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    return *fd < 0 ? errno : 0;
}

int FileIoPrivate::createNamed(const FolderState& folder, const NativePath& name, int* fd, QByteArray*)
{
    return createWithMode(folder, name, 0600, fd);
}

int FileIoPrivate::nameUnnamed(int fd, const FolderState& folder, const NativePath& name)
{
    if (::linkat(AT_FDCWD, procPath(fd).constData(), fdOf(folder), name.constData(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        return errno;
    }
    // Without /proc: from the descriptor itself, where the system lets us.
    return errorOf(::linkat(fd, "", fdOf(folder), name.constData(), AT_EMPTY_PATH));
}

int FileIoPrivate::moveTemporary(int, const FolderState& folder, const NativePath& temporary, const NativePath& name,
                                 bool replace)
{
    const int fd = fdOf(folder);
    if (replace) {
        return errorOf(::renameat(fd, temporary.constData(), fd, name.constData()));
    }
    return errorOf(::renameat2(fd, temporary.constData(), fd, name.constData(), RENAME_NOREPLACE));
}

int FileIoPrivate::renameName(const FolderState& folder, const NativePath& from, const NativePath& to)
{
    return errorOf(::renameat(fdOf(folder), from.constData(), fdOf(folder), to.constData()));
}

int FileIoPrivate::linkName(const FolderState& folder, const NativePath& from, const NativePath& to)
{
    return errorOf(::linkat(fdOf(folder), from.constData(), fdOf(folder), to.constData(), 0));
}

int FileIoPrivate::removeName(const FolderState& folder, const NativePath& name)
{
    return errorOf(::unlinkat(fdOf(folder), name.constData(), 0));
}

int FileIoPrivate::removeTemporary(int, const FolderState& folder, const NativePath& name)
{
    return removeName(folder, name);
}

bool FileIoPrivate::notOffered(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

int FileIoPrivate::flushFile(int fd)
{
    return errorOf(::fsync(fd));
}

int FileIoPrivate::carryOver(int fd, const FolderState& folder, const Status* replaced, const QByteArray&)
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
    if (::fchmod(fd, mode) != 0 && !notOffered(errno)) {
        return errno;
    }
    return 0;
}

int FileIoPrivate::flushFolder(const FolderState& folder)
{
    // The new name lives in the folder, not in the file. A folder we may
    // write but not read cannot be opened for this, and some file systems do
    // not flush folders; then there is nothing more to do.
    const int fd = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    return rc != 0 && error != EINVAL ? error : 0;
}

int FileIoPrivate::openPinned(const FolderState&, const NativePath&, const Held& pinned, int* fd)
{
    // Through the pinned descriptor, not by the name again: what opens is
    // the file that was looked at, whatever has taken its name since. (And
    // should the pin ever be something else, a pipe must not hold the open,
    // and with it the batch, for ever.)
    *fd = ::open(procPath(fdOf(pinned)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        // No /proc: there is no other way to open what was looked at, and
        // looking the name up again is what this avoids.
        return errno == ENOENT ? EOPNOTSUPP : errno;
    }
    if (clearNoBlock(*fd) != 0) {
        const int error = errno;
        ::close(*fd);
        *fd = -1;
        return error;
    }
    return 0;
}

int FileIoPrivate::statusOf(int fd, Status* status)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    *status = statusFrom(st);
    return 0;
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
