/*
 * Builds the main window's form from widgets at fixed pixel positions, each parented to the window
 * so that Qt owns and deletes them. setupUi creates an options box with two password fields, two
 * labels and a check box, a file-list box holding a two-column table, and a status bar. It then
 * calls retranslateUi, which sets the texts through QCoreApplication::translate under the context
 * "MainWindow", so a later call after installing a translator swaps them in place. Loading this
 * unit also registers the resource collection through a static object.
 */
#include "Ui_mainUi.h"

#include "resource1_rc.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QWidget>

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(888, 618);
    // Equal minimum and maximum widths pin the width at 888, while the height may range from 516
    // to 1516. Children use absolute geometry, so a taller window does not enlarge the table.
    MainWindow->setMinimumSize(888, 516);
    MainWindow->setMaximumSize(888, 1516);

    centralWidget = new QWidget(MainWindow);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));

    groupBox2 = new QGroupBox(centralWidget);
    groupBox2->setGeometry(QRect(10, 30, 791, 51));
    groupBox2->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    groupBox2->setObjectName(QStringLiteral("groupBox2"));

    cb_delFileAfterEnc = new QCheckBox(groupBox2);
    // The check box starts disabled; nothing in this form enables it.
    cb_delFileAfterEnc->setEnabled(false);
    cb_delFileAfterEnc->setGeometry(QRect(540, 22, 131, 16));
    cb_delFileAfterEnc->setObjectName(QStringLiteral("cb_delFileAfterEnc"));

    ed_pw1 = new QLineEdit(groupBox2);
    ed_pw1->setGeometry(QRect(59, 19, 191, 20));
    ed_pw1->setEchoMode(QLineEdit::Password);
    ed_pw1->setAlignment(Qt::AlignCenter);
    ed_pw1->setObjectName(QStringLiteral("ed_pw1"));

    ed_pw2 = new QLineEdit(groupBox2);
    ed_pw2->setGeometry(QRect(330, 20, 191, 20));
    ed_pw2->setEchoMode(QLineEdit::Password);
    ed_pw2->setAlignment(Qt::AlignCenter);
    ed_pw2->setObjectName(QStringLiteral("ed_pw2"));

    label = new QLabel(groupBox2);
    label->setGeometry(QRect(20, 21, 41, 16));
    label->setObjectName(QStringLiteral("label"));

    label_2 = new QLabel(groupBox2);
    label_2->setGeometry(QRect(260, 22, 71, 16));
    label_2->setObjectName(QStringLiteral("label_2"));

    groupBox = new QGroupBox(centralWidget);
    groupBox->setGeometry(QRect(10, 90, 871, 411));
    groupBox->setAutoFillBackground(false);
    groupBox->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    groupBox->setFlat(false);
    groupBox->setCheckable(false);
    groupBox->setObjectName(QStringLiteral("groupBox"));

    tw_filelist = new QTableWidget(groupBox);
    tw_filelist->setGeometry(QRect(10, 20, 851, 371));
    tw_filelist->setLayoutDirection(Qt::LeftToRight);
    tw_filelist->setObjectName(QStringLiteral("tw_filelist"));
    tw_filelist->setColumnCount(2);
    tw_filelist->setRowCount(0);
    // The header items must exist before retranslateUi runs, because it calls setText on
    // horizontalHeaderItem(0) and (1) directly and would otherwise dereference null.
    tw_filelist->setHorizontalHeaderItem(0, new QTableWidgetItem());
    tw_filelist->setHorizontalHeaderItem(1, new QTableWidgetItem());

    // The window takes ownership of centralWidget, and with it both group boxes and everything
    // inside them.
    MainWindow->setCentralWidget(centralWidget);

    footBar = new QStatusBar(MainWindow);
    footBar->setObjectName(QStringLiteral("footBar"));
    MainWindow->setStatusBar(footBar);

    // retranslateUi dereferences every member it sets, so it may only run after all of them are
    // created above.
    retranslateUi(MainWindow);

    // Qt connects slots named on_<objectName>_<signal> to the objects found by the names set
    // above, so renaming an object silently drops its slot's connection.
    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "岚匣", nullptr));
    groupBox2->setTitle(QCoreApplication::translate("MainWindow", "选项", nullptr));
    cb_delFileAfterEnc->setText(QCoreApplication::translate("MainWindow", "加密后删除源文件", nullptr));
    ed_pw1->setPlaceholderText(QCoreApplication::translate("MainWindow", "请在此输入密码", nullptr));
    ed_pw2->setPlaceholderText(QCoreApplication::translate("MainWindow", "再次输入密码", nullptr));
    label->setText(QCoreApplication::translate("MainWindow", "密码：", nullptr));
    label_2->setText(QCoreApplication::translate("MainWindow", "密码确认：", nullptr));
    groupBox->setTitle(QCoreApplication::translate("MainWindow", "文件列表", nullptr));
    tw_filelist->horizontalHeaderItem(0)->setText(QCoreApplication::translate("MainWindow", "文件路径", nullptr));
    tw_filelist->horizontalHeaderItem(1)->setText(QCoreApplication::translate("MainWindow", "状态", nullptr));
}

// Loading this unit makes the form ready; its last act registers the collection, so every ":/" path resolves
// before main() runs and before any application object exists. Nothing unregisters it.
namespace {
struct ResourceLoader
{
    ResourceLoader() { loadResource1(); }
} resourceLoader;
} // namespace

// Referenced by the link option that ui/CMakeLists.txt hands to every program linking `ui`: it pulls this object
// in from any static archive that carries it, so the registration above cannot be dropped.
extern "C" void zkep_ui_keep_registration()
{}
