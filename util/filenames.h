#pragma once

// What a file's name may hold, which differs between the systems: on Windows
// a drive prefix ends a folder ("Z:name" is a name in drive Z's current
// folder), and names must not hold the characters Windows gives a meaning
// of its own (a colon names a stream of the file before it).

#include <QString>

// The characters at the start of `path` that name a drive and no folder or
// file: 2 for "Z:name" on Windows; 0 elsewhere, where a colon is an ordinary
// character of a name.
int drivePrefixLength(const QString& path);

// Whether a name on this system may end with `text`: on Windows none of
// \ / : * ? " < > | and no control character, and no dot or blank at the
// end; elsewhere no "/" and no character 0.
bool canEndFileName(const QString& text);

// Whether Windows takes a file of this name for a device, so that Explorer
// can neither open nor delete it: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM
// and LPT with a digit (0 to 9, and the superscripts ¹ ² ³, which Windows
// counts as digits), in any case, also with blanks after it and with any
// extension ("nul.txt", "Com1 .tar.gz"). Elsewhere these are names like any
// other: false.
bool isDeviceFileName(const QString& name);
