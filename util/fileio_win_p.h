#pragma once

// What the other Windows sources of the utilities take from the file layer's
// (fileio_win.cpp): its paths, its look at a file and its wording of Win32
// errors.

#include "fileio_p.h"

#include <QString>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace FileIoWindows {

const wchar_t* wide(const QString& path);

// The errno value whose wording the C library gives a Win32 error.
int errnoOf(DWORD error);

// A name in the device namespace (\\.\pipe\x, \\.\COM1, \\?\NUL) is no file
// of a folder; looking at it already opens the device.
bool isDeviceName(const QString& path);

// The extended form of `path` (\\?\C:\..., \\?\UNC\server\share\...), made
// absolute against the current folder: no limit of 260 characters, and no
// DOS device name ("nul", "com1") in a folder of files.
QString extendedPath(const QString& path);

// Symbolic links and junctions; other reparse points (files kept in the
// cloud, deduplicated files) are files like any other.
bool isLink(DWORD attributes, DWORD reparseTag);

// Looks at what the extended path `path` names, opened for its attributes
// only: that neither writes nor conflicts with another program's sharing, and
// a folder is looked at too. Links are followed. Returns 0 (also when nothing
// has the name: `exists` false) or the system's error.
DWORD statusOfPath(const QString& path, FileIoPrivate::Status* status, bool* exists);

} // namespace FileIoWindows
