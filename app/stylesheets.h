#pragma once

#include <QString>

// The window's dark look with green accents; set once on the main window, so
// it reaches every widget inside it and every message box it opens.
extern const QString QssALL;

// The file group while a batch runs (red frame and title) and between batches.
extern const QString QssBusyGroup;
extern const QString QssIdleGroup;
