#ifndef GLOBALS_H
#define GLOBALS_H

// Values the whole process shares; fixed at build time.

#include <QString>

inline const QString winTitle = QString::fromUtf8("岚匣 V1.0");

constexpr int TITLE_HEIGHT = 30;
constexpr int BUTTON_WIDTH = 30;
constexpr int BUTTON_HEIGHT = 30;

// Shown by the about dialog and by the about button's status tip; one place so both always agree.
inline const QString authorWebSite = QString::fromUtf8("https://www.example.org");
inline const QString authorFeedbackMail = QString::fromUtf8("feedback@example.org");

#endif // GLOBALS_H
