// The file layer on Unix: descriptors, and every name looked up in a folder
// held open (see fileio.h).

#include "fileio.h"

#include "fileio_p.h"
#include "qoverror.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace FileIoPrivate;

namespace {

// Links followed to reach an output before giving up, as Linux does.
constexpr int kMaxLinks = 40;

// `mode` (less the umask) is that of a file the call creates.
int openDescriptor(const QString& path, int flags, int mode = 0666)
{
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
}
int syncDescriptor(int fd)
{
    return ::fsync(fd);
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

// Closes `fd` and throws the errno wording of `error` for `path`.
[[noreturn]] void closeAndThrow(int fd, int error, const QString& path)
{
    closeFd(fd);
    throwFileError(error, path);
}

// Folders are held open only to look names up in them; O_PATH needs no right
// to read the folder, only to pass through it, as a look-up by path does.
#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A new file with a random name of ours in the folder `folder`, created
// exclusively with `mode` (less the umask); its name goes to `name`. -1 with
// errno set when none can be made.
int createTemporaryAt(int folder, int mode, QString* name)
{
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        *name = temporaryName();
        fd = ::openat(folder, QFile::encodeName(*name).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    return fd;
}

// The folder part and the last name of a path; the folder is "." when the
// path has none, and a path that ends in "/" names the folder itself.
void splitPath(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const int slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
    if (name->isEmpty()) {
        *name = ".";
    }
}

// The kernel's rule for links in shared folders (Linux's
// fs.protected_symlinks): in a sticky folder that everyone may write, a link
// is followed only when it is ours or the folder owner's. Anyone may plant a
// link there to lead our output onto a file of ours elsewhere. The kernel
// never sees the links we follow ourselves, so the rule is applied here, and
// whatever the machine is set to.
void checkMayFollow(int folder, const FileStatus& link, const QString& target)
{
    FileStatus st;
    if (::fstat(folder, &st) != 0) {
        throwFileError(errno, target);
    }
    const bool shared = (st.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (shared && link.st_uid != ::geteuid() && link.st_uid != st.st_uid) {
        throwFileError(EACCES, target);
    }
}

// The status of `name` in `folder`, without following a link there; false
// when there is no such entry. Where the system can, the entry is also held
// (O_PATH: neither read nor written, no open that a watcher or a lease sees),
// so that its identity cannot pass to another file if it is removed
// meanwhile.
bool lookAt(int folder, const QByteArray& name, FileStatus* st, FileDescriptor* held, const QString& target)
{
#ifdef O_PATH
    const int fd = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        held->reset();
        if (errno == ENOENT) {
            return false;
        }
        throwFileError(errno, target);
    }
    held->reset(fd);
    if (::fstat(fd, st) != 0) {
        throwFileError(errno, target);
    }
#else
    held->reset();
    if (::fstatat(folder, name.constData(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throwFileError(errno, target);
    }
#endif
    return true;
}

// The target of the link `name` in `folder`, read through `held` where
// lookAt() holds it.
QByteArray readLink(int folder, const QByteArray& name, const FileDescriptor& held, const QString& target)
{
    QByteArray link(4096, Qt::Uninitialized);
    const auto size = static_cast<std::size_t>(link.size());
    const ssize_t n = held.get() >= 0 ? ::readlinkat(held.get(), "", link.data(), size)
                                      : ::readlinkat(folder, name.constData(), link.data(), size);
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

// Reaches the file that opening `target` for writing would: links at its
// name are followed, also a chain of them, a relative one from its link's own
// folder, and a link whose target is missing leads to that target, which
// opening would create. Each step is taken in the folder held open by the
// step before, so that no name is looked up twice. `folder` ends up holding
// the last folder, `name` the file's name in it, `st` its status and `file`
// the file itself where the system can. Returns false when the name leads to
// no file.
bool reachDestination(const QString& target, FileDescriptor* folder, QByteArray* name, FileStatus* st,
                      FileDescriptor* file)
{
    QByteArray path = QFile::encodeName(target);
    for (int links = 0;; ++links) {
        QByteArray folderPath;
        splitPath(path, &folderPath, name);
        const int next = ::openat(folder->get() >= 0 ? folder->get() : AT_FDCWD, folderPath.constData(), kFolderFlags);
        if (next < 0) {
            throwFileError(errno, target);
        }
        folder->reset(next);
        if (!lookAt(next, *name, st, file, target)) {
            return false;
        }
        if (!S_ISLNK(st->st_mode)) {
            return true;
        }
        if (links == kMaxLinks) {
            throwFileError(ELOOP, target);
        }
        checkMayFollow(next, *st, target);
        path = readLink(next, *name, *file, target);
    }
}

// Truncating an existing file in place needs the right to write it; the
// rename that replaces it does not, so that right is tested first. Not by
// opening the file: a folder watcher takes an open for writing for a change,
// and it may break another program's lease on the file.
void checkWritable(int folder, const QByteArray& name, const QString& target)
{
    if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0) {
        throwFileError(errno, target);
    }
}

// What creating a file with mode 0666 in `folder` gives. The umask can only be
// read by setting it, which races with every thread that creates a file
// meanwhile; Linux shows it in /proc. Elsewhere an empty file is created and
// looked at.
mode_t newFileMode(int folder)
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
    const int fd = createTemporaryAt(folder, 0666, &probe);
    if (fd < 0) {
        return 0600;
    }
    FileStatus st;
    const mode_t mode = ::fstat(fd, &st) == 0 ? st.st_mode & 0666 : 0600;
    ::close(fd);
    ::unlinkat(folder, QFile::encodeName(probe).constData(), 0);
    return mode;
}

// Renames `from` onto `to` in `folder`. Where nothing was to be replaced, a
// file that appeared meanwhile is not replaced either, where the system can
// tell: false then.
bool renameInFolder(int folder, const QByteArray& from, const QByteArray& to, bool replace, const QString& target)
{
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (!replace) {
        if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        if (errno != EINVAL && errno != ENOSYS) { // file systems that cannot; the check before must do
            throwFileError(errno, target);
        }
    }
#else
    Q_UNUSED(replace);
#endif
    if (::renameat(folder, from.constData(), folder, to.constData()) != 0) {
        throwFileError(errno, target);
    }
    return true;
}

// Flushes a rename to disk: the new name lives in the folder, not in the file.
// A folder we may write but not read cannot be opened for this, and some file
// systems do not flush folders; then there is nothing more to do.
void syncFolder(int folder, const QString& target)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

} // namespace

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
#ifdef Q_OS_LINUX
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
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
    FileStatus st;
    m_exists = reachDestination(target, &m_folder, &m_name, &st, &m_file);
    if (m_exists) {
        // Replacing a pipe or a device node by a file would be no output at all.
        if (!isRegular(st)) {
            refuseKind(isFolder(st), target, MsgOutputNotRegularFile);
        }
        checkWritable(m_folder.get(), m_name, target);
        m_device = static_cast<quint64>(st.st_dev);
        m_inode = static_cast<quint64>(st.st_ino);
    }
    // In the folder of the file it replaces, so that the rename that commits
    // it stays on one file system; owner only, as a decrypted file's plain
    // text goes into it.
    m_fd = createTemporaryAt(m_folder.get(), 0600, &m_temp);
    if (m_fd < 0) {
        throwFileError(errno, target);
    }
}

SafeOutputFile::~SafeOutputFile()
{
    if (!m_committed) {
        closeDescriptor();
        ::unlinkat(m_folder.get(), QFile::encodeName(m_temp).constData(), 0);
    }
}

void SafeOutputFile::commit()
{
    // The data goes to disk while only we may read it: a crash before the
    // rename must not leave plain text readable by others in the folder.
    if (syncDescriptor(m_fd) != 0) {
        throwFileError(errno, m_target);
    }
    // The name must still lead where it led at the start (the file is held
    // since, so its identity cannot have passed to another); owner and mode
    // are that file's.
    FileStatus now;
    const bool exists = ::fstatat(m_folder.get(), m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        throwFileError(errno, m_target);
    }
    if (exists != m_exists ||
        (exists && (static_cast<quint64>(now.st_dev) != m_device || static_cast<quint64>(now.st_ino) != m_inode))) {
        throw QovError(MsgOutputReplaced);
    }
    mode_t mode;
    if (exists) {
        // Only root may give a file away; a group of ours may still be kept
        // when the owner cannot.
        if (::fchown(m_fd, now.st_uid, now.st_gid) != 0 && ::fchown(m_fd, static_cast<uid_t>(-1), now.st_gid) != 0) {
            // the output stays ours, with our group
        }
        // Never the set-user-ID and set-group-ID bits, which writing the file
        // in place clears too: the content is new, and the owner may not be
        // the old one. The sticky bit means nothing on a file here, and BSD
        // refuses it to users.
        mode = now.st_mode & 0777;
    } else {
        mode = newFileMode(m_folder.get());
    }
    // Set after the data's flush, with no flush of its own: a crash that
    // loses it leaves the file private, and the folder's flush below commits
    // it with the rename on journaling file systems.
    if (::fchmod(m_fd, mode) != 0) {
        // File systems without modes (FAT) refuse; the output then has theirs.
        const int error = errno;
        if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP) {
            throwFileError(error, m_target);
        }
    }
    const int fd = m_fd;
    m_fd = -1;
    if (closeFd(fd) != 0) {
        throwFileError(errno, m_target);
    }
    if (!renameInFolder(m_folder.get(), QFile::encodeName(m_temp), m_name, m_exists, m_target)) {
        throw QovError(MsgOutputReplaced);
    }
    m_committed = true;
    syncFolder(m_folder.get(), m_target);
}
