// The file layer's flow, the same on every platform: what is looked at, what
// is refused, replaced or made, and in which order. The operations it needs
// of the system are in fileio_unix.cpp and fileio_win.cpp (see fileio_p.h).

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

namespace FileIoPrivate {

struct InputState
{
    QString path; // as given; failures name it
    std::shared_ptr<const FolderState> folder;
    NativePath name;
    Status pinned;
    Held held; // the pinned file, where the system can hold it unopened
    int fd = -1;
};

struct OutputState
{
    QString target; // as given; failures name it
    // The folder of the file that is replaced, held from the start so that
    // every later look-up of a name happens in the same folder.
    std::shared_ptr<const FolderState> folder;
    NativePath name; // the replaced file's name in `folder`
    bool exists = false;
    Status pinned; // what the name led to at the start, where `exists`
    Held held;     // that file, where the system can hold it unopened
    // The file there is replaced as if there were none: someone else may
    // have put it there (planted()), so nothing of it carries over.
    bool asNew = false;
    NativePath temporary;
    bool temporaryMade = false;
    bool committed = false;
    int fd = -1;
    qint64 written = 0;
    qint64 writebackStart = 0;
};

} // namespace FileIoPrivate

namespace {

// Output written since the last start of writeback; see SafeOutputFile::write.
constexpr qint64 kWritebackStep = 8 * 1024 * 1024;

// Links followed to reach an output before giving up, as Linux does.
constexpr int kMaxLinks = 40;

// The refusal of what is not a regular file: a folder has the errno wording.
[[noreturn]] void refuseKind(Kind kind, const QString& path, const QString& message)
{
    if (kind == Kind::Folder) {
        throwFileError(EISDIR, path);
    }
    throw QovError(message);
}

// Closes `fd` and throws the errno wording of `error` for `path`.
[[noreturn]] void closeAndThrow(int fd, int error, const QString& path)
{
    closeFd(fd);
    throwFileError(error, path);
}

// The folder that holds the last name of `path`: the row's own where it is
// the same, so that the row looks its names up in one folder.
std::shared_ptr<const FolderState> folderOf(const std::shared_ptr<const FolderState>& row, const PathParts& parts,
                                            const QString& path)
{
    if (row && row->path == parts.folder) {
        return row;
    }
    return openFolder(nullptr, parts.folder, path);
}

// Whether someone else may have put this entry where it is for us: its owner
// is neither us, nor root, nor the folder's owner, and the folder's group or
// everyone may write in the folder. A link planted so leads our output onto a
// file of ours elsewhere; a file planted so would give its owner our output,
// with the mode and owner that carrying them over keeps. Linux's
// fs.protected_symlinks and fs.protected_regular guard sticky folders only,
// and not the links we follow ourselves, so the rule is applied here,
// whatever the machine is set to, and for root too.
bool planted(const Status& entry, const FolderMode& folder)
{
    const Owner& owner = entry.owner;
    return owner.known && !owner.us && !owner.privileged && !owner.folderOwner &&
           (folder.groupMayWrite || folder.othersMayWrite);
}

// A link on the way to an output, at `name` in `folder` (`held` is what
// lookAt() held): refused when someone else may have put it there or when it
// is one link too many, else its target.
NativePath linkTarget(const FolderState& folder, const NativePath& name, const Status& link, const Held& held,
                      int* links, const QString& target)
{
    if (++*links > kMaxLinks) {
        throwFileError(ELOOP, target);
    }
    if (planted(link, folderMode(folder, target))) {
        throwFileError(EACCES, target);
    }
    return readLink(folder, name, held, target);
}

bool isDot(const NativePath& step)
{
    return step.size() == 1 && step.at(0) == '.';
}

// Moves the output's folder and name to where the link `path`, read in that
// folder, leads. The system would follow every link in the folders on the
// way, a link that someone else put in a shared folder among them; so each
// folder is opened from the one before without following a link at its name,
// and a link found there goes through linkTarget() like one at the name.
void followLink(OutputState& s, NativePath path, int* links)
{
    std::shared_ptr<const FolderState> folder = s.folder;
    const auto fromRoot = [&] {
        if (path.startsWith('/')) {
            folder = openFolder(nullptr, NativePath(1, '/'), s.target);
        }
    };
    fromRoot();
    for (int slash; (slash = path.indexOf('/')) >= 0;) {
        const NativePath step = path.left(slash);
        path = path.mid(slash + 1);
        if (step.isEmpty() || isDot(step)) {
            continue;
        }
        if (std::shared_ptr<const FolderState> next = openSubfolder(*folder, step, s.target)) {
            folder = std::move(next);
            continue;
        }
        Status status;
        Held held;
        if (!lookAt(*folder, step, &status, &held, s.target)) {
            throwFileError(ENOENT, s.target);
        }
        if (status.kind != Kind::Link) {
            throwFileError(ENOTDIR, s.target);
        }
        path = linkTarget(*folder, step, status, held, links, s.target) + '/' + path;
        fromRoot();
    }
    s.folder = std::move(folder);
    s.name = path.isEmpty() ? NativePath(1, '.') : path;
}

// Reaches the file that opening the output for writing would: links at its
// name are followed where the system's links are, also a chain of them, a
// relative one from its link's own folder, and a link whose target is
// missing leads to that target, which opening would create. Each step is
// taken in the folder held by the step before, so that no name is looked up
// twice. Returns false when the name leads to no file.
bool reachDestination(OutputState& s)
{
    int links = 0;
    for (;;) {
        if (!lookAt(*s.folder, s.name, &s.pinned, &s.held, s.target)) {
            return false;
        }
        if (s.pinned.kind != Kind::Link) {
            return true;
        }
        if (!followsLinks()) {
            throw QovError(MsgOutputIsLink);
        }
        followLink(s, linkTarget(*s.folder, s.name, s.pinned, s.held, &links, s.target), &links);
    }
}

} // namespace

QString FileIoPrivate::temporaryName()
{
    const quint64 tag = QRandomGenerator::global()->generate64();
    return QStringLiteral(".zkep-") + QString::number(tag, 16) + QStringLiteral(".tmp");
}

Folder::Folder(const QString& path) : m_state(openFolder(nullptr, splitPath(nativePath(path)).folder, path))
{}

InputFile::InputFile(const Folder& folder, const QString& path) : m_state(std::make_unique<InputState>())
{
    InputState& s = *m_state;
    s.path = path;
    const PathParts parts = splitPath(nativePath(path));
    s.folder = folderOf(folder.m_state, parts, path);
    s.name = parts.name;
    // Opening is already acting: it releases a writer that waits at a pipe,
    // which then loses what it writes, and opening a device node may act on
    // the device. So what the name leads to is looked at first, and only that
    // is opened.
    pinInput(*s.folder, s.name, &s.pinned, &s.held, path);
}

InputFile::InputFile(const QString& path) : InputFile(Folder(path), path)
{}

InputFile::~InputFile()
{
    if (m_state->fd >= 0) {
        closeFd(m_state->fd);
    }
}

void InputFile::open()
{
    InputState& s = *m_state;
    if (s.pinned.kind != Kind::Regular) {
        refuseKind(s.pinned.kind, s.path, MsgNotRegularFile);
    }
    const int fd = openPinned(*s.folder, s.name, s.held, s.path);
    Status st;
    if (!statusOf(fd, &st)) {
        closeAndThrow(fd, errno, s.path);
    }
    if (st.kind != Kind::Regular) {
        closeFd(fd);
        refuseKind(st.kind, s.path, MsgNotRegularFile);
    }
    if (st.id != s.pinned.id) {
        closeFd(fd);
        throw QovError(MsgInputReplaced);
    }
    s.fd = fd;
}

qint64 InputFile::size() const
{
    const InputState& s = *m_state;
    if (s.fd < 0) {
        return s.pinned.size;
    }
    Status st;
    if (!statusOf(s.fd, &st)) {
        throwFileError(errno, s.path);
    }
    return st.size;
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const qint64 n = readSome(m_state->fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError(errno, m_state->path);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

SafeOutputFile::SafeOutputFile(const Folder& folder, const QString& target) : m_state(std::make_unique<OutputState>())
{
    OutputState& s = *m_state;
    s.target = target;
    const PathParts parts = splitPath(nativePath(target));
    s.folder = folderOf(folder.m_state, parts, target);
    s.name = parts.name;
    s.exists = reachDestination(s);
}

SafeOutputFile::SafeOutputFile(const QString& target) : SafeOutputFile(Folder(target), target)
{}

SafeOutputFile::~SafeOutputFile()
{
    OutputState& s = *m_state;
    if (s.fd >= 0) {
        closeFd(s.fd);
    }
    if (s.temporaryMade && !s.committed) {
        removeTemporary(*s.folder, s.temporary);
    }
}

bool SafeOutputFile::replaces(const InputFile& input) const
{
    return m_state->exists && m_state->pinned.id == input.m_state->pinned.id;
}

void SafeOutputFile::open()
{
    OutputState& s = *m_state;
    if (s.exists) {
        // Replacing a pipe or a device node by a file would be no output at all.
        if (s.pinned.kind != Kind::Regular) {
            refuseKind(s.pinned.kind, s.target, MsgOutputNotRegularFile);
        }
        const FolderMode mode = folderMode(*s.folder, s.target);
        s.asNew = planted(s.pinned, mode);
        // In a sticky folder its owner keeps the name (as Linux's
        // fs.protected_regular at level 2 would refuse to open it); nothing
        // is made for a move that would fail at the end. Elsewhere its write
        // protection, which guards a file of the user's own, is not ours to
        // keep.
        if (s.asNew && mode.sticky) {
            throwFileError(EACCES, s.target);
        }
        checkReplaceable(*s.folder, s.name, s.pinned, s.target);
        if (!s.asNew) {
            checkWritable(*s.folder, s.name, s.pinned, s.target);
        }
    }
    // In the folder of the file it replaces, so that the move that commits
    // it stays on one file system; owner only, as a decrypted file's plain
    // text goes into it.
    s.fd = createTemporary(*s.folder, &s.temporary);
    if (s.fd < 0) {
        throwFileError(errno, s.target);
    }
    s.temporaryMade = true;
}

void SafeOutputFile::write(const char* data, std::size_t size)
{
    OutputState& s = *m_state;
    while (size > 0) {
        const qint64 n = writeSome(s.fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwFileError(errno, s.target);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        s.written += n;
    }
    // Without this the whole file would go to disk only at commit()'s flush,
    // after the last byte; started early, the disk works while we encrypt.
    if (s.written - s.writebackStart >= kWritebackStep) {
        startWriteback(s.fd, s.writebackStart, s.written - s.writebackStart);
        s.writebackStart = s.written;
    }
}

void SafeOutputFile::commit()
{
    OutputState& s = *m_state;
    // The data goes to disk while only we may read it: a crash before the
    // move must not leave plain text readable by others in the folder.
    if (flushFile(s.fd) != 0) {
        throwFileError(errno, s.target);
    }
    // The name must still lead where it led at the start (the file is held
    // since where the system can, so that its identity cannot have passed to
    // another); what carries over is that file's as it is now.
    Status now;
    const bool exists = lookAt(*s.folder, s.name, &now, nullptr, s.target);
    if (exists != s.exists || (exists && now.id != s.pinned.id)) {
        throw QovError(MsgOutputReplaced);
    }
    // Given after the data's flush, with no flush of its own: a crash that
    // loses it leaves the file private, and the folder's flush below commits
    // it with the move on journaling file systems.
    carryOver(s.fd, *s.folder, exists && !s.asNew ? &now : nullptr, s.target);
    const int fd = s.fd;
    s.fd = -1;
    if (!moveIntoPlace(*s.folder, fd, s.temporary, s.name, exists, s.target)) {
        throw QovError(MsgOutputReplaced);
    }
    s.committed = true;
    flushFolder(*s.folder, s.target);
}
