#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

// Status texts of a row after a batch has treated it.
extern const QString StatusOk;
extern const QString StatusNotEncrypted;
extern const QString StatusWrongPassword;
extern const QString StatusBadPath;
extern const QString MsgNoSuchFile;

// The worker of one batch: treats every path in turn through the engine and
// reports each row with qovSignal. It touches no widget; everything it needs
// is handed over before start().
class New_Thread : public QThread
{
    Q_OBJECT

public:
    explicit New_Thread(const QString& t, QObject* parent = nullptr);

    QString t;         // "enc" or "dec"
    QStringList paths; // the batch, in row order
    QByteArray key;    // the password as typed, in UTF-8

signals:
    // Rows of the batch, 0-based index of the row just treated, failures so
    // far, the row's status text.
    void qovSignal(int rows, int rows_index, int errcount, const QString& status);

protected:
    void run() override;
};
