// Figures for a batch through the real window: a folder of small files is
// listed with the add-folder command, encrypted with the encrypt button and
// followed to the summary box, which is answered. Meanwhile a short repeating
// timer on the GUI thread shows how late the event loop serves it. It prints
// and never judges: the goals are read off its output.

#include "benchtext.h"
#include "globals.h"
#include "mainwindow.h"
#include "new_thread.h"

#include "cipher.h"
#include "qovencAndDec.h"
#include "qoverror.h"
#include "verifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStorageInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <time.h>
#endif

namespace {

const QString kPassword = QStringLiteral("bench 口令");

// What we take as a responsive window: the event loop never stalls for more
// than 100 ms (a delay a person notices as a hitch), and the summary follows
// the last row within the same.
constexpr double kBatchGoalSeconds = 30.0;
constexpr double kStallGoalMs = 100.0;

struct Options
{
    QStringList folders;
    int files = 10000;
    int size = 1024;
    int runs = 1;
    int tickMs = 10;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p / 100.0 * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

QPushButton* barButton(const MainWindow& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    throw QovError(QStringLiteral("no button ") + text);
}

// Answers the window's modal widgets as they appear: the folder dialog gets
// the folder typed into its name field, the summary box is noted and
// confirmed. Anything else is rejected and noted as unexpected.
class Answerer : public QObject
{
public:
    explicit Answerer(const QElapsedTimer& clock) : m_clock(clock) { qApp->installEventFilter(this); }
    ~Answerer() override { qApp->removeEventFilter(this); }

    QString folder;
    qint64 dialogAnswered = -1;
    qint64 summaryShown = -1;
    QString summaryText;
    QStringList unexpected;
    std::function<void()> onSummary;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal()) {
                answer(widget);
            }
        }
        return false;
    }

private:
    void answer(QWidget* modal)
    {
        QPointer<QWidget> guard(modal);
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr && !folder.isEmpty()) {
            const QString typed = folder;
            folder.clear();
            QTimer::singleShot(0, dialog, [this, guard, typed] {
                auto* dialog = qobject_cast<QFileDialog*>(guard.data());
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
                dialogAnswered = m_clock.nsecsElapsed();
                static_cast<QDialog*>(dialog)->accept(); // protected in QFileDialog
            });
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && onSummary) {
            summaryShown = m_clock.nsecsElapsed();
            summaryText = box->text();
            const auto done = std::move(onSummary);
            onSummary = nullptr;
            QTimer::singleShot(0, box, [guard, done] {
                if (auto* box = qobject_cast<QMessageBox*>(guard.data())) {
                    box->button(QMessageBox::Ok)->click();
                }
                done();
            });
            return;
        }
        unexpected << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(' ') + modal->windowTitle();
        QTimer::singleShot(0, modal, [guard] {
            if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
                dialog->reject();
            } else if (guard) {
                guard->close();
            }
        });
    }

    const QElapsedTimer& m_clock;
};

// CPU time of the calling thread in nanoseconds, or -1 where not known.
qint64 threadCpuNanos()
{
#ifdef Q_OS_UNIX
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0) {
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
#endif
    return -1;
}

// How late a repeating timer on the GUI thread fires: a stalled event loop
// shows as a late tick. The GUI thread's CPU time over the worst gap tells a
// window that was busy from a machine that gave it no processor.
class LatenessProbe : public QObject
{
public:
    LatenessProbe(const QElapsedTimer& clock, int intervalMs) : m_clock(clock), m_intervalMs(intervalMs)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &LatenessProbe::tick);
    }

    void start()
    {
        lateMs.clear();
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuNanos();
        m_timer.start();
    }
    // A loop that never served the timer again until the end counts too.
    void stop()
    {
        m_timer.stop();
        tick();
    }

    std::vector<double> lateMs;
    double worstMs = 0;
    double worstGapMs = 0;
    double worstCpuMs = -1;
    double busiestCpuMs = -1; // the most the GUI thread ran between two ticks

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanos();
        const double late = std::max(0.0, double(now - m_last) / 1e6 - m_intervalMs);
        const double cpuMs = cpu >= 0 ? double(cpu - m_lastCpu) / 1e6 : -1.0;
        if (lateMs.empty() || late > worstMs) {
            worstMs = late;
            worstCpuMs = cpuMs;
            worstGapMs = double(now - m_last) / 1e6;
        }
        busiestCpuMs = std::max(busiestCpuMs, cpuMs);
        lateMs.push_back(late);
        m_last = now;
        m_lastCpu = cpu;
    }

    const QElapsedTimer& m_clock;
    int m_intervalMs;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    QTimer m_timer;
};

// Calls `onDisabled` once, when the watched widget is disabled.
class DisableHook : public QObject
{
public:
    std::function<void()> onDisabled;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled() && onDisabled) {
            const auto call = std::move(onDisabled);
            onDisabled = nullptr;
            call();
        }
        return false;
    }
};

struct RunFigures
{
    double listSeconds = 0;
    double batchSeconds = 0;
    double lastReportToSummaryMs = 0;
    double lastDoneToWorkerEndMs = 0;
    double endQueuedMs = 0;
    double handledToSummaryMs = 0;
    double startBlockedMs = 0;
    std::vector<double> lateMs;
    double worstGapMs = 0;
    double worstGapCpuMs = -1;
    double busiestGapCpuMs = -1;
    std::vector<double> reportLagMs;
};

void makeFiles(const QDir& dir, const Options& options)
{
    for (int i = 0; i < options.files; ++i) {
        const QString path = dir.filePath(QStringLiteral("小文件 %1.txt").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        const QByteArray content = randomBytes(options.size);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            throw QovError(file.errorString() + QStringLiteral(": ") + path);
        }
    }
}

RunFigures runOnce(const Options& options, const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    Answerer answerer(clock);
    LatenessProbe probe(clock, options.tickMs);

    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        throw QovError(QStringLiteral("the window was never shown"));
    }
    window->ed_pw1->setText(kPassword);
    window->ed_pw2->setText(kPassword);

    RunFigures figures;
    answerer.folder = folder;
    barButton(*window, QStringLiteral("添加文件夹"))->click();
    figures.listSeconds = double(clock.nsecsElapsed() - answerer.dialogAnswered) / 1e9;
    if (window->tw_filelist->rowCount() != options.files) {
        throw QovError(QStringLiteral("the add-folder command listed %1 rows").arg(window->tw_filelist->rowCount()));
    }
    // Let the list's first paint and the dialog's leftovers pass before the clock runs.
    QTest::qWait(200);

    // When a row is done, on the worker thread, and when its report has been
    // shown, on the GUI thread, right after the window's own slot.
    std::vector<qint64> doneAt(std::size_t(options.files), -1);
    std::vector<qint64> shownAt(std::size_t(options.files), -1);
    int reports = 0;
    qint64 lastReport = -1;
    std::atomic<qint64> workerEnded{-1};
    qint64 endHandled = -1;
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("qovBuJu"));
    // The bar is disabled after the worker is made and before it starts: the
    // one moment to listen to it without missing a report.
    DisableHook enabledHook;
    MainWindow* w = window.get();
    enabledHook.onDisabled = [&, w] {
        New_Thread* worker = w->thread.get();
        QObject::connect(
            worker, &New_Thread::qovSignal, worker,
            [&](int, int index, int, const QString&) { doneAt[std::size_t(index)] = clock.nsecsElapsed(); },
            Qt::DirectConnection);
        QObject::connect(worker, &New_Thread::qovSignal, bar, [&](int, int index, int, const QString&) {
            lastReport = clock.nsecsElapsed();
            shownAt[std::size_t(index)] = lastReport;
            ++reports;
        });
        QObject::connect(
            worker, &QThread::finished, worker, [&] { workerEnded = clock.nsecsElapsed(); }, Qt::DirectConnection);
    };
    // The end's first step gives the idle window title back.
    QObject::connect(w, &QWidget::windowTitleChanged, bar, [&](const QString& title) {
        if (reports == options.files && endHandled < 0 && title == winTitle) {
            endHandled = clock.nsecsElapsed();
        }
    });
    bar->installEventFilter(&enabledHook);

    QEventLoop loop;
    answerer.onSummary = [&] {
        probe.stop();
        loop.quit();
    };
    probe.start();
    const qint64 start = clock.nsecsElapsed();
    barButton(*window, QStringLiteral("加密文件"))->click();
    figures.startBlockedMs = double(clock.nsecsElapsed() - start) / 1e6;
    loop.exec();
    bar->removeEventFilter(&enabledHook);

    figures.batchSeconds = double(answerer.summaryShown - start) / 1e9;
    figures.lastReportToSummaryMs = double(answerer.summaryShown - lastReport) / 1e6;
    figures.lastDoneToWorkerEndMs = double(workerEnded - doneAt.back()) / 1e6;
    figures.endQueuedMs = double(endHandled - std::max<qint64>(workerEnded, lastReport)) / 1e6;
    figures.handledToSummaryMs = double(answerer.summaryShown - endHandled) / 1e6;
    figures.lateMs = probe.lateMs;
    figures.worstGapMs = probe.worstGapMs;
    figures.worstGapCpuMs = probe.worstCpuMs;
    figures.busiestGapCpuMs = probe.busiestCpuMs;
    for (int i = 0; i < options.files; ++i) {
        if (doneAt[std::size_t(i)] >= 0 && shownAt[std::size_t(i)] >= 0) {
            figures.reportLagMs.push_back(double(shownAt[std::size_t(i)] - doneAt[std::size_t(i)]) / 1e6);
        }
    }

    // A figure of a batch that went wrong is worth nothing.
    const QString expected = QStringLiteral("处理完成！\n共处理%1个文件，其中0个文件处理出错。").arg(options.files);
    if (!answerer.unexpected.isEmpty()) {
        throw QovError(QStringLiteral("unexpected windows: ") + answerer.unexpected.join(QStringLiteral(", ")));
    }
    if (reports != options.files || !answerer.summaryText.startsWith(expected)) {
        throw QovError(
            QStringLiteral("the batch went wrong: %1 reports, summary \"%2\"").arg(reports).arg(answerer.summaryText));
    }
    for (int row = 0; row < options.files; ++row) {
        const QTableWidgetItem* status = window->tw_filelist->item(row, 1);
        const QString container = splitExtension(window->tw_filelist->item(row, 0)->text()).root + houzhui;
        if (status == nullptr || status->text() != StatusOk || !QFile::exists(container)) {
            throw QovError(QStringLiteral("row %1 was not encrypted").arg(row));
        }
    }
    return figures;
}

void printRun(const Options& options, const RunFigures& f)
{
    const double perFileMs = 1000.0 * f.batchSeconds / options.files;
    say(QStringLiteral("  listing, add-folder command after its dialog: %1 s").arg(fixed(f.listSeconds, 2)));
    say(QStringLiteral("  batch, encrypt button to summary box: %1 s, %2 ms per file [goal < %3 s; figure/goal %4]")
            .arg(fixed(f.batchSeconds, 2))
            .arg(fixed(perFileMs, 3))
            .arg(kBatchGoalSeconds)
            .arg(fixed(f.batchSeconds / kBatchGoalSeconds, 3)));
    const double worst = f.lateMs.empty() ? 0.0 : *std::max_element(f.lateMs.begin(), f.lateMs.end());
    say(QStringLiteral("  event loop, %1 ms timer: %2 ticks, lateness p50 %3 ms, p99 %4 ms, worst %5 ms "
                       "[goal: no stall over %6 ms; worst/goal %7]")
            .arg(options.tickMs)
            .arg(f.lateMs.size())
            .arg(fixed(percentile(f.lateMs, 50), 2))
            .arg(fixed(percentile(f.lateMs, 99), 2))
            .arg(fixed(worst, 2))
            .arg(kStallGoalMs)
            .arg(fixed(worst / kStallGoalMs, 3)));
    if (f.worstGapCpuMs >= 0) {
        // Time the GUI thread ran is the window's own; the rest of a late
        // gap it waited for a processor of a busy machine.
        say(QStringLiteral("    the GUI thread ran %1 ms of the worst gap's %2 ms; at most %3 ms between two ticks "
                           "[goal < %4 ms; figure/goal %5]")
                .arg(fixed(f.worstGapCpuMs, 2))
                .arg(fixed(f.worstGapMs, 2))
                .arg(fixed(f.busiestGapCpuMs, 2))
                .arg(kStallGoalMs)
                .arg(fixed(f.busiestGapCpuMs / kStallGoalMs, 3)));
    }
    say(QStringLiteral("  encrypt button's click returned after %1 ms").arg(fixed(f.startBlockedMs, 2)));
    say(QStringLiteral("  row done -> its report shown: p50 %1 ms, p99 %2 ms, worst %3 ms")
            .arg(fixed(percentile(f.reportLagMs, 50), 2))
            .arg(fixed(percentile(f.reportLagMs, 99), 2))
            .arg(fixed(percentile(f.reportLagMs, 100), 2)));
    say(QStringLiteral("  last report -> summary box: %1 ms [goal < %2 ms; figure/goal %3]")
            .arg(fixed(f.lastReportToSummaryMs, 2))
            .arg(kStallGoalMs)
            .arg(fixed(f.lastReportToSummaryMs / kStallGoalMs, 3)));
    say(QStringLiteral("    last row done -> worker ended %1 ms; later of the two -> window's end slot %2 ms; "
                       "end slot -> box %3 ms")
            .arg(fixed(f.lastDoneToWorkerEndMs, 2))
            .arg(fixed(f.endQueuedMs, 2))
            .arg(fixed(f.handledToSummaryMs, 2)));
}

void benchFolder(const Options& options, const QString& base)
{
    QTemporaryDir work(QDir(base).filePath(QStringLiteral("zkep-window-XXXXXX")));
    if (!work.isValid()) {
        throw QovError(QStringLiteral("cannot make a folder in ") + base);
    }
    const QStorageInfo storage(work.path());
    say(QStringLiteral("== Window batch: %1 files of %2 bytes in %3 (%4)")
            .arg(options.files)
            .arg(options.size)
            .arg(work.path(), QString::fromLatin1(storage.fileSystemType())));
    for (int run = 1; run <= options.runs; ++run) {
        const QDir dir(work.path());
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile::remove(dir.filePath(name));
        }
        makeFiles(dir, options);
        say(QStringLiteral(" run %1 of %2, load average %3").arg(run).arg(options.runs).arg(loadAverage()));
        printRun(options, runOnce(options, work.path()));
    }
}

// The offscreen platform warns on every window it shows that it cannot pass
// size hints on; that says nothing about the figures.
QtMessageHandler nextHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.contains(QLatin1String("does not support propagateSizeHints"))) {
        nextHandler(type, context, message);
    }
}

QStringList defaultFolders()
{
    // tmpfs, where the goal holds, and a folder on the real disk.
    QStringList folders;
    for (const QString& folder : {QStringLiteral("/dev/shm"), QStringLiteral("/var/tmp")}) {
        if (QDir(folder).exists()) {
            folders << folder;
        }
    }
    if (folders.isEmpty()) {
        folders << QDir::tempPath();
    }
    return folders;
}

} // namespace

int main(int argc, char* argv[])
{
    // The real window, drawn into memory: no display needed, and every figure
    // includes the painting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    nextHandler = qInstallMessageHandler(quietHandler);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the figures of a batch of small files encrypted through the main window."));
    parser.addHelpOption();
    const QCommandLineOption folders(QStringLiteral("dir"),
                                     QStringLiteral("Folders to run in, comma-separated (/dev/shm,/var/tmp)."),
                                     QStringLiteral("folders"));
    const QCommandLineOption files(QStringLiteral("files"), QStringLiteral("Number of files (10000)."),
                                   QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of one file in bytes (1024)."),
                                  QStringLiteral("bytes"), QStringLiteral("1024"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Batches per folder (1)."),
                                  QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption tick(QStringLiteral("tick"), QStringLiteral("Interval of the lateness timer in ms (10)."),
                                  QStringLiteral("ms"), QStringLiteral("10"));
    parser.addOptions({folders, files, size, runs, tick});
    parser.process(app);

    Options options;
    options.folders =
        parser.isSet(folders) ? parser.value(folders).split(QLatin1Char(','), Qt::SkipEmptyParts) : defaultFolders();
    options.files = std::max(1, parser.value(files).toInt());
    options.size = std::max(0, parser.value(size).toInt());
    options.runs = std::max(1, parser.value(runs).toInt());
    options.tickMs = std::max(1, parser.value(tick).toInt());

    say(QStringLiteral("platform %1; verifier %2 iterations; times are wall clock")
            .arg(QGuiApplication::platformName())
            .arg(kVerifierIterations));
    try {
        for (const QString& folder : options.folders) {
            benchFolder(options, folder);
        }
    } catch (const QovError& e) {
        say(QStringLiteral("failed: ") + e.message());
        return 1;
    }
    return 0;
}
