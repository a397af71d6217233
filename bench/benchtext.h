#pragma once

// How the benchmarks print: one line at a time, flushed, so that a run that
// is stopped half-way still shows what it measured.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdio>

inline void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

inline QString fixed(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// The machine may be shared: every figure is only as good as the load beside it.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("not known");
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() < 3 ? QStringLiteral("not known")
                             : QString::fromLatin1(fields.at(0) + ' ' + fields.at(1) + ' ' + fields.at(2));
}
