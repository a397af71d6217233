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
// start, or, right after the output took it, to another file than ours:
// someone changed the folder while we worked in it.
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
struct RowFolder;
struct InputState;
struct OutputState;
} // namespace FileIoPrivate

// Every path is walked one name at a time from the root (or the current
// folder), each link on the way judged and followed by us, never by the
// system: a link or a file that another user may have put on the way gets
// nothing of ours (README, "What it does not do", tells the rules). Failures
// carry the errno wording and name the path as it was given.

// The folder of one row, held from the row's first look at its input to its
// end, so that every name of the row is looked up in that same folder. On
// Windows the held folder can be neither renamed nor removed meanwhile.
// Copies share the folder.
class Folder
{
public:
    // Holds the folder in which the last name of `path` is.
    explicit Folder(const QString& path);

private:
    friend class InputFile;
    friend class SafeOutputFile;
    std::shared_ptr<const FileIoPrivate::RowFolder> m_state;
};

// A regular file opened for binary reading; closed by the destructor. The
// constructor follows `path` to the file it leads to and pins it, opening
// nothing; open() refuses anything but a regular file (a folder with "Is a
// directory", the rest with MsgNotRegularFile) and opens the pinned file
// without waiting, or refuses with MsgInputReplaced where that is another.
class InputFile
{
public:
    // `folder` holds the folder of `path`'s last name (otherwise that folder
    // is reached here).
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

// An output that leaves what truncating `target` in place would have left,
// or, until commit(), nothing at all. The constructor follows `target` to
// the file it replaces (or to the fact that there is none) and pins it;
// open() refuses what may not be replaced and makes the file that is
// written, readable by its owner only and without a name where the system
// can; commit() flushes it, gives it its name (over the pinned file, which
// must still have it: otherwise MsgOutputReplaced), checks that the name
// then leads to it (MsgOutputReplaced), and gives it what it carries over
// from the replaced file. The destructor removes what an output that was
// never committed made.
class SafeOutputFile
{
public:
    // `folder` holds the folder of `target`'s last name (otherwise that
    // folder is reached here).
    SafeOutputFile(const Folder& folder, const QString& target);
    explicit SafeOutputFile(const QString& target);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    // Whether the output would replace the file `input` reads: the same file,
    // or, in the same folder, a name that differs from the input's only in
    // case (which is the same file where the file system ignores case).
    bool replaces(const InputFile& input) const;
    void open();
    void write(const char* data, std::size_t size);
    // The output is in place once its name is given, even when a later step
    // (the check of the name, carrying over, flushing the folder) fails.
    void commit();

private:
    std::unique_ptr<FileIoPrivate::OutputState> m_state;
};
