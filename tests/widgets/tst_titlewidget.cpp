/*
 * Tests the title bar by nesting it the way the main window does and sending it mouse events
 * directly through QApplication::sendEvent. The Chrome fixture puts the bar in a container that is
 * the window's child, because the drag tests expect the bar to move its grandparent.
 * barWithoutWindowMovesNothing covers a bar that has no such ancestor. Layout, button and
 * restore-info tests read the bar's public members. The drag tests find targets through
 * pressTarget, by object name or layout slot. spriteFrames writes coloured strips into a temporary
 * working directory before it builds the bar.
 */
#include "titlewidget.h"

#include "globals.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <vector>

namespace {

// The bar as the main window holds it: inside a container that is the frameless window's
// only child, so the bar's parent's parent is the window it drags.
struct Chrome
{
    // Zero margins on both layouts and a trailing stretch keep the bar at the container's top, at
    // the fixed TITLE_HEIGHT.
    Chrome()
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        auto* container = new QWidget(&window);
        auto* containerLayout = new QVBoxLayout(container);
        containerLayout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent. addWidget reparents it to the container, which the window
        // owns, so the window's destruction frees it.
        bar = new TitleWidget;
        bar->setFixedHeight(TITLE_HEIGHT);
        containerLayout->addWidget(bar);
        containerLayout->addStretch();
        auto* windowLayout = new QVBoxLayout(&window);
        windowLayout->setContentsMargins(0, 0, 0, 0);
        windowLayout->addWidget(container);
        window.resize(600, 200);
        window.move(200, 150);
    }

    QWidget window;
    // Not owned by Chrome: it points into the window's child tree.
    TitleWidget* bar;
};

// Takes a global point and derives the local one from the target. A drag can then be written in
// screen coordinates even while the window, and the target with it, moves under the pointer.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Yields null for an index past the layout's end, since itemAt does, and for a non-widget item.
QWidget* layoutWidget(TitleWidget* bar, int index)
{
    QLayoutItem* item = bar->layout()->itemAt(index);
    return item ? item->widget() : nullptr;
}

// The picture label is found by its layout slot, the bar stands for itself, and any other name is
// a descendant's object name. A miss gives null, which the callers verify.
QWidget* pressTarget(TitleWidget* bar, const QString& name)
{
    if (name == QLatin1String("icon")) {
        return layoutWidget(bar, 0);
    }
    if (name == QLatin1String("bar")) {
        return bar;
    }
    return bar->findChild<QWidget*>(name);
}

// One colour per 27-pixel frame of the test strips; the index is the frame number the style should
// show.
const QColor frameColours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};

} // namespace

class TitleWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void rowLayout();
    void buttons_data();
    void buttons();
    void restoreInfo();

    void drag_data();
    void drag();
    void dragStepsFromWhereTheWindowIsNow();
    void pressAndReleaseWithoutMoving();
    void leftPressOnButtonStartsNoDrag();
    void secondPressDuringDrag();
    void barWithoutWindowMovesNothing();

    void spriteFrames_data();
    void spriteFrames();
};

void TitleWidgetTest::rowLayout()
{
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    TitleWidget* bar = chrome.bar;

    auto* layout = qobject_cast<QHBoxLayout*>(bar->layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 3);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    // Six items and no stretch, so the title's Expanding policy alone takes the spare width.
    QCOMPARE(layout->count(), 6);

    auto* icon = qobject_cast<QLabel*>(layoutWidget(bar, 0));
    QVERIFY(icon);
    QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(25, 25));
    QCOMPARE(icon->x(), 0);

    auto* title = qobject_cast<QLabel*>(layoutWidget(bar, 1));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("岚匣 V1.0"));
    QCOMPARE(title->objectName(), QStringLiteral("TitleContent"));
    QCOMPARE(title->height(), TITLE_HEIGHT);
    QCOMPARE(title->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(title->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // Slots 2 to 5 hold the buttons in this order; the hidden restore button keeps its slot
    // between max and close.
    const std::vector<QPushButton*> buttons{bar->ButtonMin, bar->ButtonMax, bar->ButtonRestore, bar->ButtonClose};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(layoutWidget(bar, i + 2), buttons[i]);
        QCOMPARE(buttons[i]->parentWidget(), bar);
    }

    // The title takes the free width: picture at the left, visible buttons packed at the right,
    // the hidden restore button taking no room.
    QCOMPARE(title->x(), icon->geometry().right() + 1 + 3);
    // right() is the last pixel, not one past it, hence the +1 before the spacing of 3. A title
    // whose right() is 400 puts the min button at 404.
    QCOMPARE(bar->ButtonMin->x(), title->geometry().right() + 1 + 3);
    QCOMPARE(bar->ButtonMax->x(), bar->ButtonMin->geometry().right() + 1 + 3);
    QCOMPARE(bar->ButtonClose->x(), bar->ButtonMax->geometry().right() + 1 + 3);
    // Close ends on the bar's last column, so nothing follows it.
    QCOMPARE(bar->ButtonClose->geometry().right(), bar->width() - 1);
}

void TitleWidgetTest::buttons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("visible");

    QTest::newRow("min") << "ButtonMin"
                         << "-"
                         << "最小化" << true;
    QTest::newRow("max") << "ButtonMax"
                         << "口"
                         << "最大化" << true;
    // Restore starts hidden and has the same text as max.
    QTest::newRow("restore") << "ButtonRestore"
                             << "口"
                             << "还原" << false;
    QTest::newRow("close") << "ButtonClose"
                           << "X"
                           << "关闭" << true;
}

void TitleWidgetTest::buttons()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, visible);

    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));

    // Maps the row's name to the public member, so the test also confirms each member's objectName
    // matches the name it is exposed under.
    const std::map<QString, QPushButton*> members{{"ButtonMin", chrome.bar->ButtonMin},
                                                  {"ButtonMax", chrome.bar->ButtonMax},
                                                  {"ButtonRestore", chrome.bar->ButtonRestore},
                                                  {"ButtonClose", chrome.bar->ButtonClose}};
    QPushButton* button = members.at(name);
    QCOMPARE(button->objectName(), name);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->toolTip(), toolTip);
    QCOMPARE(button->isVisible(), visible);
    QCOMPARE(button->minimumSize(), QSize(30, 30));
    QCOMPARE(button->maximumSize(), QSize(30, 30));
    // A hidden button is not laid out, so only the fixed minimum and maximum are checked for it.
    if (visible) {
        QCOMPARE(button->size(), QSize(30, 30));
    }
}

// Before any save both optionals are empty. A second save replaces the first, and negative
// coordinates are kept as given.
void TitleWidgetTest::restoreInfo()
{
    TitleWidget bar;
    auto [pos, size] = bar.getRestoreInfo();
    QVERIFY(!pos.has_value());
    QVERIFY(!size.has_value());

    bar.saveRestoreInfo(QPoint(10, 20), QSize(888, 600));
    bar.saveRestoreInfo(QPoint(-3, -3), QSize(1926, 1046));
    // tie reassigns the two names bound above.
    std::tie(pos, size) = bar.getRestoreInfo();
    QCOMPARE(pos, std::optional<QPoint>(QPoint(-3, -3)));
    QCOMPARE(size, std::optional<QSize>(QSize(1926, 1046)));
}

// The button is stored as an int and cast back in drag.
void TitleWidgetTest::drag_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("buttonValue");

    QTest::newRow("left on title") << "TitleContent" << int(Qt::LeftButton);
    QTest::newRow("right on title") << "TitleContent" << int(Qt::RightButton);
    QTest::newRow("middle on title") << "TitleContent" << int(Qt::MiddleButton);
    QTest::newRow("left on picture") << "icon" << int(Qt::LeftButton);
    QTest::newRow("left on free area") << "bar" << int(Qt::LeftButton);
    // A push button ignores other buttons than the left, so the press reaches the bar.
    QTest::newRow("right on close button") << "ButtonClose" << int(Qt::RightButton);
    QTest::newRow("middle on min button") << "ButtonMin" << int(Qt::MiddleButton);
}

void TitleWidgetTest::drag()
{
    QFETCH(QString, target);
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);

    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    QWidget* pressed = pressTarget(chrome.bar, target);
    QVERIFY(pressed);
    QSignalSpy closeClicked(chrome.bar->ButtonClose, &QPushButton::clicked);
    QSignalSpy minClicked(chrome.bar->ButtonMin, &QPushButton::clicked);

    const QPoint windowStart = chrome.window.pos();
    // Local (1,1) keeps the press inside even the small picture label.
    QPoint pointer = pressed->mapToGlobal(QPoint(1, 1));
    sendMouse(pressed, QEvent::MouseButtonPress, pointer, button, button);
    // The press alone must not move the window; only moves do.
    QCOMPARE(chrome.window.pos(), windowStart);

    // 40 right and 10 down in three steps; the window follows each step.
    QPoint moved;
    // The window follows the pointer's increments, so after (10,0), (15,5), (15,5) it sits at
    // windowStart plus (10,0), (25,5), then (40,10).
    for (const QPoint step : {QPoint(10, 0), QPoint(15, 5), QPoint(15, 5)}) {
        pointer += step;
        moved += step;
        // A move names no changed button but keeps the pressed one held, as Qt reports a drag.
        sendMouse(pressed, QEvent::MouseMove, pointer, Qt::NoButton, button);
        QCOMPARE(chrome.window.pos(), windowStart + moved);
    }
    QCOMPARE(moved, QPoint(40, 10));

    sendMouse(pressed, QEvent::MouseButtonRelease, pointer, button, Qt::NoButton);
    sendMouse(pressed, QEvent::MouseMove, pointer + QPoint(20, 20), Qt::NoButton, Qt::NoButton);
    QCOMPARE(chrome.window.pos(), windowStart + QPoint(40, 10));
    // Right or middle presses over the close and min buttons must not click them.
    QCOMPARE(closeClicked.count(), 0);
    QCOMPARE(minClicked.count(), 0);
}

// Each step is added to the window's position at that moment, not to one captured at the press.
void TitleWidgetTest::dragStepsFromWhereTheWindowIsNow()
{
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    QWidget* title = pressTarget(chrome.bar, "TitleContent");

    QPoint pointer = title->mapToGlobal(QPoint(5, 5));
    sendMouse(title, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
    pointer += QPoint(7, 3);
    sendMouse(title, QEvent::MouseMove, pointer, Qt::NoButton, Qt::LeftButton);

    // Something else places the window mid-drag (as a maximise does); the next step adds to that.
    chrome.window.move(50, 60);
    pointer += QPoint(-4, 9);
    sendMouse(title, QEvent::MouseMove, pointer, Qt::NoButton, Qt::LeftButton);
    // Trace: after the first move the window is at start plus (7,3). move(50,60) replaces that,
    // and the next step (-4,9) gives (46,69).
    QCOMPARE(chrome.window.pos(), QPoint(46, 69));
}

void TitleWidgetTest::pressAndReleaseWithoutMoving()
{
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    QWidget* title = pressTarget(chrome.bar, "TitleContent");
    const QPoint windowStart = chrome.window.pos();

    // No press yet: a move (as with mouse tracking elsewhere) must not drag.
    const QPoint pointer = title->mapToGlobal(QPoint(5, 5));
    sendMouse(title, QEvent::MouseMove, pointer + QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    QCOMPARE(chrome.window.pos(), windowStart);

    sendMouse(title, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
    sendMouse(title, QEvent::MouseButtonRelease, pointer, Qt::LeftButton, Qt::NoButton);
    // The release ends the drag, so this move with nothing held leaves the window alone.
    sendMouse(title, QEvent::MouseMove, pointer + QPoint(30, 30), Qt::NoButton, Qt::NoButton);
    QCOMPARE(chrome.window.pos(), windowStart);
}

// A push button takes a left press itself, so the test expects no drag. The button still emits
// clicked once when released back over it.
void TitleWidgetTest::leftPressOnButtonStartsNoDrag()
{
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    QPushButton* button = chrome.bar->ButtonMax;
    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint windowStart = chrome.window.pos();

    const QPoint start = button->mapToGlobal(button->rect().center());
    sendMouse(button, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(button, QEvent::MouseMove, start + QPoint(40, 10), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(chrome.window.pos(), windowStart);

    // Back over the button: the release clicks it.
    sendMouse(button, QEvent::MouseMove, start + QPoint(2, 1), Qt::NoButton, Qt::LeftButton);
    sendMouse(button, QEvent::MouseButtonRelease, start + QPoint(2, 1), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(chrome.window.pos(), windowStart);
    QCOMPARE(clicked.count(), 1);
}

void TitleWidgetTest::secondPressDuringDrag()
{
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    QWidget* title = pressTarget(chrome.bar, "TitleContent");
    const QPoint windowStart = chrome.window.pos();
    const Qt::MouseButtons both = Qt::LeftButton | Qt::RightButton;

    QPoint pointer = title->mapToGlobal(QPoint(5, 5));
    sendMouse(title, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
    pointer += QPoint(10, 5);
    sendMouse(title, QEvent::MouseMove, pointer, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(chrome.window.pos(), windowStart + QPoint(10, 5));

    // A second press keeps the window still, and the following move still adds its full (20,5).
    sendMouse(title, QEvent::MouseButtonPress, pointer, Qt::RightButton, both);
    QCOMPARE(chrome.window.pos(), windowStart + QPoint(10, 5));
    pointer += QPoint(20, 5);
    sendMouse(title, QEvent::MouseMove, pointer, Qt::NoButton, both);
    QCOMPARE(chrome.window.pos(), windowStart + QPoint(30, 10));

    // Releasing either button ends the drag, though the left one is still held.
    sendMouse(title, QEvent::MouseButtonRelease, pointer, Qt::RightButton, Qt::LeftButton);
    // With only left still held, a move of (10,0) must leave the window at plus (30,10).
    sendMouse(title, QEvent::MouseMove, pointer + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(chrome.window.pos(), windowStart + QPoint(30, 10));
}

void TitleWidgetTest::barWithoutWindowMovesNothing()
{
    // Only one ancestor: there is no window two levels up to move.
    QWidget holder;
    // The bar's parent is holder, and holder has no parent.
    auto* layout = new QVBoxLayout(&holder);
    auto* bar = new TitleWidget;
    layout->addWidget(bar);
    holder.move(100, 100);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    const QPoint holderStart = holder.pos();

    const QPoint pointer = bar->mapToGlobal(QPoint(5, 5));
    sendMouse(bar, QEvent::MouseButtonPress, pointer, Qt::LeftButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseMove, pointer + QPoint(40, 10), Qt::NoButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseButtonRelease, pointer + QPoint(40, 10), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(holder.pos(), holderStart);
    // The bar itself also stays at the layout's content origin.
    QCOMPARE(bar->pos(), layout->contentsRect().topLeft());
}

void TitleWidgetTest::spriteFrames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("frame");

    // Every button is checked in three states: none maps to frame 0, mouse-over to 1 and sunken to
    // 2. Frame 3 is never expected.
    for (const char* name : {"ButtonMin", "ButtonMax", "ButtonRestore", "ButtonClose"}) {
        QTest::addRow("%s normal", name) << name << int(QStyle::State_None) << 0;
        QTest::addRow("%s hover", name) << name << int(QStyle::State_MouseOver) << 1;
        QTest::addRow("%s pressed", name) << name << int(QStyle::State_Sunken) << 2;
    }
}

// The sprites are read from the working directory; each 27-pixel frame here has its own colour.
void TitleWidgetTest::spriteFrames()
{
    QFETCH(QString, name);
    QFETCH(int, state);
    QFETCH(int, frame);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Four 27-pixel frames side by side, each filled with its own colour, so a sampled pixel names
    // the frame.
    QImage strip(108, 27, QImage::Format_ARGB32);
    QPainter painter(&strip);
    for (int i = 0; i < 4; ++i) {
        painter.fillRect(27 * i, 0, 27, 27, frameColours[i]);
    }
    painter.end();
    // All four files get the same strip, since only the frame index matters.
    for (const char* file : {"min.png", "max.png", "restore.png", "close.png"}) {
        QVERIFY(strip.save(dir.filePath(file)));
    }
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Restores the previous working directory even when a later QVERIFY returns early, so later
    // tests do not run from the removed temporary folder.
    auto restoreCwd = qScopeGuard([&previous] { QDir::setCurrent(previous); });

    // Built only after the files exist and the directory has changed.
    Chrome chrome;
    chrome.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chrome.window));
    auto* button = chrome.bar->findChild<QPushButton*>(name);
    QVERIFY(button);
    // Restore starts hidden; showing it lets every row paint the same way.
    button->setVisible(true);

    QStyleOptionButton option;
    option.initFrom(button);
    // The state is added on top of what initFrom reads from the button, so the style picks the
    // frame for that state.
    option.state |= QStyle::State(state);
    option.text = button->text();
    // Painting through the style into an image lets the test read a pixel without a real hover or
    // press.
    QImage image(button->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter buttonPainter(&image);
    button->style()->drawControl(QStyle::CE_PushButton, &option, &buttonPainter, button);
    buttonPainter.end();

    // Top middle, clear of the text and of the hover border.
    QCOMPARE(image.pixelColor(image.width() / 2, 4), frameColours[frame]);
}

QTEST_MAIN(TitleWidgetTest)
#include "tst_titlewidget.moc"
