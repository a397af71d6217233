// What a file's name may hold on Windows (see filenames.h).

#include "filenames.h"

#include <algorithm>
#include <iterator>

int drivePrefixLength(const QString& path)
{
    const bool drive =
        path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).unicode() < 128 && path.at(0).isLetter();
    return drive ? 2 : 0;
}

bool canEndFileName(const QString& text)
{
    static const QString kReserved = QStringLiteral("\\/:*?\"<>|");
    const bool held =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && !kReserved.contains(c); });
    // The system drops a trailing dot or blank from a name given by a plain
    // path, so such a file could not be opened again by its name.
    return held && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char(' '));
}

bool isDeviceFileName(const QString& name)
{
    // Windows reads the device from the name up to its first dot (or the
    // colon of a stream), blanks at its end dropped, and compares it without
    // regard to the case of ASCII letters.
    int end = 0;
    while (end < name.size() && name.at(end) != QLatin1Char('.') && name.at(end) != QLatin1Char(':')) {
        ++end;
    }
    while (end > 0 && name.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }
    QString device = name.left(end);
    for (QChar& c : device) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = QChar(c.unicode() - 'a' + 'A');
        }
    }
    static const QString kNames[] = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (std::find(std::begin(kNames), std::end(kNames), device) != std::end(kNames)) {
        return true;
    }
    static const QString kDigits = QStringLiteral("0123456789\u00b9\u00b2\u00b3");
    return device.size() == 4 && (device.startsWith(QLatin1String("COM")) || device.startsWith(QLatin1String("LPT"))) &&
           kDigits.contains(device.at(3));
}
