#pragma once

// What the tests that work on real files share: sample contents, whole-file
// reads and writes, a picture of a folder to compare before and after a call,
// a call of the engine and the text of its failure, and containers made by
// hand.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

#include <functional>

#include "qovencAndDec.h"
#include "qoverror.h"
#include "scrambler.h"

inline const QByteArray kPassword = QByteArrayLiteral("correct horse");

inline QByteArray sample(qint64 size, char salt = 0)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(((i * 131 + i / 251) & 0xff) ^ salt);
    }
    return data;
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<missing>");
    }
    return file.readAll();
}

// Every entry of a folder with its content, hidden ones too, so that a
// left-over temporary file shows.
inline QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> result;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        result.insert(name, readFile(dir.filePath(name)));
    }
    return result;
}

// Encrypts or decrypts `input` with kPassword, to the output beside it.
inline void runEngine(bool encrypt, const QString& input)
{
    if (encrypt) {
        encrypt_file(kPassword, input);
    } else {
        decrypt_file(kPassword, input);
    }
}

// The text of the QovError that `call` throws, or an empty text: a failure
// then shows as the row's own, and the rows after it still run.
inline QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const QovError& e) {
        return e.message();
    }
    return QString();
}

// Threads of this process, or -1 where the system does not tell.
inline int threadCount()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    return tasks.exists() ? static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()) : -1;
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
