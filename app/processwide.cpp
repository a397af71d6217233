/*
 * Holds the state that the window and its batch worker share across the program. It also turns
 * wall-clock readings into microsecond counts, and their differences into text for the window.
 */
#include "processwide.h"

#include <QDateTime>
#include <QString>

#include <chrono>

MainWindow* myshow = nullptr;
int errcount = 0;
qint64 timestart = 0;
qint64 timestop = 0;

qint64 localNowMicros()
{
    // QDateTime stops at milliseconds; the system clock gives the microseconds.
    const auto now = std::chrono::system_clock::now();
    const qint64 utcMicros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // The offset is looked up at the current instant, so two readings taken on either side of a
    // daylight-saving change also differ by the size of that change.
    const qint64 offsetSeconds = QDateTime::fromMSecsSinceEpoch(utcMicros / 1000).offsetFromUtc();
    return utcMicros + offsetSeconds * 1000000;
}

QString elapsedText(qint64 micros)
{
    constexpr qint64 kMicrosPerDay = qint64(86400) * 1000000;
    qint64 days = micros / kMicrosPerDay;
    qint64 rest = micros % kMicrosPerDay;
    // Integer division truncates toward zero, so this moves a negative remainder back into range:
    // -1 becomes day -1 and 23:59:59.999999.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const qint64 seconds = rest / 1000000;
    const qint64 fraction = rest % 1000000;

    QString text = QStringLiteral("%1:%2:%3")
                       .arg(seconds / 3600)
                       .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (days != 0) {
        const QString word = (days == 1 || days == -1) ? QStringLiteral("day") : QStringLiteral("days");
        text = QStringLiteral("%1 %2, ").arg(days).arg(word) + text;
    }
    if (fraction != 0) {
        text += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    }
    return text;
}
