/*
 * Tests the main window by building a fresh one for each test, checking its widget tree, and
 * driving its commands through direct slot calls, real mouse clicks and sent events. Before each
 * test, init writes a small folder tree to disk so that folder commands have files to list. A
 * modal dialog or box blocks inside the command that opens it, so a handler has to be queued on
 * m_driver before that command runs. observe wraps that pattern and records the window's titles,
 * group style and row count afterwards. The data-driven tests compare those records with expected
 * tables, and the rest cover the password eye actions, window geometry and the status-bar hover
 * path.
 */
#include "mainwindow.h"

#include "apptest.h"
#include "globals.h"
#include "stylesheets.h"

#include "rightclickbutton.h"
#include "titlewidget.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Computed once and shared by every row that expects an empty list, so a change to countTitle's
// format moves all of those expectations together.
const QString kCountTitle0 = countTitle(0);

// Yields null when the layout is null, when the index has no item, or when the item holds a spacer
// or a nested layout instead of a widget, because QLayoutItem::widget() returns null for those.
QWidget* layoutWidget(QLayout* layout, int index)
{
    QLayoutItem* item = layout != nullptr ? layout->itemAt(index) : nullptr;
    return item != nullptr ? item->widget() : nullptr;
}

// The status bar's reminder, found by its text.
QLabel* reminderLabel(const MainWindow& window)
{
    // The loop does not stop at the first match, so if several labels carry the same text the last
    // one found wins. It stays null when none matches.
    QLabel* reminder = nullptr;
    for (QLabel* label : window.footBar->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("数据无价，请牢记密码！")) {
            reminder = label;
        }
    }
    return reminder;
}

// What one command left behind: the modal widget it opened (if any) and the
// window's titles and rows afterwards.
struct Outcome
{
    // Holds the modal's class name, or "none" when observe finds that its handler was never used.
    QString modalClass;
    QString modalTitle;
    // Filled only for message boxes and left empty for dialogs.
    QString boxText;
    QString windowTitle;
    QString groupTitle;
    // The group box's own style sheet, which dispatch compares with QssBusyGroup, QssIdleGroup or
    // an empty string.
    QString groupStyle;
    int rows = 0;
};

} // namespace

// Relies on the WindowTest base for m_window, m_driver, initFixture, path and writeFile. Each
// private slot is run by QTest between init and cleanup.
class MainWindowTest : public WindowTest<MainWindow>
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void objectTree();
    void toolButtons_data();
    void toolButtons();
    void eyeActionsAndFieldTips();

    void dispatch_data();
    void dispatch();
    void buttonClicks_data();
    void buttonClicks();
    void leftDelfileTrueRemovesSelection();
    void aboutShowsTheAuthorValuesOfTheStatusTip();

    void eyeToggles();
    void showPwOtherValuesToggleSecondField_data();
    void showPwOtherValuesToggleSecondField();

    void maximiseAndRestore();
    void secondMaximiseReplacesStoredGeometry();
    void minimise();
    void titleBarFollowsWidthAtPaint();
    void hoveredRowShowsPath_data();
    void hoveredRowShowsPath();

private:
    // Runs `command`, answering whatever modal widget it opens: a folder
    // dialog chooses m_tree, a file dialog is cancelled, a box is answered
    // with OK or No, the about dialog is closed.
    Outcome observe(const std::function<void()>& command);

    // Both addfolder variants choose this folder. The non-recursive one lists one row and the
    // recursive one lists two.
    QString m_tree; // top.txt and sub/inner.txt
};

void MainWindowTest::init()
{
    // The fixture is set up before path() is called, since the tree is created beneath the
    // fixture's directory.
    initFixture();
    m_tree = path(QStringLiteral("tree"));
    // mkpath creates the tree and its sub folder in one call. If it fails, the test stops before
    // any file is written.
    QVERIFY(QDir().mkpath(m_tree + QStringLiteral("/sub")));
    writeFile(m_tree + QStringLiteral("/top.txt"), "top");
    writeFile(m_tree + QStringLiteral("/sub/inner.txt"), "inner");
}

void MainWindowTest::cleanup()
{
    cleanupFixture();
}

Outcome MainWindowTest::observe(const std::function<void()>& command)
{
    Outcome outcome;
    // The handler is queued before command runs because the modal's event loop only starts inside
    // command. By then the handler must already be waiting to answer it.
    m_driver->expect([&outcome, this](QWidget* modal) {
        outcome.modalClass = QString::fromLatin1(modal->metaObject()->className());
        outcome.modalTitle = modal->windowTitle();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Any folder-style dialog gets m_tree chosen. The multi-file picker is cancelled,
            // which is why every addfile row in the tables keeps zero rows.
            if (dialog->fileMode() != QFileDialog::ExistingFiles) {
                chooseInDialog(dialog, m_tree);
            } else {
                dialog->reject();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            outcome.boxText = box->text();
            // OK is pressed when the box has one. Otherwise No is pressed, so a Yes/No question is
            // declined here and removes nothing.
            QAbstractButton* button = box->button(QMessageBox::Ok);
            (button != nullptr ? button : box->button(QMessageBox::No))->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    command();
    // A command that opened nothing leaves its handler queued.
    if (m_driver->pending() == 1) {
        outcome.modalClass = QStringLiteral("none");
        m_driver = std::make_unique<ModalDriver>();
    }
    // State is read only after command returns, so it shows what the command left behind,
    // including the titles set when processing starts.
    outcome.windowTitle = m_window->windowTitle();
    outcome.groupTitle = m_window->groupBox->title();
    outcome.groupStyle = m_window->groupBox->styleSheet();
    outcome.rows = m_window->tw_filelist->rowCount();
    return outcome;
}

void MainWindowTest::objectTree()
{
    MainWindow& w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("岚匣"));
    QCOMPARE(w.groupBox->title(), kCountTitle0);
    QVERIFY(w.groupBox->styleSheet().isEmpty());
    QCOMPARE(w.styleSheet(), QssALL);
    QVERIFY(w.isWindow());
    QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(w.acceptDrops());
    QVERIFY(!w.windowIcon().isNull());
    // The window opens at 888 by 618, and the title bar below is pinned to the same 888-pixel
    // width.
    QCOMPARE(w.size(), QSize(888, 618));

    // Central widget: title bar on top of the area with bar and groups.
    QWidget* all = w.QMainWindow::centralWidget();
    QVERIFY(all != nullptr);
    auto* allLayout = qobject_cast<QVBoxLayout*>(all->layout());
    QVERIFY(allLayout != nullptr);
    QCOMPARE(allLayout->spacing(), 0);
    QCOMPARE(allLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(allLayout->count(), 2);
    // The title bar comes first in the central layout, with no spacing or margins, so it sits
    // flush at the top.
    QCOMPARE(layoutWidget(allLayout, 0), static_cast<QWidget*>(w.title));
    QCOMPARE(w.title->minimumSize(), QSize(888, TITLE_HEIGHT));
    QCOMPARE(w.title->maximumSize(), QSize(888, TITLE_HEIGHT));

    QWidget* center = layoutWidget(allLayout, 1);
    QVERIFY(center != nullptr);
    auto* centerLayout = qobject_cast<QVBoxLayout*>(center->layout());
    QVERIFY(centerLayout != nullptr);
    QCOMPARE(centerLayout->count(), 3);
    QWidget* bar = layoutWidget(centerLayout, 0);
    QVERIFY(bar != nullptr);
    // The bar has no member pointer and is found by its object name. The uniqueness check below
    // keeps findChild in toolButtons unambiguous.
    QCOMPARE(bar->objectName(), QStringLiteral("qovBuJu"));
    QCOMPARE(QString::fromLatin1(bar->metaObject()->className()), QStringLiteral("QWidget"));
    QCOMPARE(bar->maximumHeight(), 52);
    QCOMPARE(layoutWidget(centerLayout, 1), static_cast<QWidget*>(w.groupBox2));
    QCOMPARE(layoutWidget(centerLayout, 2), static_cast<QWidget*>(w.groupBox));
    QCOMPARE(centerLayout->stretch(0), 1);
    QCOMPARE(centerLayout->stretch(1), 1);
    // The stretches 1, 1 and 8 give the file list group most of the height. The bar and the second
    // group are also capped at 52 pixels each.
    QCOMPARE(centerLayout->stretch(2), 8);
    QCOMPARE(centerLayout->spacing(), 6);
    QCOMPARE(w.groupBox2->maximumHeight(), 52);
    QCOMPARE(w.findChildren<QWidget*>(QStringLiteral("qovBuJu")).size(), 1);

    auto* barLayout = qobject_cast<QHBoxLayout*>(bar->layout());
    QVERIFY(barLayout != nullptr);
    // Seven items: the six buttons at indexes 0 to 5, as listed in toolButtons_data, and a spacer
    // at index 6. The spacer's stretch of 2 pushes the buttons to the left.
    QCOMPARE(barLayout->count(), 7);
    QCOMPARE(barLayout->spacing(), 4);
    QVERIFY(barLayout->itemAt(6)->spacerItem() != nullptr);
    QCOMPARE(barLayout->stretch(6), 2);

    // The form's check box is hidden for good; the table as the list needs it.
    QVERIFY(w.cb_delFileAfterEnc->isHidden());
    // The first column is fixed at 666 pixels and the last section stretches, so the second column
    // takes whatever width remains.
    QCOMPARE(w.tw_filelist->columnWidth(0), 666);
    QVERIFY(w.tw_filelist->horizontalHeader()->stretchLastSection());
    QCOMPARE(w.tw_filelist->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(w.tw_filelist->hasMouseTracking());
    QCOMPARE(w.tw_filelist->rowCount(), 0);
    QCOMPARE(w.tw_filelist->parentWidget(), static_cast<QWidget*>(w.groupBox));

    // The red reminder in the status bar.
    QLabel* reminder = reminderLabel(w);
    QVERIFY(reminder != nullptr);
    QCOMPARE(reminder->alignment(), Qt::AlignCenter);
    QCOMPARE(reminder->styleSheet(), QStringLiteral("color: red; font:bold 16px;"));
    QCOMPARE(w.statusBar(), w.footBar);
}

void MainWindowTest::toolButtons_data()
{
    // Built from the authorWebSite and authorFeedbackMail globals, so the about button's status
    // tip follows them. Its tool tip is a separate fixed string.
    const QString authorLine = QStringLiteral("作者：石砚三郎 |  官网：") + authorWebSite +
                               QStringLiteral("  |  BUG反馈：") + authorFeedbackMail + QStringLiteral(" ");
    // Each row gives a button's index in the bar layout, its text, icon resource, status tip and
    // tool tip. For add folder and remove, the tips describe separate left and right mouse
    // actions.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("statusTip");
    QTest::addColumn<QString>("toolTip");
    const QString addFile = QStringLiteral("添加文件,可以多选");
    const QString addFolder =
        QStringLiteral("【左键】从文件夹中添加文件（不包含子目录）\n【右键】从文件夹中添加文件（包含子目录）");
    const QString del = QStringLiteral("【左键】从文件列表中删除选中的文件\n【右键】清空文件列表中所有文件");
    // clang-format off
    QTest::newRow("add file") << 0 << QStringLiteral("添加文件") << QStringLiteral(":/res1/add_file.png") << addFile << addFile;
    QTest::newRow("add folder") << 1 << QStringLiteral("添加文件夹") << QStringLiteral(":/res1/add_folder.png") << addFolder << addFolder;
    QTest::newRow("remove") << 2 << QStringLiteral("清除文件") << QStringLiteral(":/res1/del.png") << del << del;
    QTest::newRow("encrypt") << 3 << QStringLiteral("加密文件") << QStringLiteral(":/res1/encpng.png")
                             << QStringLiteral("给列表中的文件加密") << QStringLiteral("给列表中的文件加密");
    QTest::newRow("decrypt") << 4 << QStringLiteral("文件解密") << QStringLiteral(":/res1/decpng.png")
                             << QStringLiteral("解密列表中的文件") << QStringLiteral("解密列表中的文件");
    QTest::newRow("about") << 5 << QStringLiteral("关于") << QStringLiteral(":/res1/about.png") << authorLine
                           << QStringLiteral("关于作者");
    // clang-format on
}

void MainWindowTest::toolButtons()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QString, icon);
    QFETCH(QString, statusTip);
    QFETCH(QString, toolTip);
    QWidget* bar = m_window->findChild<QWidget*>(QStringLiteral("qovBuJu"));
    QVERIFY(bar != nullptr);
    // The cast fails, and the test stops, if the item at index is missing or is not a
    // RightClickButton.
    auto* button = qobject_cast<RightClickButton*>(layoutWidget(bar->layout(), index));
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->statusTip(), statusTip);
    QCOMPARE(button->toolTip(), toolTip);
    QVERIFY(!button->icon().isNull());
    // QIcon has no equality operator, so both sides go through iconImage, and the button's icon
    // must render the same as the resource.
    QCOMPARE(iconImage(button->icon()), iconImage(QIcon(icon)));
    QCOMPARE(button->iconSize(), QSize(32, 32));
    QCOMPARE(button->minimumSize(), QSize(128, 43));
    QCOMPARE(button->maximumSize(), QSize(128, 43));
    QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // However wide the window, the buttons keep their size at the bar's left.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(button->size(), QSize(128, 43));
    // Each step is the 128-pixel button width plus the layout spacing of 4. For example, index 3
    // expects the left margin plus 396.
    QCOMPARE(button->x(), bar->layout()->contentsMargins().left() + index * (128 + 4));
}

void MainWindowTest::eyeActionsAndFieldTips()
{
    const QString hint = QStringLiteral("如果要使用中文密码，请先打开右边的【眼睛】按钮使密码可见");
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QImage closedEye = iconImage(QIcon(QStringLiteral(":/eyesClose.png")));
    // Each eye action is found by its object name and paired with the password field it belongs
    // to.
    const std::pair<QString, QLineEdit*> eyes[] = {{QStringLiteral("qoveyes1"), m_window->ed_pw1},
                                                   {QStringLiteral("qoveyes2"), m_window->ed_pw2}};
    for (const auto& [name, field] : eyes) {
        const QList<QAction*> found = m_window->findChildren<QAction*>(name);
        QCOMPARE(found.size(), 1);
        QAction* action = found.first();
        // The action is owned by the window but added to the field. This is why the search runs on
        // the window while the membership check runs on the field.
        QCOMPARE(action->parent(), static_cast<QObject*>(m_window.get()));
        QVERIFY(field->actions().contains(action));
        QCOMPARE(iconImage(action->icon()), closedEye);
        QVERIFY(action->text().isEmpty());
        QVERIFY(action->toolTip().isEmpty());
        QCOMPARE(field->toolTip(), hint);
        QCOMPARE(field->echoMode(), QLineEdit::Password);

        // The icon sits at the field's trailing (right) end.
        QToolButton* icon = nullptr;
        // QLineEdit shows an added action through a QToolButton child, so the icon is located by
        // matching that button's default action.
        for (QToolButton* button : field->findChildren<QToolButton*>()) {
            if (button->defaultAction() == action) {
                icon = button;
            }
        }
        QVERIFY(icon != nullptr);
        // A center right of the field's midpoint puts the action at the trailing position. The
        // object name is printed if the check fails.
        QVERIFY2(icon->geometry().center().x() > field->width() / 2, qPrintable(name));
    }
    // Both counters start at 1 while the fields hide their text. eyeToggles shows them becoming 2
    // when a field is shown.
    QCOMPARE(m_window->eye1, 1);
    QCOMPARE(m_window->eye2, 1);
}

void MainWindowTest::dispatch_data()
{
    QTest::addColumn<bool>("right");
    QTest::addColumn<QString>("whichBtn");
    QTest::addColumn<QString>("arg1");
    // Holds the modal's window title, or "none" when nothing opens.
    QTest::addColumn<QString>("modalTitle"); // "none" when nothing opens
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<QString>("groupTitle");

    const QString none = QStringLiteral("none");
    const QString form = QStringLiteral("岚匣");
    const QString fileDialog = QStringLiteral("选择文件");
    const QString folderDialog = QStringLiteral("选取文件夹");
    const QString error = QStringLiteral("错误");
    const QString nothingSelected = QStringLiteral("大哥，文件都没有选，我咋知道应该删哪个？");
    const QString nothingListed = QStringLiteral("大哥，文件都没有，你让我删哪个？");
    const QString emptyList = QStringLiteral("大哥，文件都木有想搞啥呢！");
    const QString busyWindow = QStringLiteral("处理中：1/0");
    const QString busyGroup = QStringLiteral("正在处理，请勿关闭程序，当前进度：1/0");
    const QString about = QStringLiteral("关于岚匣 V1.0");
    const QString count1 = countTitle(1);
    const QString count2 = countTitle(2);

    // clang-format off
    QTest::newRow("left addfile") << false << "addfile" << "" << fileDialog << "" << 0 << form << kCountTitle0;
    QTest::newRow("left addfile, argument ignored") << false << "addfile" << "true" << fileDialog << "" << 0 << form << kCountTitle0;
    QTest::newRow("left addfolder false") << false << "addfolder" << "false" << folderDialog << "" << 1 << form << count1;
    QTest::newRow("left addfolder true") << false << "addfolder" << "true" << folderDialog << "" << 2 << form << count2;
    QTest::newRow("left addfolder, no argument") << false << "addfolder" << "" << none << "" << 0 << form << kCountTitle0;
    QTest::newRow("left addfolder TRUE") << false << "addfolder" << "TRUE" << none << "" << 0 << form << kCountTitle0;
    QTest::newRow("left delfile false") << false << "delfile" << "false" << error << nothingSelected << 0 << form << kCountTitle0;
    QTest::newRow("left delfile true") << false << "delfile" << "true" << error << nothingSelected << 0 << form << kCountTitle0;
    QTest::newRow("left delfile, no argument") << false << "delfile" << "" << error << nothingSelected << 0 << form << kCountTitle0;
    // With "enc" or "dec" on an empty list, an error box appears and the title becomes winTitle.
    // Any other argument, including an empty one or "ENC", opens nothing and leaves the busy
    // titles with progress 1/0.
    QTest::newRow("left EncOrDec enc") << false << "EncOrDec" << "enc" << error << emptyList << 0 << winTitle << kCountTitle0;
    QTest::newRow("left EncOrDec dec") << false << "EncOrDec" << "dec" << error << emptyList << 0 << winTitle << kCountTitle0;
    QTest::newRow("left EncOrDec, no argument") << false << "EncOrDec" << "" << none << "" << 0 << busyWindow << busyGroup;
    QTest::newRow("left EncOrDec ENC") << false << "EncOrDec" << "ENC" << none << "" << 0 << busyWindow << busyGroup;
    QTest::newRow("left about") << false << "about" << "" << about << "" << 0 << form << kCountTitle0;
    QTest::newRow("left about, argument ignored") << false << "about" << "enc" << about << "" << 0 << form << kCountTitle0;
    QTest::newRow("left unknown key") << false << "About" << "" << none << "" << 0 << form << kCountTitle0;
    // Only addfolder and delfile react to the right button. Right delfile reports that the list is
    // empty instead of that nothing is selected, and every other right-click key changes nothing.
    QTest::newRow("right addfolder false") << true << "addfolder" << "false" << folderDialog << "" << 1 << form << count1;
    QTest::newRow("right addfolder true") << true << "addfolder" << "true" << folderDialog << "" << 2 << form << count2;
    QTest::newRow("right addfolder, no argument") << true << "addfolder" << "" << none << "" << 0 << form << kCountTitle0;
    QTest::newRow("right delfile true") << true << "delfile" << "true" << error << nothingListed << 0 << form << kCountTitle0;
    QTest::newRow("right delfile false") << true << "delfile" << "false" << error << nothingListed << 0 << form << kCountTitle0;
    QTest::newRow("right addfile") << true << "addfile" << "" << none << "" << 0 << form << kCountTitle0;
    QTest::newRow("right EncOrDec enc") << true << "EncOrDec" << "enc" << none << "" << 0 << form << kCountTitle0;
    QTest::newRow("right about") << true << "about" << "" << none << "" << 0 << form << kCountTitle0;
    // clang-format on
}

void MainWindowTest::dispatch()
{
    QFETCH(bool, right);
    QFETCH(QString, whichBtn);
    QFETCH(QString, arg1);
    QFETCH(QString, modalTitle);
    QFETCH(QString, boxText);
    QFETCH(int, rows);
    QFETCH(QString, windowTitle);
    QFETCH(QString, groupTitle);

    // Both paths call the slots directly, skipping the buttons, so the raw key and argument
    // strings reach the dispatcher unchanged.
    const Outcome outcome = observe([&] {
        if (right) {
            m_window->qov_rightClicked(whichBtn, arg1);
        } else {
            m_window->qov_leftClicked(whichBtn, arg1);
        }
    });
    // The stored title is ignored when nothing opened, so the check compares "none" with "none".
    QCOMPARE(outcome.modalClass == QLatin1String("none") ? QStringLiteral("none") : outcome.modalTitle, modalTitle);
    QCOMPARE(outcome.boxText, boxText);
    QCOMPARE(outcome.rows, rows);
    QCOMPARE(outcome.windowTitle, windowTitle);
    QCOMPARE(outcome.groupTitle, groupTitle);
    // The style is picked by case. Busy rows expect QssBusyGroup, EncOrDec error rows expect
    // QssIdleGroup, and every other row expects the group box's style sheet to stay empty.
    if (windowTitle.startsWith(QStringLiteral("处理中"))) {
        QCOMPARE(outcome.groupStyle, QssBusyGroup);
    } else if (modalTitle == QStringLiteral("错误") && whichBtn == QStringLiteral("EncOrDec")) {
        QCOMPARE(outcome.groupStyle, QssIdleGroup);
    } else {
        QCOMPARE(outcome.groupStyle, QString());
    }
    if (modalTitle == QStringLiteral("关于岚匣 V1.0")) {
        // Matched by class name, since the about dialog is not a standard Qt dialog type.
        QCOMPARE(outcome.modalClass, QStringLiteral("aboutZkepWindow"));
    }
    if (rows == 2) {
        // With sub-folders the folder's own files come first, joined to the
        // folder with the platform's separator ("\\" on Windows).
        const QChar sep = QDir::separator();
        QCOMPARE(column(m_window->tw_filelist, 0),
                 QStringList({m_tree + sep + QStringLiteral("top.txt"),
                              m_tree + sep + QStringLiteral("sub") + sep + QStringLiteral("inner.txt")}));
    }
}

void MainWindowTest::buttonClicks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QString>("modalTitle");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<int>("rows");

    // clang-format off
    QTest::newRow("add file") << "添加文件" << false << "选择文件" << "" << 0;
    QTest::newRow("add file, right") << "添加文件" << true << "none" << "" << 0;
    QTest::newRow("add folder") << "添加文件夹" << false << "选取文件夹" << "" << 1;
    QTest::newRow("add folder, right") << "添加文件夹" << true << "选取文件夹" << "" << 2;
    QTest::newRow("remove") << "清除文件" << false << "错误" << "大哥，文件都没有选，我咋知道应该删哪个？" << 0;
    QTest::newRow("remove, right") << "清除文件" << true << "错误" << "大哥，文件都没有，你让我删哪个？" << 0;
    QTest::newRow("encrypt") << "加密文件" << false << "错误" << "大哥，文件都木有想搞啥呢！" << 0;
    QTest::newRow("encrypt, right") << "加密文件" << true << "none" << "" << 0;
    QTest::newRow("decrypt") << "文件解密" << false << "错误" << "大哥，文件都木有想搞啥呢！" << 0;
    QTest::newRow("decrypt, right") << "文件解密" << true << "none" << "" << 0;
    QTest::newRow("about") << "关于" << false << "关于岚匣 V1.0" << "" << 0;
    QTest::newRow("about, right") << "关于" << true << "none" << "" << 0;
    // clang-format on
}

void MainWindowTest::buttonClicks()
{
    QFETCH(QString, button);
    QFETCH(bool, right);
    QFETCH(QString, modalTitle);
    QFETCH(QString, boxText);
    QFETCH(int, rows);

    // The window is shown and exposed first so the synthesized clicks land on a visible, laid-out
    // button.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QPushButton* target = barButton(*m_window, button);
    QVERIFY(target != nullptr);
    const Outcome outcome = observe([&] {
        if (right) {
            // A right click is sent as a separate press and release, and these rows expect the
            // button's right-click path to fire from them.
            QTest::mousePress(target, Qt::RightButton);
            QTest::mouseRelease(target, Qt::RightButton);
        } else {
            QTest::mouseClick(target, Qt::LeftButton);
        }
    });
    QCOMPARE(outcome.modalClass == QLatin1String("none") ? QStringLiteral("none") : outcome.modalTitle, modalTitle);
    QCOMPARE(outcome.boxText, boxText);
    QCOMPARE(outcome.rows, rows);
}

void MainWindowTest::leftDelfileTrueRemovesSelection()
{
    QTableWidget* table = m_window->tw_filelist;
    // Two rows exist and the first is selected, so a removal can be observed as only "b"
    // remaining.
    addRow(table, QStringLiteral("a"));
    addRow(table, QStringLiteral("b"));
    table->selectRow(0);
    BoxSeen seen;
    // The warning box is answered with Yes, and its title is captured in seen to prove which box
    // appeared.
    m_driver->expect(answerBox(&seen, QMessageBox::Yes));
    m_window->qov_leftClicked(QStringLiteral("delfile"), QStringLiteral("true"));
    QCOMPARE(seen.title, QStringLiteral("警告"));
    QCOMPARE(column(table, 0), QStringList{QStringLiteral("b")});
}

void MainWindowTest::aboutShowsTheAuthorValuesOfTheStatusTip()
{
    QString shown;
    m_driver->expect([&shown](QWidget* modal) {
        // The text of all labels is joined, so the website and mail only need to appear somewhere
        // in the dialog.
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            shown += label->text();
        }
        qobject_cast<QDialog*>(modal)->reject();
    });
    QTest::mouseClick(barButton(*m_window, QStringLiteral("关于")), Qt::LeftButton);
    QVERIFY(shown.contains(authorWebSite));
    QVERIFY(shown.contains(authorFeedbackMail));

    // Each click builds a fresh dialog that is gone once it closes.
    QCOMPARE(m_window->findChildren<QDialog*>().size(), 0);
    // qov_leftClicked is called here with the key alone. A pending count of 0 afterwards proves
    // the about dialog opened again and was answered.
    m_driver->expect([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    m_window->qov_leftClicked(QStringLiteral("about"));
    QCOMPARE(m_driver->pending(), 0);
}

void MainWindowTest::eyeToggles()
{
    const QImage openEye = iconImage(QIcon(QStringLiteral(":/eyes.png")));
    const QImage closedEye = iconImage(QIcon(QStringLiteral(":/eyesClose.png")));
    // Guards the icon checks below. If both resources rendered alike, they would pass no matter
    // which state was shown.
    QVERIFY(openEye != closedEye);
    auto* eye1 = m_window->findChild<QAction*>(QStringLiteral("qoveyes1"));
    auto* eye2 = m_window->findChild<QAction*>(QStringLiteral("qoveyes2"));
    QLineEdit* pw1 = m_window->ed_pw1;
    QLineEdit* pw2 = m_window->ed_pw2;
    pw1->setText(QStringLiteral("secret"));

    // Triggering the action shows the first field and switches its icon, while the second field,
    // its counter and its icon stay untouched.
    eye1->trigger();
    QCOMPARE(pw1->echoMode(), QLineEdit::Normal);
    QCOMPARE(m_window->eye1, 2);
    QCOMPARE(iconImage(eye1->icon()), openEye);
    QCOMPARE(pw2->echoMode(), QLineEdit::Password);
    QCOMPARE(m_window->eye2, 1);
    QCOMPARE(iconImage(eye2->icon()), closedEye);

    // Typed while shown, kept when hidden again.
    pw1->setText(QStringLiteral("秘密 key"));
    eye1->trigger();
    QCOMPARE(pw1->echoMode(), QLineEdit::Password);
    QCOMPARE(m_window->eye1, 1);
    QCOMPARE(iconImage(eye1->icon()), closedEye);
    QCOMPARE(pw1->text(), QStringLiteral("秘密 key"));

    // The second eye works on its own field and leaves the first field hidden.
    eye2->trigger();
    QCOMPARE(pw2->echoMode(), QLineEdit::Normal);
    QCOMPARE(iconImage(eye2->icon()), openEye);
    QCOMPARE(pw1->echoMode(), QLineEdit::Password);
}

void MainWindowTest::showPwOtherValuesToggleSecondField_data()
{
    // Rows with 2, 0, 3 and -1 each expect the second field to toggle while the first stays
    // hidden.
    QTest::addColumn<int>("whatPw");
    QTest::newRow("2") << 2;
    QTest::newRow("0") << 0;
    QTest::newRow("3") << 3;
    QTest::newRow("-1") << -1;
}

void MainWindowTest::showPwOtherValuesToggleSecondField()
{
    QFETCH(int, whatPw);
    auto* eye2 = m_window->findChild<QAction*>(QStringLiteral("qoveyes2"));
    m_window->qovShowPW(whatPw);
    QCOMPARE(m_window->ed_pw2->echoMode(), QLineEdit::Normal);
    QCOMPARE(m_window->eye2, 2);
    QCOMPARE(iconImage(eye2->icon()), iconImage(QIcon(QStringLiteral(":/eyes.png"))));
    QCOMPARE(m_window->ed_pw1->echoMode(), QLineEdit::Password);
    QCOMPARE(m_window->eye1, 1);
    // A second call with the same value hides the field again and sets the counter back to 1.
    m_window->qovShowPW(whatPw);
    QCOMPARE(m_window->ed_pw2->echoMode(), QLineEdit::Password);
    QCOMPARE(m_window->eye2, 1);
}

void MainWindowTest::maximiseAndRestore()
{
    MainWindow& w = *m_window;
    w.move(40, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint before = w.pos();
    const QSize sizeBefore = w.size();
    QCOMPARE(w.title->ButtonMax->toolTip(), QStringLiteral("最大化"));
    QCOMPARE(w.title->ButtonRestore->toolTip(), QStringLiteral("还原"));

    QTest::mouseClick(w.title->ButtonMax, Qt::LeftButton);
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    // The target is the available area grown by 3 pixels on every side. For example, 1920x1040 at
    // (0,0) becomes (-3,-3) at 1926x1046.
    const QRect expanded = desktop.adjusted(-3, -3, 3, 3);
    QCOMPARE(w.geometry(), expanded);
    // Minimum and maximum size are pinned to that rectangle, and the window state is left normal,
    // so isMaximized stays false.
    QCOMPARE(w.minimumSize(), expanded.size());
    QCOMPARE(w.maximumSize(), expanded.size());
    QVERIFY(w.title->ButtonMax->isHidden());
    QVERIFY(!w.title->ButtonRestore->isHidden());
    QVERIFY(!w.isMaximized());
    // The table follows the group box as it was right after the change.
    QCOMPARE(w.tw_filelist->geometry(), QRect(12, 26, w.groupBox->width() - 23, w.groupBox->height() - 36));
    QCoreApplication::processEvents();
    QCOMPARE(w.tw_filelist->geometry(), QRect(12, 26, w.groupBox->width() - 23, w.groupBox->height() - 36));

    // Dragging while expanded does not change where restore goes.
    w.move(expanded.topLeft() + QPoint(30, 20));
    QTest::mouseClick(w.title->ButtonRestore, Qt::LeftButton);
    QCOMPARE(w.pos(), before);
    QCOMPARE(w.size(), sizeBefore);
    QCOMPARE(w.minimumSize(), sizeBefore);
    QCOMPARE(w.maximumSize(), sizeBefore);
    QVERIFY(!w.title->ButtonMax->isHidden());
    QVERIFY(w.title->ButtonRestore->isHidden());
    QCOMPARE(w.tw_filelist->geometry(), QRect(12, 26, w.groupBox->width() - 23, w.groupBox->height() - 36));
}

void MainWindowTest::secondMaximiseReplacesStoredGeometry()
{
    MainWindow& w = *m_window;
    w.move(40, 50);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The first expand and restore store (40,50) and the default size. The second expand must
    // replace them with the new position and the 888x700 size.
    w.ButtonMaxSlot();
    w.ButtonRestoreSlot();
    w.move(70, 80);
    w.setFixedSize(888, 700);
    w.ButtonMaxSlot();
    w.ButtonRestoreSlot();
    QCOMPARE(w.pos(), QPoint(70, 80));
    QCOMPARE(w.size(), QSize(888, 700));
    QCOMPARE(w.maximumSize(), QSize(888, 700));
}

void MainWindowTest::minimise()
{
    MainWindow& w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The window is minimised while expanded. showNormal brings back the expanded geometry, and
    // the restore button stays the one on show.
    w.ButtonMaxSlot();
    const QRect geometry = w.geometry();
    QTest::mouseClick(w.title->ButtonMin, Qt::LeftButton);
    QVERIFY(w.isMinimized());
    w.showNormal();
    QVERIFY(!w.isMinimized());
    QCOMPARE(w.geometry(), geometry);
    QVERIFY(w.title->ButtonMax->isHidden());
    QVERIFY(!w.title->ButtonRestore->isHidden());
}

void MainWindowTest::titleBarFollowsWidthAtPaint()
{
    MainWindow& w = *m_window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // QTRY_COMPARE waits for the title bar to match the width, since the tested behaviour is that
    // it follows the window width at paint time.
    QTRY_COMPARE(w.title->width(), w.width());

    w.ButtonMaxSlot();
    // The available width plus 6, which is the 3 pixels added on each side by the expanded
    // geometry.
    const int expandedWidth = QGuiApplication::primaryScreen()->availableGeometry().width() + 6;
    QCOMPARE(w.width(), expandedWidth);
    QTRY_COMPARE(w.title->width(), expandedWidth);
    QCOMPARE(w.title->minimumWidth(), expandedWidth);
    QCOMPARE(w.title->maximumWidth(), expandedWidth);

    // And through the real paint after a restore.
    w.ButtonRestoreSlot();
    // After a restore, the title bar is back at the default width of 888.
    QTRY_COMPARE(w.title->width(), 888);
}

void MainWindowTest::hoveredRowShowsPath_data()
{
    QTest::addColumn<int>("col");
    // Hovering either column has to show the row's path, which sits in column 0.
    QTest::newRow("path column") << 0;
    QTest::newRow("status column") << 1;
}

void MainWindowTest::hoveredRowShowsPath()
{
    QFETCH(int, col);
    MainWindow& w = *m_window;
    addRow(w.tw_filelist, QStringLiteral("/first/a.txt"), QStringLiteral("1.0KB"));
    addRow(w.tw_filelist, QStringLiteral("/second/路径 b.txt"), QStringLiteral("2.0KB"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLabel* reminder = reminderLabel(w);
    QVERIFY(reminder != nullptr && reminder->isVisible());

    // A move of the pointer into the cell, with no button held.
    QWidget* viewport = w.tw_filelist->viewport();
    const QPoint centre = w.tw_filelist->visualItemRect(w.tw_filelist->item(1, col)).center();
    // A move with no button held only reaches the table because objectTree shows mouse tracking is
    // on. It is sent straight to the viewport, where the table receives mouse events.
    QMouseEvent move(QEvent::MouseMove, centre, viewport->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // The status bar shows the hovered row's path, and the reminder label is hidden while that
    // message is up.
    QCOMPARE(w.footBar->currentMessage(), QStringLiteral("/second/路径 b.txt"));
    QVERIFY(!reminder->isVisible());

    // A row without a path item changes nothing.
    w.tw_filelist->insertRow(2);
    w.qovCellToop(2, col);
    QCOMPARE(w.footBar->currentMessage(), QStringLiteral("/second/路径 b.txt"));
    // Once the message is cleared, the reminder label is visible again.
    w.footBar->clearMessage();
    QVERIFY(reminder->isVisible());
}

// QTEST_MAIN supplies main(). The class is declared with Q_OBJECT inside this .cpp, so its moc
// output has to be included here.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
