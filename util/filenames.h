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
