#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

// Status texts of a row after a batch has treated it.
extern const QString StatusOk;
extern const QString StatusNotEncrypted;
extern const QString StatusWrongPassword;
extern const QString StatusBadPath;
extern const QString MsgNoSuchFile;
// The window's refusal when the worker's thread cannot be made.
extern const QString MsgNoWorkerThread;

// The worker of one batch: treats every path in turn through the engine and
// reports each row with qovSignal. It touches no widget; everything it needs
// is given to its constructor.
class New_Thread : public QThread
{
    Q_OBJECT

public:
    // `key` is best moved in: the worker wipes its bytes when the batch ends.
    New_Thread(const QString& t, const QStringList& paths, QByteArray key, QObject* parent = nullptr);
    ~New_Thread() override;

    // Starts the thread; false when it could not be made (a process limit),
    // in which case `finished` never comes.
    bool startBatch();

    // The most reports the worker sends ahead of the thread the worker object
    // lives on (the GUI thread, which shows them).
    static constexpr int kReportsAhead = 32;

    const QString t;         // "enc" or "dec"
    const QStringList paths; // the batch, in row order
    // The password as typed, in UTF-8; empty once the batch has ended, so
    // that it does not stay in memory with the worker kept after its batch.
    QByteArray key;

signals:
    // Rows of the batch, 0-based index of the row just treated, failures so
    // far, the row's status text.
    void qovSignal(int rows, int rows_index, int errcount, const QString& status);

protected:
    void run() override;

private:
    void treatRows();

    std::atomic<bool> m_began{false};

    // Room for reports not yet taken up by the GUI thread. A worker that
    // runs far ahead fills the window's event queue, and every change the
    // window then makes (a title, a cell) scans that whole queue: with small
    // files the window froze until the batch was over.
    QSemaphore m_reportRoom{kReportsAhead};
};

// The deleter of the window's worker: asks it to stop after the file it is
// treating, waits until its thread has ended, then deletes it. So no output is
// cut off and no worker is destroyed while its thread runs, whether it is
// replaced by the next batch's or goes with the window as the program quits.
struct StopAfterCurrentFile
{
    void operator()(New_Thread* worker) const;
};

using WorkerOwner = std::unique_ptr<New_Thread, StopAfterCurrentFile>;
