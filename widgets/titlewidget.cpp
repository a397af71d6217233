/*
 * Builds a title-bar row of icon, stretching title text and four fixed-size buttons, drawn by a
 * sprite style sheet matched on object names, and lets the user drag the window by the bar. A
 * press records the global cursor position. Each move shifts the bar's grandparent by the offset
 * since the last event and records the new position, and a release stops the drag. The buttons are
 * public, so wiring their clicks and swapping Max and Restore is up to the owner. The restore
 * position and size are only stored here for the owner to read back.
 */
#include "titlewidget.h"

#include "globals.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace {

// The sprites are strips of four 27-pixel frames looked up in the working directory:
// normal, hover and pressed show the first, second and third frame.
const char* const titleStyleSheet = R"QSS(
    QLabel#TitleContent
    {
        color: rgb(230,230,230);
        /*字体尺寸*/
        font-size: 13px;
    }

    QPushButton#ButtonMin
    {
        border-image:url(./min.png) 0 81 0 0 ;
        background-color: rgb(33,33,33);
    }
    QPushButton#ButtonMin:hover
    {
        border-image:url(./min.png) 0 54 0 27 ;
        border-style: outset;
        border-width: 2px;
        border-color: green;
    }
    QPushButton#ButtonMin:pressed
    {
        border-image:url(./min.png) 0 27 0 54 ;
    }

    QPushButton#ButtonMax
    {
        border-image:url(./max.png) 0 81 0 0 ;
        background-color: rgb(33,33,33);
    }
    QPushButton#ButtonMax:hover
    {
        border-image:url(./max.png) 0 54 0 27 ;
        border-style: outset;
        border-width: 2px;
        border-color: green;
    }
    QPushButton#ButtonMax:pressed
    {
        border-image:url(./max.png) 0 27 0 54 ;
    }

    QPushButton#ButtonRestore
    {
        border-image:url(./restore.png) 0 81 0 0 ;
        background-color: rgb(33,33,33);
    }
    QPushButton#ButtonRestore:hover
    {
        border-image:url(./restore.png) 0 54 0 27 ;
        border-style: outset;
        border-width: 2px;
        border-color: green;
    }
    QPushButton#ButtonRestore:pressed
    {
        border-image:url(./restore.png) 0 27 0 54 ;
    }

    QPushButton#ButtonClose
    {
        border-image:url(./close.png) 0 81 0 0 ;
        background-color: rgb(33,33,33);
        border-top-right-radius:3 ;
    }
    QPushButton#ButtonClose:hover
    {
        border-image:url(./close.png) 0 54 0 27 ;
        border-style: outset;
        border-width: 2px;
        border-color: green;
    }
    QPushButton#ButtonClose:pressed
    {
        border-image:url(./close.png) 0 27 0 54 ;
        border-top-right-radius:3 ;
    }
)QSS";

// The object name must match a #selector in the style sheet, or the button gets no sprite; the
// button has no parent until the layout is installed on a widget.
QPushButton* makeTitleButton(const QString& text, const QString& toolTip, const QString& objectName)
{
    auto* button = new QPushButton;
    button->setText(text);
    button->setToolTip(toolTip);
    button->setFixedSize(QSize(BUTTON_WIDTH, BUTTON_HEIGHT));
    button->setObjectName(objectName);
    return button;
}

} // namespace

// Child widgets and the layout are made without a parent; setLayout at the end makes this widget
// their owner.
TitleWidget::TitleWidget() : QWidget(nullptr)
{
    const QPixmap icon(QStringLiteral(":/fileLock.png"));
    auto* titleIcon = new QLabel;
    // scaled() with no mode ignores the aspect ratio, so any source picture becomes exactly 25 by
    // 25.
    titleIcon->setPixmap(icon.scaled(25, 25));

    auto* titleContent = new QLabel(winTitle);
    // Taking all spare width pushes the four buttons to the right end of the row.
    titleContent->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleContent->setFixedHeight(TITLE_HEIGHT);
    titleContent->setObjectName(QStringLiteral("TitleContent"));

    ButtonMin = makeTitleButton(QStringLiteral("-"), QStringLiteral("最小化"), QStringLiteral("ButtonMin"));
    ButtonMax = makeTitleButton(QStringLiteral("口"), QStringLiteral("最大化"), QStringLiteral("ButtonMax"));
    ButtonRestore = makeTitleButton(QStringLiteral("口"), QStringLiteral("还原"), QStringLiteral("ButtonRestore"));
    ButtonClose = makeTitleButton(QStringLiteral("X"), QStringLiteral("关闭"), QStringLiteral("ButtonClose"));
    // Max and Restore sit next to each other in the row, but with Restore hidden only one shows at
    // a time.
    ButtonRestore->setVisible(false);

    auto* mylayout = new QHBoxLayout;
    mylayout->setSpacing(3);
    mylayout->setContentsMargins(0, 0, 0, 0);
    mylayout->addWidget(titleIcon);
    mylayout->addWidget(titleContent);
    mylayout->addWidget(ButtonMin);
    mylayout->addWidget(ButtonMax);
    mylayout->addWidget(ButtonRestore);
    mylayout->addWidget(ButtonClose);
    setLayout(mylayout);

    // Set on this widget so the rules reach its children by object name; the image paths resolve
    // against the working directory, not the resource file.
    setStyleSheet(QString::fromUtf8(titleStyleSheet));
}

void TitleWidget::saveRestoreInfo(const QPoint& point, const QSize& size)
{
    restorePos = point;
    restoreSize = size;
}

// Returns copies; either part is empty if saveRestoreInfo was never called.
std::pair<std::optional<QPoint>, std::optional<QSize>> TitleWidget::getRestoreInfo() const
{
    return {restorePos, restoreSize};
}

// The three handlers take the event themselves for every mouse button, so a right or middle
// press on a title button (which the button ignores) starts a drag too.
void TitleWidget::mousePressEvent(QMouseEvent* event)
{
    // Any button starts a drag, and a press always sets startMovePos, which the move handler
    // relies on.
    isPressed = true;
    startMovePos = event->globalPos();
}

void TitleWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!isPressed) {
        return;
    }
    // Example: press at (100,100), move to (110,95): the offset is (10,-5), so a window at
    // (200,300) moves to (210,295).
    const QPoint movePoint = event->globalPos() - *startMovePos;
    QWidget* container = parentWidget();
    QWidget* window = container ? container->parentWidget() : nullptr;
    // Reset before the null check so each offset is measured from the last event, even when there
    // is no window to move.
    startMovePos = event->globalPos();
    if (!window) {
        return;
    }
    // Step from where the window is now, so a move made elsewhere during the drag is kept.
    const QPoint widgetPos = window->pos();
    // Moves only the grandparent, so a bar nested at a different depth moves the wrong widget or
    // nothing.
    window->move(widgetPos.x() + movePoint.x(), widgetPos.y() + movePoint.y());
}

void TitleWidget::mouseReleaseEvent(QMouseEvent* /*event*/)
{
    // Only the flag is cleared; the stale startMovePos is harmless because the next press
    // overwrites it.
    isPressed = false;
}
