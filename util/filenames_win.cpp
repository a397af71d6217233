// What a file's name may hold on Windows (see filenames.h).

#include "filenames.h"

#include <algorithm>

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
