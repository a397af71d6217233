#ifndef TITLEWIDGET_H
#define TITLEWIDGET_H

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <optional>
#include <utility>

class QMouseEvent;
class QPushButton;

// The frameless main window's own title bar. Dragging it moves the widget two levels up
// (the window that holds the bar's container).
class TitleWidget : public QWidget
{
    Q_OBJECT

public:
    TitleWidget();

    // Position and size to go back to after the window's own maximise.
    void saveRestoreInfo(const QPoint& point, const QSize& size);
    // Both values stay empty until the first saveRestoreInfo().
    std::pair<std::optional<QPoint>, std::optional<QSize>> getRestoreInfo() const;

    QPushButton* ButtonMin;
    QPushButton* ButtonMax;
    QPushButton* ButtonRestore;
    QPushButton* ButtonClose;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> restorePos;
    std::optional<QSize> restoreSize;
    std::optional<QPoint> startMovePos;
    bool isPressed = false;
};

#endif // TITLEWIDGET_H
