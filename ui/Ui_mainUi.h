#pragma once

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QStatusBar;
class QTableWidget;
class QWidget;

// The main window's form: fixed widgets at absolute positions. The widgets belong to the window through Qt's
// parent-child ownership; these members only point at them.
class Ui_MainWindow
{
public:
    QWidget* centralWidget = nullptr;
    QGroupBox* groupBox2 = nullptr;
    QCheckBox* cb_delFileAfterEnc = nullptr;
    QLineEdit* ed_pw1 = nullptr;
    QLineEdit* ed_pw2 = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QGroupBox* groupBox = nullptr;
    QTableWidget* tw_filelist = nullptr;
    QStatusBar* footBar = nullptr;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};
