#pragma once

// What the shared part of the file layer (fileio.cpp) and its platform parts
// (fileio_unix.cpp, fileio_win.cpp) give each other.

#include <QString>
#include <QtGlobal>

#include <cstddef>

namespace FileIoPrivate {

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

// The refusal of what is not a regular file: a folder has the errno wording.
[[noreturn]] void refuseKind(bool isFolder, const QString& path, const QString& message);

} // namespace FileIoPrivate
