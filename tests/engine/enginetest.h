#pragma once

// What the engine's file tests share: sample contents, whole-file reads and
// writes, and a picture of a folder to compare before and after a call.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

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
