#include "qoverror.h"

#include <system_error>

QovError::QovError(const QString& message) : std::runtime_error(message.toStdString())
{}

QString QovError::message() const
{
    return QString::fromUtf8(what());
}

QString errnoText(int errnoValue)
{
    // MSVC's generic category writes its texts in lower case; the C library
    // and libstdc++ begin them with a capital, which is what users see here.
    QString text = QString::fromStdString(std::generic_category().message(errnoValue));
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

void throwFileError(int errnoValue, const QString& path)
{
    throw QovError(errnoText(errnoValue) + QStringLiteral(": ") + path);
}
