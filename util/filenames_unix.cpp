// What a file's name may hold on Unix (see filenames.h).

#include "filenames.h"

int drivePrefixLength(const QString&)
{
    return 0;
}

bool canEndFileName(const QString& text)
{
    return !text.contains(QLatin1Char('/')) && !text.contains(QChar(0));
}

bool isDeviceFileName(const QString&)
{
    return false;
}
