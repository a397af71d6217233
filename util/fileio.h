#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <filesystem>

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
// Windows: a symbolic link or a junction at the output's name. Replacing it
// would put a plain file in the link's place.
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

// True when both paths name one existing file (also through links, or where
// the file system ignores case); false when either does not exist.
bool isSameFile(const QString& a, const QString& b);

// A regular file opened for binary reading; closed by the destructor. Opening
// never waits: anything but a regular file is refused with MsgNotRegularFile,
// a folder with the errno wording "Is a directory", both by the status of the
// name alone, before anything is opened. A name that leads to another file
// once opened is refused with MsgInputReplaced (Unix). On Windows other
// programs may read the file while it is open, but not change it.
class InputFile
{
public:
    explicit InputFile(const QString& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads until `size` bytes are in `buffer` or the end of the file is
    // reached; returns the count. Fewer than `size` means the end was reached.
    std::size_t read(char* buffer, std::size_t size);

private:
    QString m_path;
    int m_fd = -1;
};

// A descriptor its holder closes, also when a constructor throws.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd;
};

// Writes go to a temporary file beside `target`; only commit() flushes it to
// disk and renames it onto `target`. Until then a file that already has the
// target's name stays exactly as it was, and the destructor removes the
// temporary file of an output that was never committed.
//
// The result is what truncating `target` in place would have left: a symbolic
// link is followed (the file it leads to is replaced, the link stays), an
// existing file that this user may not write is refused before anything is
// made, and the replaced file's permission bits, owner and group carry over
// (owner and group where the process may set them, the set-user-ID and
// set-group-ID bits never). A new output gets the mode that creating it would
// give. Following a link is never more than the kernel would allow: in a
// sticky folder that everyone may write, a link that belongs neither to us nor
// to the folder's owner is refused ("Permission denied"), as Linux does with
// fs.protected_symlinks, whatever the machine is set to.
//
// On Windows a link at the output's name is refused (MsgOutputIsLink), and so
// is a read-only file ("Permission denied"). A replaced file keeps its access
// list, owner and hidden and system attributes (ReplaceFileW); a new
// output gets what a file created in its folder gets.
//
// What the output replaces is pinned at the start: the file its name leads
// to, or the fact that there is none. When the name leads elsewhere at commit
// the output is refused with MsgOutputReplaced and its temporary file removed.
// The temporary file is readable by its owner only until its data is on disk.
class SafeOutputFile
{
public:
    explicit SafeOutputFile(const QString& target);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    void write(const char* data, std::size_t size);
    // Flushes the file, checks that the target's name still leads where it led
    // at the start, gives the file its mode, owner and group, renames it onto
    // the target and flushes the folder. The output is in place once the
    // rename is done, even when flushing the folder then fails.
    void commit();

private:
    void closeDescriptor();

    QString m_target; // as given; failures name it
    // The folder of the file that is replaced, held from the start so that
    // every later look-up of a name happens in the same folder.
    FileDescriptor m_folder;
    FileDescriptor m_file; // the file that is replaced, where the system can hold it unopened
    QByteArray m_name;     // the replaced file's name in m_folder (not on Windows)
    QString m_destination; // the output's extended path (Windows)
    QString m_temp;        // the temporary file's name in m_folder, its extended path on Windows
    bool m_exists = false; // whether the name led to a file at the start, and which:
    quint64 m_device = 0;
    quint64 m_inode = 0;
    int m_fd = -1;
    bool m_committed = false;
    qint64 m_written = 0;
    qint64 m_writebackStart = 0;
};
