#pragma once

// What the tests of containers share beyond the file helpers: the password
// they use, a call of the engine, and containers made by hand, whole or with
// a last block of the test's choosing.

#include <QByteArray>
#include <QString>

#include "cipher.h"
#include "filetest.h"
#include "padding.h"
#include "qovencAndDec.h"
#include "scrambler.h"
#include "verifier.h"

inline const QByteArray kPassword = QByteArrayLiteral("correct horse");

// The cipher's text for a ciphertext that does not end on a block boundary.
inline const QString kUnaligned = QStringLiteral("Data must be padded to 16 byte boundary in CBC mode");

// Encrypts or decrypts `input` with kPassword, to the output beside it.
inline void runEngine(bool encrypt, const QString& input)
{
    if (encrypt) {
        encrypt_file(kPassword, input);
    } else {
        decrypt_file(kPassword, input);
    }
}

// a.txt in `folder` with `plain`, and a.zkep beside it made from other
// content, so that either call has an older file to replace. Returns the
// input of the call that `encrypt` chooses.
inline QString prepareReplacement(const QString& folder, bool encrypt, const QByteArray& plain)
{
    const QString text = folder + QStringLiteral("/a.txt");
    writeFile(text, encrypt ? "an older plain text" : plain);
    encrypt_file(kPassword, text);
    writeFile(text, encrypt ? plain : "an older plain text");
    return encrypt ? text : folder + QStringLiteral("/a.zkep");
}

// Bytes before a container's ciphertext: the fixed fields, then as many info
// digits as its length field says.
inline int headerLength(const QByteArray& containerBytes)
{
    return 27 + containerBytes.mid(24, 3).toInt();
}

// A container made by hand: the header fields as given, then `ciphertext`.
inline QByteArray handMadeContainer(const QByteArray& iv, const QString& info, const QByteArray& ciphertext)
{
    const QString digits = qov_add_encrypt(info);
    QByteArray bytes(8, '\0');
    bytes += iv;
    bytes += qovAdditionalInfo(QString::number(digits.size())).toLatin1();
    bytes += digits.toLatin1();
    return bytes + ciphertext;
}

// A container with a well-formed header that takes `key` and stores
// `extension`, whose ciphertext decrypts to `padded` as it stands.
inline QByteArray containerOf(const QByteArray& key, const QString& extension, const QByteArray& padded)
{
    const QByteArray iv(16, 'i');
    AesCbc aes(add_to_16(key), iv, AesCbc::Direction::Encrypt);
    return handMadeContainer(iv, extension + QLatin1Char('|') + makeVerifier(key), aes.process(padded));
}

// A container of ".txt" whose ciphertext decrypts to `body` and then
// `lastBlock` as they stand, no padding added: the last block holds whatever
// padding, right or wrong, the test is after.
inline QByteArray damagedContainer(const QByteArray& key, const QByteArray& body, const QByteArray& lastBlock)
{
    return containerOf(key, QStringLiteral(".txt"), body + lastBlock);
}
