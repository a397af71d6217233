#include "qoverror.h"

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

QString errorCodeText(const std::error_code& code)
{
    // On Windows std::filesystem reports Win32 codes; their generic condition
    // carries the errno value whose wording we want.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category()) {
        return errnoText(condition.value());
    }
    return QString::fromLocal8Bit(code.message().c_str());
}

void throwFileError(int errnoValue, const QString& path)
{
    throw QovError(errnoText(errnoValue) + QStringLiteral(": ") + path);
}

void throwFileError(const std::error_code& code, const QString& path)
{
    throw QovError(errorCodeText(code) + QStringLiteral(": ") + path);
}
