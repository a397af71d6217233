#pragma once

// What the shared flow of the file layer (fileio.cpp) asks of a platform
// (fileio_unix.cpp, fileio_win.cpp): small operations on handles and names.
// What is refused, replaced or made, and in which order, is decided in
// fileio.cpp alone, from what these operations report.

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
    bool known = false; // false where the system does not tell; no rule applies then
    bool us = false;
    bool privileged = false;  // root
    bool folderOwner = false; // the owner of the folder that holds the name
};

// What a name or a handle leads to.
struct Status
{
    Kind kind = Kind::Other;
    FileId id;
    qint64 size = 0;
    Owner owner;
    // What a replacement takes over, in the platform's own terms (the mode
    // on Unix, the attributes on Windows; owner and group ids where the
    // system has them). Only the platform reads them.
    quint32 attributes = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    // Windows: the access list as the system gives it (empty where the
    // volume keeps none) and the creation time.
    QByteArray accessList;
    quint64 created = 0;
};

// The bits of a folder's mode that the rules for shared folders read; none
// where the system has no such bits.
struct FolderMode
{
    bool groupMayWrite = false;
    bool othersMayWrite = false; // everyone
    bool sticky = false;
};

// A folder held open; its names are looked up in it.
struct FolderState
{
    Held handle;
    // The folder part of the path it was opened by, as splitPath() gives it.
    // On Windows names below it are reached by this path (its extended form).
    NativePath path;
};

struct PathParts
{
    NativePath folder; // never empty: "." for a path without one
    NativePath name;   // never empty: "." for a path that names a folder
};

// The text in which the platform takes `path`.
NativePath nativePath(const QString& path);
// The folder part and the last name of a path.
PathParts splitPath(const NativePath& path);
// Opens `folder`, relative to `base` where it is relative and `base` is given
// (otherwise to the current folder). Failures name `target`.
std::shared_ptr<FolderState> openFolder(const FolderState* base, const NativePath& folder, const QString& target);
// Opens the folder `name` in `base` without following a link at that name:
// null where the name is no folder, a link among them (the shared flow
// follows the links on an output's way itself). Failures name `target`.
std::shared_ptr<FolderState> openSubfolder(const FolderState& base, const NativePath& name, const QString& target);

// Looks at `name` in `folder` without following a link there: false when
// there is no such entry. Where `held` is given, the entry is also held where
// the system can do so without being seen (no open for reading or writing),
// so that its identity cannot pass to another file if it is removed
// meanwhile.
bool lookAt(const FolderState& folder, const NativePath& name, Status* status, Held* held, const QString& target);
// Whether links at an output's name are followed (Unix) or refused (Windows).
bool followsLinks();
// The target of the link `name` in `folder`; `held` is what lookAt() held.
NativePath readLink(const FolderState& folder, const NativePath& name, const Held& held, const QString& target);
FolderMode folderMode(const FolderState& folder, const QString& target);
// Refuses an existing output this user could not write in place, without
// opening it for writing where the system can tell otherwise.
void checkWritable(const FolderState& folder, const NativePath& name, const Status& status, const QString& target);
// Refuses an existing output that the move into place would fail to replace
// (Windows: held open elsewhere without sharing its deletion, or not to be
// deleted by this user), before anything is made.
void checkReplaceable(const FolderState& folder, const NativePath& name, const Status& status, const QString& target);

// A new file with a random name of ours in `folder`, created exclusively and
// readable by its owner only; its name goes to `name`. -1 with errno set when
// none can be made.
int createTemporary(const FolderState& folder, NativePath* name);
// Flushes the file's data to disk: 0, or -1 with errno set.
int flushFile(int fd);
// Gives the file of `fd` what it takes over from `replaced`, or, without
// one, what a file created in `folder` gets.
void carryOver(int fd, const FolderState& folder, const Status* replaced, const QString& target);
// Moves `temporary`, open as `fd`, onto `name` in `folder`, and closes `fd`
// on every path (on Unix before the move, so that a failing close stops it;
// Windows moves the open file itself). Without `replace`, a file that
// appeared at the name meanwhile is not replaced: false then.
bool moveIntoPlace(const FolderState& folder, int fd, const NativePath& temporary, const NativePath& name, bool replace,
                   const QString& target);
// Flushes a move to disk, where the system asks for that.
void flushFolder(const FolderState& folder, const QString& target);
void removeTemporary(const FolderState& folder, const NativePath& temporary);

// Looks at what `name` in `folder` leads to, following links as opening it
// would, and holds it where the system can. Failures name `path`.
void pinInput(const FolderState& folder, const NativePath& name, Status* status, Held* held, const QString& path);
// Opens for reading, without waiting, the file that pinInput() looked at.
// Failures name `path`.
int openPinned(const FolderState& folder, const NativePath& name, const Held& pinned, const QString& path);
// The status of an open descriptor; false with errno set when the system
// cannot tell it.
bool statusOf(int fd, Status* status);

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
