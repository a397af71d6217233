#include "rightclickbutton.h"

#include <QMouseEvent>

RightClickButton::RightClickButton(QWidget* parent) : QPushButton(parent)
{}

void RightClickButton::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
    // The whole held set, not one bit: right with any other button held is no right click.
    if (event->buttons() == Qt::RightButton) {
        emit rightClicked();
    }
}
