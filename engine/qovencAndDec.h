#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The ".zkep" container: filesize (8 bytes, little-endian), iv (16 bytes),
// infoLen (three ASCII digits), info (the scrambled "<extension>|<verifier>"),
// then the AES-CBC ciphertext of the whole file with PKCS#7 padding.

extern const QString houzhui; // ".zkep", leading dot included

// The engine's own refusals; every other failure carries the text of the
// cipher or of the file system that failed.
extern const QString MsgAlreadyEncrypted;
extern const QString MsgPasswordMismatch;

// Texts of failures whose wording is ours. None of them is "Padding is
// incorrect." or mentions "No such file or directory": the batch reads those
// two as a wrong password and a wrong path.
extern const QString MsgHeaderTooShort;
extern const QString MsgBadLengthField;
extern const QString MsgNoVerifier;
extern const QString MsgBadStoredExtension;
extern const QString MsgSameFile;
extern const QString MsgInputChanged;
extern const QString MsgExtensionTooLong;
extern const QString MsgKeyNotUtf8;
extern const QString MsgBadChunkSize;
extern const QString MsgNameTooShort;
extern const QString MsgDeviceName;

constexpr qint64 kDefaultChunkSize = 65536;

// Appends bytes of value 0 up to a multiple of 16: the password becomes the key.
QByteArray add_to_16(const QByteArray& text);

// The extension is the final component's text from its last "." on, provided
// some other character than "." stands before that dot; "\" and "/" both end
// a folder, and on Windows so does a drive prefix ("Z:"). a/b.tar.gz gives
// a/b.tar and .gz; a/.profile has no extension.
struct PathParts
{
    QString root;
    QString extension;
};
PathParts splitExtension(const QString& path);

// Write the container of `in_filename` beside it (or at `out_filename`), and
// read a container back into its plain file. `key` is the password in UTF-8.
// Both throw QovError; on failure nothing is left on disk, and a file that
// already had the output's name keeps its content.
void encrypt_file(const QByteArray& key, const QString& in_filename, const QString& out_filename = QString(),
                  qint64 chunksize = kDefaultChunkSize);
void decrypt_file(const QByteArray& key, const QString& in_filename, const QString& out_filename = QString(),
                  qint64 chunksize = kDefaultChunkSize);
