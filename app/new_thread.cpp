#include "new_thread.h"

#include "cipher.h"
#include "padding.h"
#include "processwide.h"
#include "qovencAndDec.h"
#include "qoverror.h"

#include <exception>
#include <utility>

const QString StatusOk = QStringLiteral("√");
const QString StatusNotEncrypted = QStringLiteral("错误：非加密文件");
const QString StatusWrongPassword = QStringLiteral("错误:您输入的密码有误！");
const QString StatusBadPath = QStringLiteral("错误：请检查文件路径是否正确！");
const QString MsgNoSuchFile = QStringLiteral("No such file or directory");
const QString MsgNoWorkerThread = QStringLiteral("无法启动处理线程，请关闭一些程序后重试！");

namespace {

QString statusOfFailure(const QString& message)
{
    if (message == MsgPaddingIncorrect) {
        return StatusWrongPassword;
    }
    if (message.contains(MsgNoSuchFile)) {
        return StatusBadPath;
    }
    return message;
}

} // namespace

New_Thread::New_Thread(const QString& t, const QStringList& paths, QByteArray key, QObject* parent)
    : QThread(parent), t(t), paths(paths), key(std::move(key))
{
    // Queued to this object, which lives on the thread that made it, so the
    // room comes back as that thread's event loop reaches each report.
    connect(
        this, &New_Thread::qovSignal, this, [this] { m_reportRoom.release(); }, Qt::QueuedConnection);
}

void StopAfterCurrentFile::operator()(New_Thread* worker) const
{
    worker->requestInterruption();
    worker->wait();
    delete worker;
}

New_Thread::~New_Thread()
{
    // A worker whose thread never started still holds the password.
    wipeSecret(key);
}

bool New_Thread::startBatch()
{
    start();
    // Where no thread can be made, start() only warns: the thread then
    // neither runs nor has begun. (A thread that is over already has begun.)
    return isRunning() || m_began;
}

void New_Thread::run()
{
    m_began = true;
    treatRows();
    wipeSecret(key);
}

void New_Thread::treatRows()
{
    errcount = 0;
    const int rows = paths.size();
    for (int rows_index = 0; rows_index < rows; ++rows_index) {
        // Set only when the program is quitting: the file being written is
        // finished first, so no output is cut off.
        if (isInterruptionRequested()) {
            return;
        }
        const QString& fn = paths.at(rows_index);
        QString errinfo;
        try {
            if (t == QLatin1String("enc")) {
                encrypt_file(key, fn);
                errinfo = StatusOk;
            } else if (t == QLatin1String("dec")) {
                if (splitExtension(fn).extension.toLower() == houzhui) {
                    decrypt_file(key, fn);
                    errinfo = StatusOk;
                } else {
                    errinfo = StatusNotEncrypted;
                    ++errcount;
                }
            }
        } catch (const QovError& e) {
            errinfo = statusOfFailure(e.message());
            ++errcount;
        } catch (const std::exception& e) {
            errinfo = statusOfFailure(QString::fromLocal8Bit(e.what()));
            ++errcount;
        }
        // Quitting waits for this thread on the GUI thread, which then takes
        // no report up: stop waiting for room once asked to stop.
        while (!m_reportRoom.tryAcquire(1, 20)) {
            if (isInterruptionRequested()) {
                break;
            }
        }
        emit qovSignal(rows, rows_index, errcount, errinfo);
    }
}
