#pragma once

// What the tests of containers share beyond the file helpers: the password
// they use, a call of the engine, and containers made by hand.

#include <QByteArray>
#include <QString>

#include "filetest.h"
#include "qovencAndDec.h"
#include "scrambler.h"

inline const QByteArray kPassword = QByteArrayLiteral("correct horse");

// Encrypts or decrypts `input` with kPassword, to the output beside it.
inline void runEngine(bool encrypt, const QString& input)
{
    if (encrypt) {
        encrypt_file(kPassword, input);
    } else {
        decrypt_file(kPassword, input);
    }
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
