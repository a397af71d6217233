#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <filesystem>
#include <memory>

// Thin file access on plain descriptors, so that every failure carries the
// C library's errno wording (see qoverror.h) on every platform. Paths are
// Unicode throughout, and on Windows of any length: every call gets the
// extended form of the path (\\?\C:\...), while failures name the path as
// it was given. A name in Windows' device namespace (\\.\pipe\x) is never
// opened.

// Refusals of what is not a regular file (a pipe, a device, a socket): opening
// one may wait for ever, and reading one need never end. Our own wording, so
// that the batch reads neither as a wrong path nor as a wrong password.
extern const QString MsgNotRegularFile;
extern const QString MsgOutputNotRegularFile;
// The input's name led to another file when it was opened than when it was
// looked at, or the output's name to another file at the end than at the
// start: someone changed the folder while we worked in it.
extern const QString MsgInputReplaced;
extern const QString MsgOutputReplaced;
// A symbolic link or a junction at the output's name where the system's
// links are not followed (Windows). Replacing it would put a plain file in
// the link's place.
extern const QString MsgOutputIsLink;

// Path texts to and from std::filesystem without losing a Unicode name: wide
// strings on Windows, the file-name encoding Qt uses elsewhere.
std::filesystem::path toFsPath(const QString& path);
QString fromFsPath(const std::filesystem::path& path);

// Creates one folder, not its parents. Returns 0, or the errno value of the
// failure, so that a caller can tell an existing folder from other failures.
int createFolder(const QString& path);

// Size in bytes as the file system reports it for the entry itself (also for
// a folder). Throws QovError when the path cannot be examined.
qint64 statFileSize(const QString& path);

namespace FileIoPrivate {
struct FolderState;
struct InputState;
struct OutputState;
} // namespace FileIoPrivate

// The folder of one row, held from the row's first look at its input to its
// end, so that every name of the row is looked up in that same folder: a
// folder swapped for a link meanwhile does not move the row's output
// elsewhere. On Windows the held folder can be neither renamed nor removed
// meanwhile. Copies share the folder.
class Folder
{
public:
    // Holds the folder in which the last name of `path` is; failures name
    // `path`.
    explicit Folder(const QString& path);

private:
    friend class InputFile;
    friend class SafeOutputFile;
    std::shared_ptr<const FileIoPrivate::FolderState> m_state;
};

// A regular file opened for binary reading; closed by the destructor.
//
// Made in two steps. The constructor looks at the file that `path` leads to
// (through links, as opening it would) and pins it: nothing is opened for
// reading yet. open() then refuses anything but a regular file, a folder
// with the errno wording "Is a directory" and the rest with
// MsgNotRegularFile, and opens the pinned file without waiting. A name that
// led to another file once opened is refused with MsgInputReplaced. On
// Windows other programs may read the file while it is open, but not change
// it.
class InputFile
{
public:
    // `folder` holds the folder of `path`'s last name (otherwise that folder
    // is opened here).
    InputFile(const Folder& folder, const QString& path);
    explicit InputFile(const QString& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void open();
    // The file's size now: of the open file once open() is done, of the
    // pinned one before.
    qint64 size() const;
    // Reads until `size` bytes are in `buffer` or the end of the file is
    // reached; returns the count. Fewer than `size` means the end was reached.
    std::size_t read(char* buffer, std::size_t size);

private:
    friend class SafeOutputFile;
    std::unique_ptr<FileIoPrivate::InputState> m_state;
};

// Writes go to a temporary file beside `target`; only commit() flushes it to
// disk and moves it onto `target`. Until then a file that already has the
// target's name stays exactly as it was, and the destructor removes the
// temporary file of an output that was never committed.
//
// The result is what truncating `target` in place would have left: a symbolic
// link is followed where the system's links are (the file it leads to is
// replaced, the link stays; on Windows a link is refused with
// MsgOutputIsLink), an existing file that this user may not write is refused
// before anything is made ("Permission denied"), and what the replaced file
// keeps carries over: on Unix its permission bits, owner and group (owner and
// group where the process may set them, the set-user-ID and set-group-ID bits
// never); on Windows its access list, creation time, and hidden and system
// attributes, the owner being us. On Windows a replaced file keeps its access
// list or is not replaced ("Permission denied" or the system's own failure),
// and a file that the system encrypts for its user (EFS) is not replaced by a
// plain one. A new output gets what creating it would give.
//
// On Windows a file that another program holds open without sharing its
// deletion is refused before anything is made ("Permission denied"), as the
// move at the end would fail; one that a program holds at the move (a virus
// scanner looking at the old file) is tried again for up to a second, then
// refused with the old file kept under its name.
//
// Nothing of ours goes through or into a name that another user may have put
// there for us: one whose owner is neither us, nor root, nor the folder's
// owner, in a folder that its group or everyone may write. Such a link, at
// the target's name or at any link followed from there, is refused
// ("Permission denied"), whatever the machine's fs.protected_symlinks says.
// Such a regular file is refused too in a sticky folder ("Permission
// denied", before anything is made), and elsewhere replaced as if there were
// none: nothing of it carries over, and its write protection is no refusal.
// On Windows the owner is the one its security descriptor names, root is the
// system, the administrators or Windows' installer, and "the folder's group
// or everyone may write" is any other SID that the folder's access list lets
// add a file (or change that list); Windows has no sticky folders, but a file
// that this user may not delete is refused before anything is made. Where the
// system tells no owner (FAT), no name counts as put there by another.
//
// Made in two steps, like InputFile. The constructor pins what the output
// replaces: it follows the target's name to the file it leads to, or to the
// fact that there is none, and refuses a link it may not follow. open() then
// refuses what may not be replaced and makes the temporary file. When the name
// leads elsewhere at commit the output is refused with MsgOutputReplaced and
// its temporary file removed. The temporary file is readable by its owner only
// until its data is on disk (on Windows: no other program may open it, and it
// is hidden, until it is in place).
class SafeOutputFile
{
public:
    // `folder` holds the folder of `target`'s last name (otherwise that
    // folder is opened here).
    SafeOutputFile(const Folder& folder, const QString& target);
    explicit SafeOutputFile(const QString& target);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    // Whether the output would replace the very file `input` reads.
    bool replaces(const InputFile& input) const;
    void open();
    void write(const char* data, std::size_t size);
    // Flushes the file, checks that the target's name still leads where it led
    // at the start, gives the file what it carries over, moves it onto the
    // target and flushes the folder. The output is in place once the move is
    // done, even when flushing the folder then fails.
    void commit();

private:
    std::unique_ptr<FileIoPrivate::OutputState> m_state;
};
