#pragma once

#include <QtGlobal>

class MainWindow;

// The one main window, set by the program's entry once its constructor has
// returned; nothing the constructor runs may rely on it.
extern MainWindow* myshow;

// Failed rows of the current or last batch. The worker writes it while the
// batch runs; the window reads it only after the worker's `finished` has been
// delivered, which orders the two.
extern int errcount;

// Local wall-clock readings, in microseconds, at the start and end of the
// last batch (GUI thread only).
extern qint64 timestart;
extern qint64 timestop;

// The local date and time now, to the microsecond, as a count since the epoch
// of the local calendar: two readings differ as the wall clock does.
qint64 localNowMicros();

// A difference of two readings as "[<d> day[s], ]H:MM:SS[.ffffff]".
QString elapsedText(qint64 micros);
