#pragma once

// What the shared flow of the file layer (fileio.cpp) asks of a platform
// (fileio_unix.cpp, fileio_win.cpp): small operations on handles and names
// that report what they found, and errno values for what failed. What is
// refused, tried again, waited for, replaced or made, and in which order, is
// decided in fileio.cpp alone.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace FileIoPrivate {

// A name or path as the system takes it: bytes on Unix, where a link may hold
// a name in any encoding, UTF-16 text on Windows.
#ifdef Q_OS_WIN
using NativePath = QString;
#else
using NativePath = QByteArray;
#endif

// A descriptor on Unix, a HANDLE on Windows; -1 is none on both.
using NativeHandle = std::intptr_t;
constexpr NativeHandle kNoHandle = -1;
void closeHandle(NativeHandle handle);

// A handle its holder closes, also when a constructor throws.
class Held
{
public:
    explicit Held(NativeHandle handle = kNoHandle) : m_handle(handle) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    NativeHandle get() const { return m_handle; }
    // Hands the handle over: the holder no longer closes it.
    NativeHandle release()
    {
        const NativeHandle handle = m_handle;
        m_handle = kNoHandle;
        return handle;
    }
    bool valid() const { return m_handle != kNoHandle; }
    void reset(NativeHandle handle = kNoHandle)
    {
        if (valid()) {
            closeHandle(m_handle);
        }
        m_handle = handle;
    }

private:
    NativeHandle m_handle;
};

// Which file: device and inode on Unix, volume serial and file index on
// Windows.
struct FileId
{
    quint64 device = 0;
    quint64 index = 0;

    bool operator==(const FileId& other) const { return device == other.device && index == other.index; }
    bool operator!=(const FileId& other) const { return !(*this == other); }
};

enum class Kind { Regular, Folder, Link, Other };

// Who owns an entry, as far as the rules for names that others may have put
// in a shared folder need it.
struct Owner
{
    bool known = false; // false where the system does not tell; no owner rule applies then
    bool us = false;
    bool privileged = false;  // root
    bool folderOwner = false; // the owner of the folder that holds the name
};

// What a name or a handle leads to.
struct Status
{
    Kind kind = Kind::Other;
    // False for what has no identity of a file (a name in Windows' device
    // namespace): such a thing is the same as nothing else.
    bool identified = true;
    FileId id;
    qint64 size = 0;
    Owner owner;
    quint32 links = 1;      // hard links
    bool readOnly = false;  // Windows' read-only attribute
    bool encrypted = false; // encrypted by the system for its user (Windows' EFS)
    // What a replacement takes over, in the platform's own terms (the mode
    // on Unix, the attributes on Windows; owner and group ids where the
    // system has them). Only the platform reads them.
    quint32 attributes = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    // Windows: the access list as the system gives it (empty where the
    // volume keeps none), or the error that kept it from being read, which
    // matters only where it is to be carried over; and the creation time.
    QByteArray accessList;
    int accessListError = 0;
    quint64 created = 0;
};

// The bits of a folder's mode that the rules for shared folders read; none
// where the system has no such bits.
struct FolderMode
{
    bool groupMayWrite = false;
    bool othersMayWrite = false; // everyone
    bool sticky = false;
    bool ours = false; // the folder's owner is us
};

// A folder held open; its names are looked up in it.
struct FolderState
{
    Held handle;
    FileId id;
    // Someone else may have put this folder where it is: nothing in it is
    // trusted but what we or root own.
    bool trustsNobody = false;
    // A folder of Windows' device namespace (\\.\): no folder of files, and
    // nothing in it is looked at, as that already opens a device.
    bool devices = false;
};

// The text in which the platform takes `path`, and a single name.
NativePath nativePath(const QString& path);
NativePath nativeName(const QString& name);
// A name as text, to compare names as a file system that ignores case does.
QString nameText(const NativePath& name);
struct PathParts
{
    NativePath folder; // the path up to its last separator
    NativePath name;   // what follows that separator (empty after a trailing one)
};

// Paths whose folder parts are the same name files of one folder.
PathParts splitPath(const NativePath& path);
// Whether `path` is walked from a root rather than from the folder it is
// read in.
bool isAbsolute(const NativePath& path);
// Removes the first name from `path` and returns it, with the separators
// before and after it; empty when there is none.
NativePath takeFirstName(NativePath* path);
// `first` followed by `rest`, as names of one path.
NativePath joinedNames(const NativePath& first, const NativePath& rest);

// The folder from which `path` is walked: the root (on Windows the volume or
// the share) of an absolute path, the current folder of a relative one;
// `rest` gets what is below it.
int openStart(const NativePath& path, std::shared_ptr<FolderState>* start, NativePath* rest);
// Looks at `name` in `folder` without following a link there: ENOENT when
// there is no such entry. Where `held` is given, the entry is also held
// where the system can do so without being seen (no open for reading or
// writing), so that its identity cannot pass to another file if it is
// removed meanwhile; a link always, so that the link read is the one judged.
int lookAt(const FolderState& folder, const NativePath& name, Status* status, Held* held);
// What enterFolder() reports where another folder took the name since it
// was looked at (no errno value says so on every platform).
constexpr int kNameTakenMeanwhile = -1;

// The folder `name` of `folder`, as lookAt() saw it (`looked`) and held it:
// ENOTDIR where it is a folder no more, kNameTakenMeanwhile where another
// took its name.
int enterFolder(const FolderState& folder, const NativePath& name, const Status& looked, Held* held,
                std::shared_ptr<FolderState>* entered);
// The folder that holds `folder`, which a walk started in (a root is its own).
int enterParent(const std::shared_ptr<const FolderState>& folder, std::shared_ptr<const FolderState>* parent);
// The target of the link that lookAt() held as `held`.
int readLink(const Held& held, NativePath* target);
int folderMode(const FolderState& folder, FolderMode* mode);

// Whether a link at an output's name is followed (Unix) or refused
// (Windows, where replacing it would put a plain file in its place).
bool followsLinksAtOutput();
// Whether this process may replace any name in a sticky folder (root).
bool mayIgnoreStickyFolders();
// Whether this user may write the existing file `name` in `folder` (held as
// `held` by lookAt()) in place: 0 or the errno value of the refusal. Unix
// tells it without an open for writing, which a folder watcher would see.
int mayWrite(const FolderState& folder, const NativePath& name, const Held& held, const Status& status);
// Whether the move into place could take the name `name` from the file that
// has it (Windows: no holder keeps its deletion, and this user may delete
// it): 0, EBUSY while another program holds it without sharing its deletion,
// or another errno value.
int mayReplace(const FolderState& folder, const NativePath& name);

// A file with no name in `folder`, readable by its owner only, open for
// writing as `fd`: EOPNOTSUPP (among others) where the system makes none.
int createUnnamed(const FolderState& folder, int* fd);
// The new file `name` in `folder`, created exclusively (EEXIST where the
// name is taken) and readable by its owner only, open for writing as `fd`.
// `made` gets what creating it gave that it lacks while it is written
// (Windows: the access list that the folder passes on), for carryOver().
int createNamed(const FolderState& folder, const NativePath& name, int* fd, QByteArray* made);
// Gives the unnamed file `fd` the name `name` in `folder`; EEXIST where the
// name is taken.
int nameUnnamed(int fd, const FolderState& folder, const NativePath& name);
// Moves the named file `temporary`, open as `fd`, onto `name` in `folder`.
// Without `replace` a file at the name is kept (EEXIST), and EINVAL or
// ENOSYS say that the file system cannot keep it in the same step. Windows
// moves the open file itself; a holder that does not let go is EBUSY.
int moveTemporary(int fd, const FolderState& folder, const NativePath& temporary, const NativePath& name, bool replace);
// Renames `from` onto `to` in `folder`, replacing what has that name.
int renameName(const FolderState& folder, const NativePath& from, const NativePath& to);
// Gives the file `from` of `folder` the second name `to` (EEXIST where it is
// taken).
int linkName(const FolderState& folder, const NativePath& from, const NativePath& to);
int removeName(const FolderState& folder, const NativePath& name);
// Removes our temporary file `name` of `folder`, open as `fd` (by its
// handle where the system can).
int removeTemporary(int fd, const FolderState& folder, const NativePath& name);
// Whether the errno value of a call says that the file system does not offer
// it at all (FAT has no modes; FUSE drivers may have neither modes, nor
// links, nor renames that keep a name).
bool notOffered(int error);

// Flushes the file's data to disk.
int flushFile(int fd);
// Whether an output gets what it carries over before it is moved into place
// (Windows: its access list, which must be given or nothing replaced; the
// file is shared with nobody until then) or after (Unix: no name of ours
// shows the plain text with a mode that others may read).
extern const bool kCarryOverBeforeMove;
// Gives the file of `fd` what it takes over from `replaced`, or, without
// one, what a file created in `folder` gets (with `made`, what createNamed()
// kept of it).
int carryOver(int fd, const FolderState& folder, const Status* replaced, const QByteArray& made);
// Flushes a move to disk, where the system asks for that.
int flushFolder(const FolderState& folder);

// Opens for reading, without waiting, the file that lookAt() held as
// `pinned` (`name` in `folder`); Windows opens the name again, and the flow
// compares what it reaches with what was looked at.
int openPinned(const FolderState& folder, const NativePath& name, const Held& pinned, int* fd);
// The status of an open descriptor.
int statusOf(int fd, Status* status);

// One read or write of at most `size` bytes: the count, or -1 with errno set.
qint64 readSome(int fd, char* buffer, std::size_t size);
qint64 writeSome(int fd, const char* data, std::size_t size);
int closeFd(int fd);
// Starts writing `length` bytes from `offset` to disk without waiting, where
// the system can; failures show when the file is flushed.
void startWriteback(int fd, qint64 offset, qint64 length);

// A short name for a temporary file of ours: a long target name must not make
// it too long for the file system.
QString temporaryName();

} // namespace FileIoPrivate
