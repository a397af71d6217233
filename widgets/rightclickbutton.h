#ifndef RIGHTCLICKBUTTON_H
#define RIGHTCLICKBUTTON_H

#include <QPushButton>

class QMouseEvent;

// A push button that also reports a press of the right mouse button alone.
class RightClickButton : public QPushButton
{
    Q_OBJECT

public:
    explicit RightClickButton(QWidget* parent = nullptr);

signals:
    // Emitted on the press, when the right button is the only one held.
    void rightClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

#endif // RIGHTCLICKBUTTON_H
