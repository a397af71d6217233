// The file layer's flow, the same on every platform: how a path is walked,
// what is looked at, what is refused, replaced or made, and in which order.
// The operations it needs of the system are in fileio_unix.cpp and
// fileio_win.cpp (see fileio_p.h); they report, this file decides.

#include "fileio.h"

#include "fileio_p.h"
#include "qoverror.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <vector>

using namespace FileIoPrivate;

const QString MsgNotRegularFile = QStringLiteral("不是普通文件，无法加密或解密！");
const QString MsgOutputNotRegularFile = QStringLiteral("输出文件名已被一个非普通文件占用，无法覆盖！");
const QString MsgInputReplaced = QStringLiteral("输入文件在打开时被替换，已停止处理！");
const QString MsgOutputReplaced = QStringLiteral("输出文件在处理过程中被替换，已停止处理！");
const QString MsgOutputIsLink = QStringLiteral("输出文件名是一个链接，无法覆盖！");

namespace FileIoPrivate {

// The folders from a walk's start to a row's folder, that folder last.
using Way = std::vector<std::shared_ptr<const FolderState>>;

struct RowFolder
{
    Way way;
    NativePath part; // the folder part of the path it was reached by
};

struct InputState
{
    QString path; // as given; failures name it
    // The name as given, in the folder it is in, and the file it led to.
    std::shared_ptr<const FolderState> givenFolder;
    NativePath givenName;
    std::shared_ptr<const FolderState> folder;
    NativePath name;
    Status pinned;
    Held held; // the pinned file, where the system can hold it unopened
    int fd = -1;
};

struct OutputState
{
    QString target; // as given; failures name it
    std::shared_ptr<const FolderState> givenFolder;
    NativePath givenName;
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
    bool unnamed = false; // written without a name until it takes its own
    NativePath temporary; // a name of ours in `folder`, where the file has one
    QByteArray made;      // what creating the named file gave it (createNamed())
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

// Links followed on one path before giving up, as Linux does.
constexpr int kMaxLinks = 40;

// Names tried for a temporary file before giving up.
constexpr int kTemporaryAttempts = 16;

// A virus scanner or a search indexer opens a file that has just been
// written, and lets it go soon: for that long a holder is waited for.
constexpr int kPassingHolderMs = 1000;
constexpr int kRetryStepMs = 50;

void check(int error, const QString& path)
{
    if (error != 0) {
        throwFileError(error, path);
    }
}

// A holder that did not let go in time: to the user, the file is not theirs
// to replace.
void checkHeld(int error, const QString& path)
{
    check(error == EBUSY ? EACCES : error, path);
}

// Runs `attempt` again while it reports EBUSY (and, where `alsoDenied`,
// EACCES), for at most as long as a passing holder keeps a file; its last
// result.
template <typename Attempt>
int whileHeld(Attempt attempt, bool alsoDenied)
{
    const QDeadlineTimer deadline(kPassingHolderMs);
    for (;;) {
        const int error = attempt();
        const bool held = error == EBUSY || (alsoDenied && error == EACCES);
        if (!held || deadline.hasExpired()) {
            return error;
        }
        QThread::msleep(kRetryStepMs);
    }
}

// The refusal of what is not a regular file: a folder has the errno wording.
[[noreturn]] void refuseKind(Kind kind, const QString& path, const QString& message)
{
    if (kind == Kind::Folder) {
        throwFileError(EISDIR, path);
    }
    throw QovError(message);
}

bool isDot(const NativePath& name)
{
    return name.size() == 1 && name.at(0) == '.';
}

bool isDotDot(const NativePath& name)
{
    return name.size() == 2 && name.at(0) == '.' && name.at(1) == '.';
}

NativePath dot()
{
    return NativePath(1, '.');
}

// Whether someone else may have put this entry of `folder` (whose mode is
// `mode`) where it is for us. Its owner is neither us, nor root, nor the
// folder's owner, and the folder's group or everyone may write in it; or the
// folder is itself such an entry, and its owner is not us nor root; or it is
// a second name of a file, in a folder that its group or everyone may write,
// whoever owns it: a hard link to a file of ours, or of root's, carries that
// owner where another put it. A link planted so leads our output onto a file
// of ours elsewhere; a file planted so would give its owner our output, with
// the mode and owner that carrying them over keeps. Linux's
// fs.protected_symlinks, fs.protected_hardlinks and fs.protected_regular
// guard sticky folders only, or not by default, and not the links we follow
// ourselves, so the rule is applied here, whatever the machine is set to,
// and for root too.
bool planted(const Status& entry, const FolderState& folder, const FolderMode& mode)
{
    const bool othersMayWrite = mode.groupMayWrite || mode.othersMayWrite;
    if (entry.kind != Kind::Folder && entry.links > 1 && othersMayWrite) {
        return true;
    }
    const Owner& owner = entry.owner;
    if (!owner.known || owner.us || owner.privileged) {
        return false;
    }
    return folder.trustsNobody || (!owner.folderOwner && othersMayWrite);
}

FolderMode modeOf(const FolderState& folder, const QString& path)
{
    FolderMode mode;
    check(folderMode(folder, &mode), path);
    return mode;
}

// A walk of paths one name at a time from a folder held open: each folder on
// the way is opened from the one before, and each link is judged and then
// followed here, not by the system, so that no link that someone else put
// on the way leads us anywhere. Failures name the path the caller gave.
class Walk
{
public:
    Walk(const QString& path, const QString& replacedMessage) : m_path(path), m_replaced(replacedMessage) {}

    // Stands in the last folder of `way`.
    void standIn(const Way& way) { m_way = way; }
    const Way& way() const { return m_way; }
    const std::shared_ptr<const FolderState>& folder() const { return m_way.back(); }

    // Walks `path` from the folder the walk stands in (from the start of an
    // absolute path, or of any path where it stands nowhere yet) to the
    // folder of its last name, and returns that name.
    NativePath toLastName(NativePath path)
    {
        for (;;) {
            if (m_way.empty() || isAbsolute(path)) {
                start(&path);
                if (folder()->devices) {
                    return path; // a device's name, not to be walked
                }
            }
            const NativePath name = takeFirstName(&path);
            NativePath rest = path;
            if (takeFirstName(&rest).isEmpty()) {
                return name.isEmpty() ? dot() : name;
            }
            if (isDot(name)) {
                continue;
            }
            if (isDotDot(name)) {
                up();
                continue;
            }
            Status status;
            Held held;
            check(lookAt(*folder(), name, &status, &held), m_path);
            if (status.kind == Kind::Folder) {
                enter(name, status, &held);
            } else if (status.kind == Kind::Link) {
                path = joinedNames(linkTarget(status, held), path);
            } else {
                throwFileError(ENOTDIR, m_path);
            }
        }
    }

    // Follows a link of the folder the walk stands in (looked at as `link`,
    // held as `held`) to the folder of its target's last name, and returns
    // that name.
    NativePath throughLink(const Status& link, const Held& held) { return toLastName(linkTarget(link, held)); }

private:
    void start(NativePath* path)
    {
        std::shared_ptr<FolderState> start;
        NativePath rest;
        check(openStart(*path, &start, &rest), m_path);
        m_way.assign(1, std::move(start));
        *path = rest;
    }

    void up()
    {
        if (m_way.size() > 1) {
            m_way.pop_back();
            return;
        }
        // Above where the walk started (the current folder's parent): a
        // folder of the user's own way there.
        std::shared_ptr<const FolderState> parent;
        check(enterParent(folder(), &parent), m_path);
        m_way.back() = std::move(parent);
    }

    // Enters a folder on the way. Entering is not refused, even where
    // someone else may have put the folder there: reading an input there is
    // the job. But nothing in it is trusted then but what we or root own.
    void enter(const NativePath& name, const Status& status, Held* held)
    {
        const bool untrusted = planted(status, *folder(), modeOf(*folder(), m_path));
        std::shared_ptr<FolderState> next;
        const int error = enterFolder(*folder(), name, status, held, &next);
        if (error == kNameTakenMeanwhile) {
            throw QovError(m_replaced);
        }
        check(error, m_path);
        next->trustsNobody = untrusted;
        m_way.push_back(std::move(next));
    }

    // A link on the way: refused when someone else may have put it there or
    // when it is one link too many, else its target.
    NativePath linkTarget(const Status& link, const Held& held)
    {
        if (++m_links > kMaxLinks) {
            throwFileError(ELOOP, m_path);
        }
        if (planted(link, *folder(), modeOf(*folder(), m_path))) {
            throwFileError(EACCES, m_path);
        }
        NativePath target;
        check(readLink(held, &target), m_path);
        return target;
    }

    QString m_path;
    QString m_replaced;
    Way m_way;
    int m_links = 0;
};

// Walks to the folder of the last name of `path`, from the row's folder where
// `path` names a file of it, and returns that name.
NativePath walkToName(Walk& walk, const std::shared_ptr<const RowFolder>& row, const QString& path)
{
    const NativePath native = nativePath(path);
    const PathParts parts = splitPath(native);
    if (row && row->part == parts.folder && !parts.name.isEmpty()) {
        walk.standIn(row->way);
        return parts.name;
    }
    return walk.toLastName(native);
}

// Whether `a` in `aFolder` and `b` in `bFolder` are names of one file where
// the file system ignores case. Some do (FAT, exFAT, NTFS, and folders set
// so on ext4), and some of those number their files per name (FUSE
// drivers), so that no identity tells such names apart.
bool sameNameIgnoringCase(const FolderState& aFolder, const NativePath& a, const FolderState& bFolder,
                          const NativePath& b)
{
    return !aFolder.devices && !bFolder.devices && aFolder.id == bFolder.id &&
           nameText(a).compare(nameText(b), Qt::CaseInsensitive) == 0;
}

// Whether the name `name` of `folder` leads to our file `fd`: in a folder
// that others may write, they may have moved it away and put another file
// at its name.
bool stillOurs(int fd, const FolderState& folder, const NativePath& name)
{
    Status ours;
    Status there;
    return statusOf(fd, &ours) == 0 && lookAt(folder, name, &there, nullptr) == 0 && there.kind == Kind::Regular &&
           there.id == ours.id;
}

// Gives the unnamed output its name, over the old file where `replace`.
void nameUnnamedOutput(OutputState& s, bool replace)
{
    if (!replace) {
        // A link never replaces a name: a file that appeared at it stays.
        const int error = nameUnnamed(s.fd, *s.folder, s.name);
        if (error == EEXIST) {
            throw QovError(MsgOutputReplaced);
        }
        check(error, s.target);
        return;
    }
    // No call gives an unnamed file a name that another file has: a name of
    // its own first, then the rename over the old file. A kill between the
    // two leaves that name, readable by its owner only.
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
        s.temporary = nativeName(temporaryName());
        error = nameUnnamed(s.fd, *s.folder, s.temporary);
    }
    check(error, s.target);
    s.temporaryMade = true;
    check(renameName(*s.folder, s.temporary, s.name), s.target);
}

// Moves the named temporary file onto the output's name, over the old file
// where `replace`.
void moveNamedOutput(OutputState& s, bool replace)
{
    if (!stillOurs(s.fd, *s.folder, s.temporary)) {
        throw QovError(MsgOutputReplaced);
    }
    if (replace) {
        // A program that opens the old output just now (a virus scanner) is
        // waited for.
        checkHeld(whileHeld([&] { return moveTemporary(s.fd, *s.folder, s.temporary, s.name, true); }, true), s.target);
        return;
    }
    int error = moveTemporary(s.fd, *s.folder, s.temporary, s.name, false);
    if (error == EEXIST) {
        throw QovError(MsgOutputReplaced);
    }
    if (error != EINVAL && error != ENOSYS) {
        check(error, s.target);
        return;
    }
    // File systems that cannot rename without replacing (FUSE): a second
    // name refuses an existing one as well, and the temporary name then
    // goes. Where it cannot go, the output's name goes again, so that the
    // row either succeeds with the output in place or fails with the name as
    // it was; where neither can go, the output stays in place.
    error = linkName(*s.folder, s.temporary, s.name);
    if (error == 0) {
        const int removed = removeName(*s.folder, s.temporary);
        if (removed != 0 && removeName(*s.folder, s.name) == 0) {
            throwFileError(removed, s.target);
        }
        return;
    }
    if (error == EEXIST) {
        throw QovError(MsgOutputReplaced);
    }
    if (!notOffered(error)) {
        throwFileError(error, s.target);
    }
    // Nor links: a last look at the name, and the plain rename.
    Status there;
    const int looked = lookAt(*s.folder, s.name, &there, nullptr);
    if (looked == 0) {
        throw QovError(MsgOutputReplaced);
    }
    if (looked != ENOENT) {
        throwFileError(looked, s.target);
    }
    check(moveTemporary(s.fd, *s.folder, s.temporary, s.name, true), s.target);
}

} // namespace

QString FileIoPrivate::temporaryName()
{
    const quint64 tag = QRandomGenerator::global()->generate64();
    return QStringLiteral(".zkep-") + QString::number(tag, 16) + QStringLiteral(".tmp");
}

Folder::Folder(const QString& path)
{
    Walk walk(path, MsgInputReplaced);
    const NativePath native = nativePath(path);
    walk.toLastName(native);
    auto row = std::make_shared<RowFolder>();
    row->way = walk.way();
    row->part = splitPath(native).folder;
    m_state = std::move(row);
}

InputFile::InputFile(const Folder& folder, const QString& path) : m_state(std::make_unique<InputState>())
{
    InputState& s = *m_state;
    s.path = path;
    Walk walk(path, MsgInputReplaced);
    NativePath name = walkToName(walk, folder.m_state, path);
    s.givenFolder = walk.folder();
    s.givenName = name;
    // Opening is already acting: it releases a writer that waits at a pipe,
    // which then loses what it writes, and opening a device node may act on
    // the device. So what the name leads to is looked at first, and only that
    // is opened; its links are followed as on the way to it.
    for (;;) {
        check(lookAt(*walk.folder(), name, &s.pinned, &s.held), path);
        if (s.pinned.kind != Kind::Link) {
            break;
        }
        name = walk.throughLink(s.pinned, s.held);
    }
    s.folder = walk.folder();
    s.name = name;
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
    int fd = -1;
    check(openPinned(*s.folder, s.name, s.held, &fd), s.path);
    Status st;
    const int error = statusOf(fd, &st);
    if (error != 0) {
        closeFd(fd);
        throwFileError(error, s.path);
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
    check(statusOf(s.fd, &st), s.path);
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
    Walk walk(target, MsgOutputReplaced);
    NativePath name = walkToName(walk, folder.m_state, target);
    s.givenFolder = walk.folder();
    s.givenName = name;
    // The file that opening the output for writing would reach: links at its
    // name are followed where the system's links are, also a chain of them,
    // and a link whose target is missing leads to that target, which opening
    // would create.
    for (;;) {
        const int error = lookAt(*walk.folder(), name, &s.pinned, &s.held);
        if (error == ENOENT) {
            break;
        }
        check(error, target);
        if (s.pinned.kind != Kind::Link) {
            s.exists = true;
            break;
        }
        if (!followsLinksAtOutput()) {
            throw QovError(MsgOutputIsLink);
        }
        name = walk.throughLink(s.pinned, s.held);
    }
    s.folder = walk.folder();
    s.name = name;
}

SafeOutputFile::SafeOutputFile(const QString& target) : SafeOutputFile(Folder(target), target)
{}

SafeOutputFile::~SafeOutputFile()
{
    OutputState& s = *m_state;
    // Only a name that still leads to our file is ours to remove.
    if (s.temporaryMade && !s.committed && s.fd >= 0 && stillOurs(s.fd, *s.folder, s.temporary)) {
        removeTemporary(s.fd, *s.folder, s.temporary);
    }
    if (s.fd >= 0) {
        closeFd(s.fd);
    }
}

bool SafeOutputFile::replaces(const InputFile& input) const
{
    const OutputState& out = *m_state;
    const InputState& in = *input.m_state;
    if (out.exists && out.pinned.identified && in.pinned.identified && out.pinned.id == in.pinned.id) {
        return true;
    }
    return sameNameIgnoringCase(*out.givenFolder, out.givenName, *in.givenFolder, in.givenName) ||
           sameNameIgnoringCase(*out.folder, out.name, *in.folder, in.name);
}

void SafeOutputFile::open()
{
    OutputState& s = *m_state;
    if (s.exists) {
        // Replacing a pipe or a device node by a file would be no output at all.
        if (s.pinned.kind != Kind::Regular) {
            refuseKind(s.pinned.kind, s.target, MsgOutputNotRegularFile);
        }
        const FolderMode mode = modeOf(*s.folder, s.target);
        const Owner& owner = s.pinned.owner;
        s.asNew = planted(s.pinned, *s.folder, mode);
        // In a sticky folder its owner keeps the name (as Linux's
        // fs.protected_regular at level 2 would refuse to open it): nothing is
        // made for a move that would fail at the end. Elsewhere its write
        // protection, which guards a file of the user's own, is not ours to
        // keep.
        if (mode.sticky && s.asNew && !owner.us) {
            throwFileError(EACCES, s.target);
        }
        // Only the file's owner, the folder's and root may take a name in a
        // sticky folder; the move would fail after all the work.
        if (mode.sticky && owner.known && !owner.us && !mode.ours && !mayIgnoreStickyFolders()) {
            throwFileError(EPERM, s.target);
        }
        // Windows: a rename does not replace a read-only file, and a file
        // that the system encrypts for its user must not become a plain one,
        // readable where it was not.
        if (s.pinned.readOnly || s.pinned.encrypted) {
            throwFileError(EACCES, s.target);
        }
        // A holder that does not share the file's deletion may be passing
        // (a virus scanner), and is waited for; a refusal is not, and a batch
        // of such files must not wait a second for each.
        checkHeld(whileHeld([&] { return mayReplace(*s.folder, s.name); }, false), s.target);
        if (!s.asNew) {
            check(mayWrite(*s.folder, s.name, s.held, s.pinned), s.target);
        }
    }
    // In the folder of the file it replaces, so that the move that commits
    // it stays on one file system; owner only, as a decrypted file's plain
    // text goes into it. Without a name where the system can: nobody can
    // take it from us, and a kill leaves nothing.
    if (createUnnamed(*s.folder, &s.fd) == 0) {
        s.unnamed = true;
        return;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryAttempts && error == EEXIST; ++attempt) {
        s.temporary = nativeName(temporaryName());
        error = createNamed(*s.folder, s.temporary, &s.fd, &s.made);
    }
    check(error, s.target);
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
    check(flushFile(s.fd), s.target);
    // The name must still lead where it led at the start (the file is held
    // since where the system can, so that its identity cannot have passed to
    // another); what carries over is that file's as it is now.
    Status now;
    const int looked = lookAt(*s.folder, s.name, &now, nullptr);
    if (looked != 0 && looked != ENOENT) {
        throwFileError(looked, s.target);
    }
    const bool exists = looked == 0;
    if (exists != s.exists || (exists && now.id != s.pinned.id)) {
        throw QovError(MsgOutputReplaced);
    }
    const Status* replaced = exists && !s.asNew ? &now : nullptr;
    if (kCarryOverBeforeMove) {
        check(carryOver(s.fd, *s.folder, replaced, s.made), s.target);
    }
    if (s.unnamed) {
        nameUnnamedOutput(s, exists);
    } else {
        moveNamedOutput(s, exists);
    }
    s.committed = true;
    // Whoever may write the folder may have put another file at the name
    // right after the move; ours then is not the output, and gets nothing
    // that would let others read it.
    if (!stillOurs(s.fd, *s.folder, s.name)) {
        throw QovError(MsgOutputReplaced);
    }
    if (!kCarryOverBeforeMove) {
        check(carryOver(s.fd, *s.folder, replaced, s.made), s.target);
    }
    // The data is on disk since the flush above: a file system that reports
    // a failed write only at the close has done so there.
    closeFd(s.fd);
    s.fd = -1;
    check(flushFolder(*s.folder), s.target);
}
