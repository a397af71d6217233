#pragma once

// What the tests of the file layer share, on every platform: an output
// written whole, an input read whole, and the temporary files left behind.

#include "fileio.h"

#include "filetest.h"

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

// The temporary files below `root`, as paths from root.
inline QStringList temporaries(const QString& root)
{
    QStringList found;
    QDirIterator it(root, {QStringLiteral(".zkep-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found << QDir(root).relativeFilePath(it.next());
    }
    return found;
}

// Writes `content` to `path` through SafeOutputFile; the failure's text, with
// `root` written "@", or "" on success.
inline QString replaceWith(const QString& root, const QString& path, const QByteArray& content)
{
    QString failure = failureOf([&] {
        SafeOutputFile out(path);
        out.open();
        out.write(content.constData(), static_cast<std::size_t>(content.size()));
        out.commit();
    });
    return failure.replace(root, QStringLiteral("@"));
}

// "read: " and what `in` holds (up to 64 bytes), once opened.
inline QString readWhole(InputFile& in)
{
    in.open();
    char buffer[64];
    return QStringLiteral("read: ") + QString::fromUtf8(buffer, static_cast<int>(in.read(buffer, sizeof buffer)));
}

// What reading `path` through InputFile gives, or the failure's text, with
// `root` written "@".
inline QString readThrough(const QString& root, const QString& path)
{
    QString reply;
    QString failure = failureOf([&] {
        InputFile in(path);
        reply = readWhole(in);
    });
    return (failure.isEmpty() ? reply : failure).replace(root, QStringLiteral("@"));
}
