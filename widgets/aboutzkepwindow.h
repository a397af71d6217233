#ifndef ABOUTZKEPWINDOW_H
#define ABOUTZKEPWINDOW_H

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// The about dialog: picture, author, web site and feedback address. Shown parentless, so the
// main window's style sheet does not reach it and it carries its whole look itself.
class aboutZkepWindow : public QDialog
{
    Q_OBJECT

public:
    explicit aboutZkepWindow(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

private:
    QString aboutzkep;
    QLabel* label1;
    QPushButton* btn1;
};

#endif // ABOUTZKEPWINDOW_H
