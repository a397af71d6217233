#pragma once

// Helpers shared by the main-window tests: a driver for the modal boxes and
// dialogs the window opens, the fixture of one window per test function, and
// small fixtures for the file list.

#include "mainwindow.h"

#include "filetest.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

// Answers the modal widgets that open while it lives. Each expected one is
// given to the next queued handler, which must close it; a modal widget that
// nobody expected is rejected and noted, so that no test ever waits for a
// person.
class ModalDriver : public QObject
{
public:
    using Handler = std::function<void(QWidget*)>;

    ModalDriver() { poll(); }

    void expect(Handler handler) { m_handlers.push_back(std::move(handler)); }
    int pending() const { return static_cast<int>(m_handlers.size()); }
    const QStringList& unexpected() const { return m_unexpected; }

private:
    void poll()
    {
        QTimer::singleShot(0, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible()) {
                if (!m_handlers.empty()) {
                    const Handler handler = m_handlers.front();
                    m_handlers.pop_front();
                    handler(modal);
                } else {
                    m_unexpected << QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(' ') +
                                        modal->windowTitle();
                    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                        dialog->reject();
                    } else {
                        modal->close();
                    }
                }
            }
            poll();
        });
    }

    std::deque<Handler> m_handlers;
    QStringList m_unexpected;
};

// The fixture of the window tests: a fresh temporary folder, a modal driver
// and a new `Window` (MainWindow, or a subclass that opens protected members
// to the test) for every test function. The test class calls initFixture()
// from its init() and cleanupFixture() from its cleanup(): QtTest finds those
// slots only in the class that moc sees.
template <typename Window>
class WindowTest : public QObject
{
protected:
    WindowTest()
    {
        // Qt's own dialogs, which the driver can answer, on every platform.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void initFixture()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_driver = std::make_unique<ModalDriver>();
        m_window = std::make_unique<Window>();
        QVERIFY(m_dir->isValid());
    }

    // The window goes first, so that whatever it opens or runs at its end is
    // over before the driver is asked what it saw.
    void cleanupFixture()
    {
        m_window.reset();
        QVERIFY2(m_driver->unexpected().isEmpty(), qPrintable(m_driver->unexpected().join(QLatin1String(", "))));
        QCOMPARE(m_driver->pending(), 0);
        m_driver.reset();
    }

    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<ModalDriver> m_driver;
};

// What a message box showed, captured before it was answered.
struct BoxSeen
{
    bool seen = false;
    QString className;
    QString title;
    QString text;
    bool defaultIsNo = false;
};

// A handler that notes the box and presses `answer` (for a box with only OK,
// pass QMessageBox::Ok).
inline ModalDriver::Handler answerBox(BoxSeen* seen, QMessageBox::StandardButton answer,
                                      std::function<void()> whileOpen = {})
{
    return [seen, answer, whileOpen](QWidget* modal) {
        seen->seen = true;
        seen->className = QString::fromLatin1(modal->metaObject()->className());
        seen->title = modal->windowTitle();
        if (whileOpen) {
            whileOpen();
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            return; // the driver's next poll rejects what is not a box
        }
        seen->text = box->text();
        seen->defaultIsNo = box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No);
        if (QAbstractButton* button = box->button(answer)) {
            button->click();
        } else {
            box->reject();
        }
    };
}

// Answers a file dialog the way a user types into its name field: a folder
// dialog gets the folder's path; a file dialog opens `folder` and gets the
// names, each quoted when there are several.
inline void chooseInDialog(QWidget* modal, const QString& folder, const QStringList& names = {})
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
        return;
    }
    dialog->setDirectory(folder);
    QString typed = folder;
    if (names.size() == 1) {
        typed = names.first();
    } else if (!names.isEmpty()) {
        typed = QLatin1Char('"') + names.join(QStringLiteral("\" \"")) + QLatin1Char('"');
    }
    // The dialog's start folder does not exist here, and Qt leaves its last
    // name ("Desktop") in the field.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
    static_cast<QDialog*>(dialog)->accept(); // protected in QFileDialog
}

// The file group's title for a list of `rows` files.
inline QString countTitle(int rows)
{
    return QStringLiteral("当前文件数：%1").arg(rows);
}

// What a drag of some data onto the window met.
struct DropSeen
{
    bool entryAccepted = false;
    Qt::DropAction entryAction = Qt::IgnoreAction;
    bool dropAccepted = false;
};

// Sends a drag's entry and then its drop of `mime` to `window` itself: Qt
// delivers a drop only to the widget that accepted the entry.
inline DropSeen dragAndDrop(QWidget* window, const QMimeData& mime)
{
    DropSeen seen;
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    seen.entryAccepted = enter.isAccepted();
    seen.entryAction = enter.dropAction();
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    seen.dropAccepted = drop.isAccepted();
    return seen;
}

// A row as the file commands make it, for tests that need a list but do not
// test how it was filled.
inline void addRow(QTableWidget* table, const QString& path, const QString& status = QString())
{
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(path));
    table->setItem(row, 1, new QTableWidgetItem(status));
}

inline QStringList column(const QTableWidget* table, int col)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, col);
        texts << (item != nullptr ? item->text() : QStringLiteral("<none>"));
    }
    return texts;
}

// Icons compared by what they draw; cache keys differ for equal images.
inline QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

inline QPushButton* barButton(const MainWindow& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}
