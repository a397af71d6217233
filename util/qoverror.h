#pragma once

#include <QString>

#include <stdexcept>

// The one error type of the engine and the utilities. Its message is the text
// the user reads (a row's status), so it is written for the user, not for us.
class QovError : public std::runtime_error
{
public:
    explicit QovError(const QString& message);

    QString message() const;
};

// The C library's description of an errno value ("No such file or directory"),
// with the same wording on every platform: the batch recognises a bad path by
// that very text, so Qt's and the Windows API's own wordings will not do.
QString errnoText(int errnoValue);

// "<description>: <path>", the form of every file-system failure.
[[noreturn]] void throwFileError(int errnoValue, const QString& path);
