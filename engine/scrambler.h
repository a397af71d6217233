#pragma once

#include <QByteArray>
#include <QString>

// The header scrambler: a text becomes a string of decimal digits (one group
// per UTF-8 byte: a length digit and the byte's value, every digit replaced
// through a table), and back. It hides the header's text from a casual look;
// it is not encryption, and nothing secret depends on it.

// The substitution table: each decimal digit once. Containers can only be
// read back by a build with the same table.
extern const QString infopw;

QString qov_add_encrypt(const QString& srcStr, const QString& password = infopw);
QString qov_add_decrypt(const QString& srcStr, const QString& password = infopw);

// Pads a decimal text on the left with "0" to a multiple of three characters.
QString qovAdditionalInfo(const QString& text);

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool isValidUtf8(const QByteArray& bytes);
