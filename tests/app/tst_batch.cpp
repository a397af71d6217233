#include "mainwindow.h"

#include "apptest.h"
#include "containertest.h"
#include "globals.h"
#include "new_thread.h"
#include "processwide.h"
#include "stylesheets.h"

#include "fileio.h"
#include "qovencAndDec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include "child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kBusyGroupPrefix = QStringLiteral("正在处理，请勿关闭程序，当前进度：");

// Calls `onEvent` for every event the watched object receives.
class EventHook : public QObject
{
public:
    explicit EventHook(std::function<void(QEvent*)> onEvent) : m_onEvent(std::move(onEvent)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        m_onEvent(event);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QEvent*)> m_onEvent;
};

// The window as the user sees it at one moment.
struct Look
{
    QString windowTitle;
    QString groupTitle;
    QString groupStyle;
    bool barEnabled = false;
    bool optionsEnabled = false;
};

Look lookOf(const MainWindow& window)
{
    const QWidget* bar = window.findChild<QWidget*>(QStringLiteral("qovBuJu"));
    return {window.windowTitle(), window.groupBox->title(), window.groupBox->styleSheet(), bar->isEnabled(),
            window.groupBox2->isEnabled()};
}

// One qovSignal, with the window as it was right after its own slot ran.
struct Report
{
    int rows;
    int index;
    int errors;
    QString status;
    QString cell;
    Look look;
};

struct BatchRun
{
    bool started = false;
    Look atStart;
    QVector<Report> reports;
    BoxSeen summary;
    Look atSummary;
    int reportsAtSummary = -1;
};

#ifdef Q_OS_UNIX
// Should opening a pipe wait for a writer again, the batch would never end.
// After a grace time this opens the pipe's other end whenever a reader waits,
// which lets the worker go on, and notes it: the test then fails instead of
// hanging the suite.
class PipeReleaser
{
public:
    explicit PipeReleaser(const QString& pipe)
        : m_thread([this, name = QFile::encodeName(pipe)] {
              const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() < grace) {
                      continue;
                  }
                  // Succeeds only while someone has the pipe open for reading.
                  const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) {
                      m_released = true;
                      ::close(fd);
                  }
              }
          })
    {}
    ~PipeReleaser()
    {
        m_stop = true;
        m_thread.join();
    }
    bool released() const { return m_released; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};
#endif

} // namespace

class BatchTest : public WindowTest<MainWindow>
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void elapsedText_data();
    void elapsedText();

    void refusals_data();
    void refusals();
    void keyIsTheFirstFieldAsTyped();

    void encryptThenDecrypt();
    void decryptBatchWithFailures();
    void fileDroppedDuringBatch();
    void pipeInTheMiddle_data();
    void pipeInTheMiddle();
    void reportPutsTheBusyLookBack();
    void workerKeepsCloseToTheWindow();
    void quittingFinishesTheFileBeingWritten();
    void workerThatCannotStart();

private:
    void setList(const QStringList& names);
    // Clicks the bar button; `beforeStart` gets the new worker before it
    // starts.
    void clickStart(const QString& button, const std::function<void(New_Thread*)>& beforeStart);
    // Clicks the bar button and follows the batch to its summary box, which
    // it answers.
    void runBatch(const QString& button, BatchRun* run, std::function<void(int)> afterReport = {});
    // Checks everything a finished run shows against the rows' statuses.
    void checkRun(const BatchRun& run, const QStringList& statuses);
};

void BatchTest::init()
{
    initFixture();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void BatchTest::cleanup()
{
    cleanupFixture();
}

void BatchTest::setList(const QStringList& names)
{
    m_window->tw_filelist->setRowCount(0);
    for (const QString& name : names) {
        addRow(m_window->tw_filelist, path(name), QStringLiteral("size"));
    }
}

void BatchTest::clickStart(const QString& button, const std::function<void(New_Thread*)>& beforeStart)
{
    MainWindow* window = m_window.get();
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("qovBuJu"));
    // The bar is disabled after the worker is made and before it starts: the
    // one moment to listen to it without missing a report. The click returns
    // once the worker has started.
    bool started = false;
    EventHook hook([&](QEvent* event) {
        if (event->type() == QEvent::EnabledChange && !bar->isEnabled() && !started) {
            started = true;
            beforeStart(window->thread.get());
        }
    });
    bar->installEventFilter(&hook);
    QTest::mouseClick(barButton(*window, button), Qt::LeftButton);
    bar->removeEventFilter(&hook);
}

void BatchTest::runBatch(const QString& button, BatchRun* run, std::function<void(int)> afterReport)
{
    MainWindow* window = m_window.get();
    QWidget* bar = window->findChild<QWidget*>(QStringLiteral("qovBuJu"));
    m_driver->expect(answerBox(&run->summary, QMessageBox::Ok, [window, run] {
        run->atSummary = lookOf(*window);
        run->reportsAtSummary = run->reports.size();
    }));
    clickStart(button, [window, bar, run, afterReport](New_Thread* worker) {
        run->started = true;
        run->atStart = lookOf(*window);
        QObject::connect(worker, &New_Thread::qovSignal, bar,
                         [window, run, afterReport](int rows, int index, int errors, const QString& status) {
                             const QTableWidgetItem* cell = window->tw_filelist->item(index, 1);
                             run->reports.append({rows, index, errors, status,
                                                  cell != nullptr ? cell->text() : QString(), lookOf(*window)});
                             if (afterReport) {
                                 afterReport(index);
                             }
                         });
    });
    QTRY_VERIFY_WITH_TIMEOUT(run->summary.seen, 120000);
    QTRY_VERIFY(window->thread->isFinished());
}

void BatchTest::checkRun(const BatchRun& run, const QStringList& statuses)
{
    const int rows = statuses.size();
    const QString total = QString::number(rows);
    QVERIFY(run.started);
    QCOMPARE(run.atStart.windowTitle, QStringLiteral("处理中：1/") + total);
    QCOMPARE(run.atStart.groupTitle, kBusyGroupPrefix + QStringLiteral("1/") + total);
    QCOMPARE(run.atStart.groupStyle, QssBusyGroup);

    QCOMPARE(run.reports.size(), rows);
    int errors = 0;
    for (int i = 0; i < rows; ++i) {
        const Report& report = run.reports.at(i);
        const QString progress = QString::number(i + 1) + QLatin1Char('/') + total;
        errors += statuses.at(i) == StatusOk ? 0 : 1;
        QCOMPARE(report.rows, rows);
        QCOMPARE(report.index, i);
        QCOMPARE(report.status, statuses.at(i));
        QCOMPARE(report.errors, errors);
        QCOMPARE(report.cell, statuses.at(i));
        QCOMPARE(report.look.windowTitle, QStringLiteral("正在处理：") + progress);
        QCOMPARE(report.look.groupTitle, kBusyGroupPrefix + progress);
        QCOMPARE(report.look.groupStyle, QssBusyGroup);
        QVERIFY(!report.look.barEnabled);
        QVERIFY(!report.look.optionsEnabled);
    }
    QCOMPARE(column(m_window->tw_filelist, 1), statuses);

    // Every report is handled before the end; the window is idle again
    // before the summary opens.
    QCOMPARE(run.reportsAtSummary, rows);
    QCOMPARE(run.atSummary.windowTitle, winTitle);
    QCOMPARE(run.atSummary.groupTitle, countTitle(rows));
    QCOMPARE(run.atSummary.groupStyle, QssIdleGroup);
    QVERIFY(run.atSummary.barEnabled);
    QVERIFY(run.atSummary.optionsEnabled);
    QCOMPARE(errcount, errors);

    QCOMPARE(run.summary.title, QStringLiteral("提示"));
    const QStringList lines = run.summary.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("处理完成！"));
    QCOMPARE(lines.at(1), QStringLiteral("共处理%1个文件，其中%2个文件处理出错。").arg(rows).arg(errors));
    QVERIFY(timestop >= timestart);
    QCOMPARE(lines.at(2), QStringLiteral("共计用时：") + ::elapsedText(timestop - timestart));
    QVERIFY2(QRegularExpression(QStringLiteral("^共计用时：0:00:\\d\\d(\\.\\d{6})?$")).match(lines.at(2)).hasMatch(),
             qPrintable(lines.at(2)));

    const Look after = lookOf(*m_window);
    QCOMPARE(after.windowTitle, winTitle);
    QCOMPARE(after.groupTitle, countTitle(rows));
    QCOMPARE(after.groupStyle, QssIdleGroup);
    QVERIFY(after.barEnabled);
    QVERIFY(after.optionsEnabled);
}

void BatchTest::elapsedText_data()
{
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    constexpr qint64 s = 1000000;
    // clang-format off
    QTest::newRow("3.25 s") << qint64(3250000) << "0:00:03.250000";
    QTest::newRow("5 s") << 5 * s << "0:00:05";
    QTest::newRow("2 min") << 120 * s << "0:02:00";
    QTest::newRow("26 h 3 min 4 s") << (26 * 3600 + 3 * 60 + 4) * s << "1 day, 2:03:04";
    QTest::newRow("48 h") << 48 * 3600 * s << "2 days, 0:00:00";
    QTest::newRow("-0.5 s") << -s / 2 << "-1 day, 23:59:59.500000";
    QTest::newRow("1 microsecond") << qint64(1) << "0:00:00.000001";
    QTest::newRow("nothing") << qint64(0) << "0:00:00";
    QTest::newRow("10 h") << 10 * 3600 * s << "10:00:00";
    QTest::newRow("just under a day") << 86400 * s - 1 << "23:59:59.999999";
    QTest::newRow("-1 day") << -86400 * s << "-1 day, 0:00:00";
    QTest::newRow("-25 h") << -25 * 3600 * s << "-2 days, 23:00:00";
    // clang-format on
}

void BatchTest::elapsedText()
{
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(::elapsedText(micros), text);
}

void BatchTest::refusals_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("pw1");
    QTest::addColumn<QString>("pw2");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");

    const QString enc = QStringLiteral("加密文件");
    const QString dec = QStringLiteral("文件解密");
    const QString noFiles = QStringLiteral("大哥，文件都木有想搞啥呢！");
    const QString noPassword = QStringLiteral("密码不能为空！");
    const QString differ = QStringLiteral("两次输入的密码不一致！");
    // clang-format off
    QTest::newRow("empty list, empty passwords") << 0 << "" << "" << enc << noFiles;
    QTest::newRow("empty list, passwords given") << 0 << "pw" << "pw" << dec << noFiles;
    QTest::newRow("blank password") << 1 << "   " << "   " << enc << noPassword;
    QTest::newRow("empty first password") << 2 << "" << "pw" << dec << noPassword;
    QTest::newRow("passwords differ") << 2 << "abc" << "abd" << enc << differ;
    QTest::newRow("confirmation empty") << 1 << "abc" << "" << dec << differ;
    QTest::newRow("differ inside") << 1 << "a b" << "ab" << enc << differ;
    // clang-format on
}

void BatchTest::refusals()
{
    QFETCH(int, rows);
    QFETCH(QString, pw1);
    QFETCH(QString, pw2);
    QFETCH(QString, button);
    QFETCH(QString, text);

    MainWindow& w = *m_window;
    for (int i = 0; i < rows; ++i) {
        addRow(w.tw_filelist, path(QStringLiteral("f%1.txt").arg(i)));
    }
    w.ed_pw1->setText(pw1);
    w.ed_pw2->setText(pw2);
    errcount = 77;
    timestart = 12345;

    QVector<Look> titleChanges;
    connect(&w, &QWidget::windowTitleChanged, this, [&] { titleChanges << lookOf(w); });
    BoxSeen box;
    Look whileOpen;
    m_driver->expect(answerBox(&box, QMessageBox::Ok, [&] { whileOpen = lookOf(w); }));
    QTest::mouseClick(barButton(w, button), Qt::LeftButton);
    disconnect(&w, &QWidget::windowTitleChanged, this, nullptr);

    QVERIFY(box.seen);
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("错误"));
    QCOMPARE(box.text, text);

    // The busy look came first, the idle look before the box opened.
    QCOMPARE(titleChanges.size(), 2);
    QCOMPARE(titleChanges.at(0).windowTitle, QStringLiteral("处理中：1/%1").arg(rows));
    QCOMPARE(titleChanges.at(0).groupStyle, QssBusyGroup);
    const QString count = countTitle(rows);
    for (const Look& look : {whileOpen, lookOf(w)}) {
        QCOMPARE(look.windowTitle, winTitle);
        QCOMPARE(look.groupTitle, count);
        QCOMPARE(look.groupStyle, QssIdleGroup);
        QVERIFY(look.barEnabled);
        QVERIFY(look.optionsEnabled);
    }

    // No worker, and the last batch's values stay.
    QVERIFY(!w.thread);
    QCOMPARE(errcount, 77);
    QCOMPARE(timestart, qint64(12345));
}

void BatchTest::keyIsTheFirstFieldAsTyped()
{
    const QByteArray plain = sample(100);
    writeFile(path(QStringLiteral("k.txt")), plain);
    setList({QStringLiteral("k.txt")});
    // Equal once trimmed, so accepted; the key keeps the first field's blank.
    m_window->ed_pw1->setText(QStringLiteral(" 口令"));
    m_window->ed_pw2->setText(QStringLiteral("口令  "));
    QByteArray keyAtStart;
    BoxSeen summary;
    m_driver->expect(answerBox(&summary, QMessageBox::Ok));
    clickStart(QStringLiteral("加密文件"), [&](New_Thread* worker) {
        // A copy of its own, not one that shares the worker's bytes.
        keyAtStart = QByteArray(worker->key.constData(), worker->key.size());
    });
    QTRY_VERIFY(summary.seen);
    QTRY_VERIFY(m_window->thread->isFinished());
    QCOMPARE(column(m_window->tw_filelist, 1), QStringList{StatusOk});
    QCOMPARE(keyAtStart, QStringLiteral(" 口令").toUtf8());
    // The worker is kept after its batch, the password is not.
    QVERIFY(m_window->thread->key.isEmpty());

    QFile::remove(path(QStringLiteral("k.txt")));
    // The trimmed password does not open the container.
    QCOMPARE(failureOf([&] { decrypt_file(QStringLiteral("口令").toUtf8(), path(QStringLiteral("k.zkep"))); }),
             MsgPasswordMismatch);
    decrypt_file(QStringLiteral(" 口令").toUtf8(), path(QStringLiteral("k.zkep")));
    QCOMPARE(readFile(path(QStringLiteral("k.txt"))), plain);
}

void BatchTest::encryptThenDecrypt()
{
    const QByteArray first = sample(1536);
    writeFile(path(QStringLiteral("a.txt")), first);
    writeFile(path(QStringLiteral("中文 名.dat")), QByteArray());
    writeFile(path(QStringLiteral("already.zkep")), "not really");
    setList({QStringLiteral("a.txt"), QStringLiteral("中文 名.dat"), QStringLiteral("gone.txt"),
             QStringLiteral("already.zkep")});
    m_window->ed_pw1->setText(QStringLiteral("pass 密码"));
    m_window->ed_pw2->setText(QStringLiteral("pass 密码"));

    BatchRun encrypting;
    runBatch(QStringLiteral("加密文件"), &encrypting);
    checkRun(encrypting, {StatusOk, StatusOk, StatusBadPath, MsgAlreadyEncrypted});
    QCOMPARE(m_window->thread->t, QStringLiteral("enc"));
    QVERIFY(QFile::exists(path(QStringLiteral("a.zkep"))));
    QVERIFY(QFile::exists(path(QStringLiteral("中文 名.zkep"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("gone.zkep"))));
    QCOMPARE(readFile(path(QStringLiteral("already.zkep"))), QByteArray("not really"));

    // A second batch in the same window replaces the worker.
    QPointer<New_Thread> previous = m_window->thread.get();
    QVERIFY(QFile::remove(path(QStringLiteral("a.txt"))));
    QVERIFY(QFile::remove(path(QStringLiteral("中文 名.dat"))));
    setList({QStringLiteral("a.zkep"), QStringLiteral("中文 名.zkep")});
    BatchRun decrypting;
    runBatch(QStringLiteral("文件解密"), &decrypting);
    checkRun(decrypting, {StatusOk, StatusOk});
    QVERIFY(previous.isNull());
    QCOMPARE(m_window->thread->t, QStringLiteral("dec"));
    QCOMPARE(readFile(path(QStringLiteral("a.txt"))), first);
    QCOMPARE(readFile(path(QStringLiteral("中文 名.dat"))), QByteArray());
}

void BatchTest::decryptBatchWithFailures()
{
    const QByteArray key = QByteArrayLiteral("right");
    const QByteArray content = sample(5000);
    writeFile(path(QStringLiteral("good.txt")), content);
    encrypt_file(key, path(QStringLiteral("good.txt")));
    QVERIFY(QFile::remove(path(QStringLiteral("good.txt"))));

    writeFile(path(QStringLiteral("wrong.txt")), content);
    encrypt_file(QByteArrayLiteral("other"), path(QStringLiteral("wrong.txt")));
    QVERIFY(QFile::remove(path(QStringLiteral("wrong.txt"))));

    writeFile(path(QStringLiteral("plain.txt")), content);

    // Containers that take the password but whose padding is wrong: only
    // the exact "Padding is incorrect." reads as a wrong password.
    writeFile(path(QStringLiteral("damaged.zkep")),
              damagedContainer(key, content.left(4992), QByteArray(15, 'x') + '\0'));
    writeFile(path(QStringLiteral("mixed padding.zkep")),
              damagedContainer(key, content.left(4992), QByteArray(13, 'x') + QByteArray("\x02\x03\x03")));

    // The extension is compared in lower case.
    writeFile(path(QStringLiteral("upper.txt")), content);
    encrypt_file(key, path(QStringLiteral("upper.txt")));
    QVERIFY(QFile::remove(path(QStringLiteral("upper.txt"))));
    QVERIFY(QFile::rename(path(QStringLiteral("upper.zkep")), path(QStringLiteral("UPPER.ZKEP"))));

    // A name that is only the extension has none.
    QVERIFY(QFile::copy(path(QStringLiteral("UPPER.ZKEP")), path(QStringLiteral(".zkep"))));

    setList({QStringLiteral("good.zkep"), QStringLiteral("wrong.zkep"), QStringLiteral("plain.txt"),
             QStringLiteral("missing.zkep"), QStringLiteral("damaged.zkep"), QStringLiteral("mixed padding.zkep"),
             QStringLiteral("UPPER.ZKEP"), QStringLiteral(".zkep")});
    m_window->ed_pw1->setText(QString::fromUtf8(key));
    m_window->ed_pw2->setText(QString::fromUtf8(key));
    BatchRun run;
    runBatch(QStringLiteral("文件解密"), &run);
    QCOMPARE(MsgPasswordMismatch, QStringLiteral("密码有误，请重新输入密码！"));
    checkRun(run, {StatusOk, MsgPasswordMismatch, QStringLiteral("错误：非加密文件"),
                   QStringLiteral("错误：请检查文件路径是否正确！"), QStringLiteral("错误:您输入的密码有误！"),
                   QStringLiteral("PKCS#7 padding is incorrect."), StatusOk, QStringLiteral("错误：非加密文件")});
    QCOMPARE(readFile(path(QStringLiteral("good.txt"))), content);
    QCOMPARE(readFile(path(QStringLiteral("UPPER.txt"))), content);
    QVERIFY(!QFile::exists(path(QStringLiteral("wrong.txt"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("damaged.txt"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("mixed padding.txt"))));
    QCOMPARE(readFile(path(QStringLiteral("plain.txt"))), content);
}

void BatchTest::fileDroppedDuringBatch()
{
    writeFile(path(QStringLiteral("one.txt")), sample(10));
    writeFile(path(QStringLiteral("two.txt")), sample(20));
    writeFile(path(QStringLiteral("dropped.txt")), QByteArray());
    setList({QStringLiteral("one.txt"), QStringLiteral("two.txt")});
    m_window->ed_pw1->setText(QStringLiteral("pw"));
    m_window->ed_pw2->setText(QStringLiteral("pw"));

    MainWindow* window = m_window.get();
    QString titleAfterDrop;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path(QStringLiteral("dropped.txt")))});
    BatchRun run;
    runBatch(QStringLiteral("加密文件"), &run, [&](int index) {
        if (index != 0) {
            return;
        }
        dragAndDrop(window, mime);
        titleAfterDrop = window->groupBox->title();
    });

    // Listed, not treated; the drop's count stands until the next report.
    QCOMPARE(titleAfterDrop, countTitle(3));
    QCOMPARE(run.reports.size(), 2);
    QCOMPARE(run.reports.at(1).look.groupTitle, kBusyGroupPrefix + QStringLiteral("2/2"));
    QCOMPARE(run.reports.at(1).look.windowTitle, QStringLiteral("正在处理：2/2"));
    QCOMPARE(column(window->tw_filelist, 1), QStringList({StatusOk, StatusOk, QStringLiteral("0.0KB")}));
    QVERIFY(!QFile::exists(path(QStringLiteral("dropped.zkep"))));
    QVERIFY(run.summary.text.startsWith(QStringLiteral("处理完成！\n共处理3个文件，其中0个文件处理出错。\n")));
    QCOMPARE(run.atSummary.groupTitle, countTitle(3));
}

void BatchTest::pipeInTheMiddle_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("decrypting");
    QTest::newRow("encrypt") << QStringLiteral("加密文件") << false;
    QTest::newRow("decrypt") << QStringLiteral("文件解密") << true;
}

void BatchTest::pipeInTheMiddle()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a named pipe");
#else
    QFETCH(QString, button);
    QFETCH(bool, decrypting);
    // A pipe that nobody writes to, as the add-folder walk, the command line
    // or a drop may list it.
    const QString extension = decrypting ? houzhui : QStringLiteral(".txt");
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("c")}) {
        QVERIFY(writeFile(path(name + QStringLiteral(".txt")), sample(700)));
        if (decrypting) {
            encrypt_file("pw", path(name + QStringLiteral(".txt")));
            QVERIFY(QFile::remove(path(name + QStringLiteral(".txt"))));
        }
    }
    QVERIFY(::mkfifo(QFile::encodeName(path(QStringLiteral("b") + extension)).constData(), 0644) == 0);
    const PipeReleaser releaser(path(QStringLiteral("b") + extension));
    setList({QStringLiteral("a") + extension, QStringLiteral("b") + extension, QStringLiteral("c") + extension});
    m_window->ed_pw1->setText(QStringLiteral("pw"));
    m_window->ed_pw2->setText(QStringLiteral("pw"));

    BatchRun run;
    runBatch(button, &run);
    QVERIFY2(!releaser.released(), "the worker waited for a writer of the pipe");
    checkRun(run, {StatusOk, MsgNotRegularFile, StatusOk});
    const QString made = decrypting ? QStringLiteral(".txt") : houzhui;
    QVERIFY(QFile::exists(path(QStringLiteral("a") + made)));
    QVERIFY(!QFile::exists(path(QStringLiteral("b") + made)));
    QVERIFY(QFile::exists(path(QStringLiteral("c") + made)));
    if (decrypting) {
        QCOMPARE(readFile(path(QStringLiteral("c.txt"))), sample(700));
    }
#endif
}

void BatchTest::reportPutsTheBusyLookBack()
{
    // The report renews the busy style only where it is not on already; a
    // look changed in between must still come back whole.
    setList({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    MainWindow& w = *m_window;
    w.groupBox->setStyleSheet(QssBusyGroup);
    w.qovTheradUpdataUI(2, 0, 0, StatusOk);
    w.groupBox->setStyleSheet(QssIdleGroup);
    w.qovUpdateFileCount();
    w.setWindowTitle(winTitle);

    w.qovTheradUpdataUI(2, 1, 1, QStringLiteral("failed"));
    const Look look = lookOf(w);
    QCOMPARE(look.windowTitle, QStringLiteral("正在处理：2/2"));
    QCOMPARE(look.groupTitle, kBusyGroupPrefix + QStringLiteral("2/2"));
    QCOMPARE(look.groupStyle, QssBusyGroup);
    QCOMPARE(column(w.tw_filelist, 1), QStringList({StatusOk, QStringLiteral("failed")}));
    // The sheet is applied, not only stored: the group's title is drawn red.
    QCOMPARE(w.groupBox->palette().color(QPalette::WindowText), QColor(Qt::red));
}

void BatchTest::workerKeepsCloseToTheWindow()
{
    // A window slower to show a report than the worker is to treat a small
    // file. Left to run ahead, the worker would fill the window's event queue
    // with reports, and a full queue makes every change of the window slow.
    QStringList names;
    QStringList statuses;
    for (int i = 0; i < 200; ++i) {
        names << QStringLiteral("small %1.txt").arg(i);
        statuses << StatusOk;
        QVERIFY(writeFile(path(names.last()), QByteArray()));
    }
    setList(names);
    m_window->ed_pw1->setText(QStringLiteral("pw"));
    m_window->ed_pw2->setText(QStringLiteral("pw"));

    int mostAhead = 0;
    BatchRun run;
    runBatch(QStringLiteral("加密文件"), &run, [&](int index) {
        // A container is on disk before its row is reported; the worker has
        // at most one more done that it has not reported yet.
        const int done = QDir(m_dir->path()).entryList({QStringLiteral("*.zkep")}, QDir::Files).size();
        mostAhead = std::max(mostAhead, done - (index + 1));
        QThread::msleep(2);
    });
    checkRun(run, statuses);
    QVERIFY2(mostAhead <= New_Thread::kReportsAhead + 1, qPrintable(QString::number(mostAhead)));
}

void BatchTest::quittingFinishesTheFileBeingWritten()
{
    // What the program does when it quits during a batch: the window is
    // destroyed while the worker writes the large file. Large enough that
    // writing it takes far longer than the test takes to notice it and quit.
    const QByteArray small = sample(1000);
    const QByteArray large = sample(1 << 20).repeated(48);
    const QStringList before = {QStringLiteral("first.txt"), QStringLiteral("second.txt")};
    const QString current = QStringLiteral("大 文件.bin");
    const QStringList after = {QStringLiteral("fourth.txt"), QStringLiteral("fifth.txt")};
    for (const QString& name : before + after) {
        QVERIFY(writeFile(path(name), small));
    }
    QVERIFY(writeFile(path(current), large));
    setList(before + QStringList{current} + after);
    m_window->ed_pw1->setText(QStringLiteral("pw"));
    m_window->ed_pw2->setText(QStringLiteral("pw"));

    // Whether the request to stop had come when each file was done, read on
    // the worker's thread before it looks at the request again.
    std::mutex mutex;
    QStringList ends;
    clickStart(QStringLiteral("加密文件"), [&](New_Thread* worker) {
        // No context object: the lambda runs on the emitting thread.
        QObject::connect(worker, &New_Thread::qovSignal, [&, worker](int, int index, int, const QString&) {
            const bool requested = worker->isInterruptionRequested();
            const std::lock_guard<std::mutex> lock(mutex);
            ends << QStringLiteral("row %1 done %2 the request").arg(index).arg(requested ? "after" : "before");
        });
    });
    QVERIFY(m_window->thread);

    // The files before are done and the large one's output is open: the
    // worker is writing it.
    const QString lastBefore = path(QStringLiteral("second.zkep"));
    const auto temporaryFiles = [this] {
        return QDir(m_dir->path()).entryList({QStringLiteral(".zkep-*.tmp")}, QDir::Files | QDir::Hidden);
    };
    QElapsedTimer waited;
    waited.start();
    while (!(QFile::exists(lastBefore) && writingOutputIn(m_dir->path()))) {
        QVERIFY2(waited.elapsed() < 60000, "the large file was never begun");
        QTest::qWait(1);
    }
    const QPointer<New_Thread> worker = m_window->thread.get();
    m_window.reset();
    QVERIFY(worker.isNull());

    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The request came while the large file was written: the worker had
        // begun it and ended it only afterwards, then stopped.
        QCOMPARE(ends, QStringList({QStringLiteral("row 0 done before the request"),
                                    QStringLiteral("row 1 done before the request"),
                                    QStringLiteral("row 2 done after the request")}));
    }
    QVERIFY2(temporaryFiles().isEmpty(), qPrintable(temporaryFiles().join(QLatin1String(", "))));
    const auto opensTo = [this](const QString& name, const QByteArray& plain) {
        const QString plainPath = path(name);
        QVERIFY(QFile::remove(plainPath));
        decrypt_file("pw", splitExtension(plainPath).root + houzhui);
        QCOMPARE(readFile(plainPath), plain);
    };
    for (const QString& name : before) {
        opensTo(name, small);
    }
    opensTo(current, large);
    for (const QString& name : after) {
        QVERIFY2(!QFile::exists(splitExtension(path(name)).root + houzhui), qPrintable(name));
        QCOMPARE(readFile(path(name)), small);
    }
}

void BatchTest::workerThatCannotStart()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a process limit");
#else
    setList({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    m_window->ed_pw1->setText(QStringLiteral("pw"));
    m_window->ed_pw2->setText(QStringLiteral("pw"));
    errcount = 77;
    timestart = 12345;

    // At a user's process limit no thread can be made. The limit does not
    // bind root.
    ChildOptions options;
    options.unprivileged = true;
    options.prepare = forbidNewThreads;
    MainWindow& w = *m_window;
    const ChildRun run = runInChild(options, [&]() -> QByteArray {
        if (threadCanStart()) {
            return "a thread started";
        }
        BoxSeen box;
        m_driver->expect(answerBox(&box, QMessageBox::Ok));
        QTest::mouseClick(barButton(w, QStringLiteral("加密文件")), Qt::LeftButton);
        const Look look = lookOf(w);
        return QStringList(
                   {box.className, box.title, box.text, look.windowTitle, look.groupTitle,
                    look.groupStyle == QssIdleGroup ? QStringLiteral("idle style") : look.groupStyle,
                    look.barEnabled ? QStringLiteral("bar enabled") : QStringLiteral("bar disabled"),
                    look.optionsEnabled ? QStringLiteral("options enabled") : QStringLiteral("options disabled"),
                    w.thread ? QStringLiteral("a worker") : QStringLiteral("no worker"), QString::number(errcount),
                    QString::number(timestart)})
            .join(QLatin1Char('\n'))
            .toUtf8();
    });
    QVERIFY(run.finished);
    if (run.reply == "a thread started") {
        QSKIP("the process limit does not bind here");
    }
    QCOMPARE(
        QString::fromUtf8(run.reply).split(QLatin1Char('\n')),
        QStringList({QStringLiteral("QMessageBox"), QStringLiteral("错误"), MsgNoWorkerThread, winTitle, countTitle(2),
                     QStringLiteral("idle style"), QStringLiteral("bar enabled"), QStringLiteral("options enabled"),
                     QStringLiteral("no worker"), QStringLiteral("77"), QStringLiteral("12345")}));
#endif
}

QTEST_MAIN(BatchTest)
#include "tst_batch.moc"
