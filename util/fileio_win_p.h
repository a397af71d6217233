#pragma once

// What the other Windows sources of the utilities take from the file layer's
// (fileio_win.cpp): its paths and its wording of Win32 errors.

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

} // namespace FileIoWindows
