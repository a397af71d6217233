/*
 * Defines the application's style sheets as string constants. One sheet covers every widget type
 * the window uses. Two short sheets swap the frame and title colours of the widget named groupBox
 * between a running batch and an idle window. The general sheet styles mostly by type, and by
 * object name for two widgets, so those names must match the widgets' object names for their rules
 * to apply.
 */
#include "stylesheets.h"

// Rules for a type also reach its subclasses. Scoped selectors such as QTableWidget QHeaderView
// apply only inside a table; a header elsewhere takes only the plain QHeaderView rule. The
// scroll-bar arrows draw images from Qt resource paths under :/res1. A message box's OK button
// gets its caption replaced through a qproperty-text rule matched on its current text, so the
// [text="OK"] selector must match the text Qt gives that button. The label, check-box, group-box
// and message-box rules name one font family, and Qt falls back to a default where it is not
// installed.
const QString QssALL = QStringLiteral(R"(
QMainWindow {
    background:rgb(34,34,34);
    border: 1px solid rgba(0,198,0,18%);
}
QWidget#qovBuJu {
    border-top: 2px dotted rgba(0,198,0,18%);
}
QLabel {
    color:rgb(230,230,230);
    border:none;
    font-family: "Microsoft YaHei";
    font-weight:bold;
    font-size: 11px;
}
QPushButton {
    border-radius: 10px;
    color:#e6e6e6;
    border-style: outset;
    border-width: 2px;
    border-color: rgba(0,255,0,6%);
}
QPushButton:hover {
    background-color:rgba(0,236,0,66%);
    border-style: outset;
    border-width: 2px;
    border-color: rgba(0,236,0,66%);
    border-radius: 10px;
}
QPushButton:pressed {
    border-radius: 10px;
    border: 1px solid rgb(12 , 138 , 235);
    padding-left:3px;
    padding-top:3px;
}
QLineEdit {
    color:rgb(230,230,230);
    background-color:rgba(51,51,55,12%);
    border: 1px solid rgb(67,67,70);
    padding-left: 4px;
    min-width: 6em;
}
QLineEdit:hover {
    color:rgb(230,230,230);
    background-color:rgb(51,51,55);
    border: 1px solid rgb(0,218,0);
    padding-left: 4px;
    min-width: 6em;
}
QCheckBox {
    color:rgb(230,230,230);
    border:none;
    font-family: "Microsoft YaHei";
    font-weight:bold;
    font-size: 12px;
}
QCheckBox:disabled {
    border: 0px solid #455364;
    color: #8b8989;
}
QGroupBox {
    min-height:35px;
    color:rgb(230,230,230);
    border: 1px solid rgb(67,67,70);
    margin-top: 6px;
    font-family: "Microsoft YaHei";
    font-weight:bold;
    font-size: 13px;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left:10px;
    margin-left: 0px;
    padding:0 1px;
}
QToolTip {
    background-color: rgba(0,198,0,18%);
    color: #E0E1E3;
    border: none;
    padding: 0px;
}
QTableWidget {
    color:rgb(230,230,230);
    background-color:rgb(35,35,35);
    gridline-color:rgb(50,50,50);
    border:1px solid rgb(50,50,50);
}
QTableWidget::item::selected {
    color:rgb(230,230,230);
    background-color:rgba(0,218,0,33%);
}
QTableWidget::item::focus {
    color:rgb(230,230,230);
    background-color:green;
}
QTableWidget QHeaderView::section {
    color:rgb(230,230,230);
    background-color:rgb(30,30,30);
    border:1px solid rgb(50,50,50);
    border-left:0px;
    border-bottom:1px solid rgb(50,50,50);
    height:30;
}
QHeaderView {
    background-color: rgb(30, 30, 30);
    border: 0px transparent #455364;
    padding: 0;
    margin: 0;
    border-radius: 0;
}
QTableView QTableCornerButton::section {
    color: white;
    background-color: rgb(30, 30, 30);
}
QScrollBar:horizontal {
    height: 16px;
    margin: 2px 16px 2px 16px;
    border: 1px solid rgba(0,198,0,18%);
    border-radius: 4px;
    background-color: #343434;
}
QScrollBar:vertical {
    background-color: #343434;
    width: 16px;
    margin: 16px 2px 16px 2px;
    border: 1px solid rgba(0,198,0,18%);
    border-radius: 4px;
}
QScrollBar::handle:horizontal {
    background-color: #343434;
    border: 1px solid green;
    border-radius: 4px;
    min-width: 8px;
}
QScrollBar::handle:horizontal:hover {
    background-color: rgba(0,218,0,28%);
    border: #346792;
    border-radius: 4px;
    min-width: 8px;
}
QScrollBar::handle:horizontal:focus {
    border: 1px solid #1A72BB;
}
QScrollBar::handle:vertical {
    background-color: #343434;
    border: 1px solid green;
    min-height: 8px;
    border-radius: 4px;
}
QScrollBar::handle:vertical:hover {
    background-color: rgba(0,218,0,28%);
    border: #346792;
    border-radius: 4px;
    min-height: 8px;
}
QScrollBar::handle:vertical:focus {
    border: 1px solid #1A72BB;
}
QScrollBar::add-line:horizontal {
    margin: 0px 0px 0px 0px;
    border-image: url(":/res1/right.png");
    height: 12px;
    width: 12px;
    subcontrol-position: right;
    subcontrol-origin: margin;
}
QScrollBar::add-line:horizontal:hover, QScrollBar::add-line:horizontal:on {
    border-image: url(":/res1/right.png");
    height: 12px;
    width: 12px;
    subcontrol-position: right;
    subcontrol-origin: margin;
}
QScrollBar::add-line:vertical {
    margin: 3px 0px 3px 0px;
    border-image: url(":/res1/down.png");
    height: 12px;
    width: 12px;
    subcontrol-position: bottom;
    subcontrol-origin: margin;
}
QScrollBar::add-line:vertical:hover, QScrollBar::add-line:vertical:on {
    border-image: url(":/res1/down.png");
    height: 12px;
    width: 12px;
    subcontrol-position: bottom;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:horizontal {
    margin: 0px 3px 0px 3px;
    border-image: url(":/res1/left.png");
    height: 12px;
    width: 12px;
    subcontrol-position: left;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:horizontal:hover, QScrollBar::sub-line:horizontal:on {
    border-image: url(":/res1/left.png");
    height: 12px;
    width: 12px;
    subcontrol-position: left;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:vertical {
    margin: 3px 0px 3px 0px;
    border-image: url(":/res1/up.png");
    height: 12px;
    width: 12px;
    subcontrol-position: top;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:vertical:hover, QScrollBar::sub-line:vertical:on {
    border-image: url(":/res1/up.png");
    height: 12px;
    width: 12px;
    subcontrol-position: top;
    subcontrol-origin: margin;
}
QScrollBar::up-arrow:horizontal, QScrollBar::down-arrow:horizontal {
    background: none;
}
QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical {
    background: none;
}
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    background: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
QMessageBox {
    background-color: #343434;
}
QMessageBox QPushButton[text="OK"] {
    qproperty-text: "确定";
}
QMessageBox QPushButton {
    border: 1px solid #298DFF;
    border-radius: 3px;
    background-color: green;
    color: white;
    font-family: "Microsoft YaHei";
    font-size: 10pt;
    min-width: 70px;
    min-height: 25px;
}
QMessageBox QPushButton:hover {
    background-color: #298D00;
    color: #F2F2F2;
}
QMessageBox QPushButton:pressed {
    background-color: #257FE6;
}
QStatusBar {
    color:rgb(230,230,230)
}
QStatusBar::item {
    border: 1px solid rgb(34,34,34);
    border-radius: 3px;
}
)");

// An object-name selector, so only the widget named groupBox turns red. It overrides the colour
// and border of the general QGroupBox rule and leaves that rule's margin and font as they are.
const QString QssBusyGroup = QStringLiteral("QGroupBox#groupBox { border: 1px solid red;color: red;}");
// Repeats the colour and border of the general QGroupBox rule, so setting it after a batch brings
// the group back to its look before the first batch instead of keeping the red of the busy sheet.
const QString QssIdleGroup =
    QStringLiteral("QGroupBox#groupBox { color:rgb(230,230,230);border: 1px solid rgb(67,67,70);}");
