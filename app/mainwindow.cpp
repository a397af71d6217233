/*
 * Builds the program's one window and runs its commands. The constructor assembles the form, a
 * frameless title bar, a bar of tool buttons and the file table. Each button click passes a string
 * key to qov_leftClicked or qov_rightClicked, which adds files or folders, removes rows, starts a
 * batch or opens the about dialog. Both file dialogs are made by startFolderDialog and handed to
 * destroyLeavingNoTrace, so Qt's shared dialog settings come back as they were. A batch gives the
 * column-0 paths and the password to a New_Thread in `thread`; its reports write each row's status
 * into column 1, and its finished signal restores the idle look and shows the totals.
 */
#include "mainwindow.h"

#include "globals.h"
#include "new_thread.h"
#include "processwide.h"
#include "qoverror.h"
#include "qovfunction.h"
#include "stylesheets.h"

#include "aboutzkepwindow.h"
#include "rightclickbutton.h"
#include "titlewidget.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include <functional>
#include <memory>
#include <set>

namespace {

// Directory every file dialog opens in; if it does not exist, startFolderDialog puts its last name
// into the dialog's name field.
const QString kStartFolder = QStringLiteral("C:/Users/Administrator/Desktop");
// rowCountText adds the total to this, so a list of 12 rows gives a busy title ending in "1/12".
const QString kBusyWindowTitle = QStringLiteral("处理中：1/");
// Followed by "n/total" in the group title; qov_leftClicked shows "1/total" before the first
// report arrives.
const QString kBusyGroupTitle = QStringLiteral("正在处理，请勿关闭程序，当前进度：");

// makeButton sets both the minimum and the maximum size to these, so every tool button keeps
// exactly this size.
constexpr int pushbutton_width = 128;
constexpr int pushbutton_height = 43;

// The table's row count as decimal text, used in window titles, group titles and the final
// summary.
QString rowCountText(const QTableWidget* table)
{
    return QString::number(table->rowCount());
}

// Organization and group under which Qt's file dialogs keep their state; destroyLeavingNoTrace
// takes a copy of this group and puts it back.
const QString kQtOrganization = QStringLiteral("QtProject");
const QString kDialogGroup = QStringLiteral("FileDialog");

// The dialog that Qt's own functions for these dialogs build, step by step,
// as an object of ours: Qt writes a dialog's settings when the object is
// destroyed, and that moment must be in our hands.
std::unique_ptr<QFileDialog> startFolderDialog(QWidget* parent, const QString& caption, const QString& filter,
                                               QFileDialog::FileMode mode, QFileDialog::Options options)
{
    auto dialog = std::make_unique<QFileDialog>(parent, caption, kStartFolder, filter);
    dialog->setFileMode(mode);
    dialog->setOptions(options);
    // Where the start folder does not exist, Qt's functions put its last
    // name into the name field.
    const QFileInfo start(QUrl::fromLocalFile(kStartFolder).toLocalFile());
    // An empty name clears the name field when the start folder exists.
    dialog->selectFile(start.isDir() ? QString() : start.fileName());
    dialog->setSupportedSchemes({QStringLiteral("file")});
    return dialog;
}

// A chosen path as Qt's own functions return it.
QString chosenPath(const QUrl& url)
{
    // A local or empty URL becomes a local path, and an empty URL gives an empty string, which
    // get_folder treats as cancelled. Any other URL keeps its full text.
    return url.isLocalFile() || url.isEmpty() ? url.toLocalFile() : url.toString();
}

// The file Qt keeps its settings in. On Windows they are in the registry,
// and the name Qt gives them there would read as a path on the current drive.
QString settingsFile(const QSettings& settings)
{
#ifdef Q_OS_WIN
    // The empty name makes both QFileInfo checks in destroyLeavingNoTrace false, so on Windows
    // only the group step can remove anything.
    Q_UNUSED(settings)
    return QString();
#else
    return settings.fileName();
#endif
}

// Qt's file dialogs write, as they are destroyed, the folders the user went
// to (and their own layout) into settings that every Qt program of the user
// shares; nothing in Qt turns that off. For a program that keeps no settings
// that is a record of what was encrypted. So the dialogs' group is taken as
// it is right before the dialog goes, and only what its end changed is put
// back: what other programs wrote while it was open stays. A settings file
// (or, in the registry, a group) that only the dialog's end made is removed.
void destroyLeavingNoTrace(std::unique_ptr<QFileDialog> dialog)
{
    // Every key of the group, relative to it, with its value as it was before the dialog is
    // destroyed.
    QMap<QString, QVariant> before;
    // These two decide whether an empty file or group found afterwards was created by this
    // dialog's end and may be removed.
    bool fileExisted = false;
    bool groupExisted = false;
    {
        // Kept in its own block, so this object is gone before the dialog is destroyed.
        QSettings settings(QSettings::UserScope, kQtOrganization);
        fileExisted = QFileInfo::exists(settingsFile(settings));
        groupExisted = settings.childGroups().contains(kDialogGroup);
        settings.beginGroup(kDialogGroup);
        for (const QString& key : settings.allKeys()) {
            before.insert(key, settings.value(key));
        }
    }
    // This is where Qt writes the dialog's settings; every step below compares the result with
    // `before`.
    dialog.reset();

    QSettings settings(QSettings::UserScope, kQtOrganization);
    settings.beginGroup(kDialogGroup);
    // Keys that the dialog's end added are removed.
    for (const QString& key : settings.allKeys()) {
        if (!before.contains(key)) {
            settings.remove(key);
        }
    }
    // Only values that differ are written back, so a dialog that changed nothing causes no write.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (settings.value(it.key()) != it.value()) {
            settings.setValue(it.key(), it.value());
        }
    }
    // Read inside the group, so this counts only the dialog group's keys.
    const bool groupEmpty = settings.allKeys().isEmpty();
    settings.endGroup();
    // The group is removed only if it was absent before, is empty now and is still listed.
    if (!groupExisted && groupEmpty && settings.childGroups().contains(kDialogGroup)) {
        settings.remove(kDialogGroup);
    }
    // Flushed first, so the emptiness check and the file removal below see the file as it is on
    // disk.
    settings.sync();
    const QString file = settingsFile(settings);
    // Outside the group now, so allKeys covers the whole file. The file is removed only if it is
    // new, has no keys left and is a regular file.
    if (!fileExisted && settings.allKeys().isEmpty() && QFileInfo(file).isFile()) {
        QFile::remove(file);
    }
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // The order of these steps is part of the window's contract: which
    // widget exists, has its parent and has its style when the next is made.
    setupUi(this);
    // TitleWidget draws the title bar in place of the system frame; only the minimize hint is
    // kept.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // The container's widget becomes the central widget at the end of the constructor, through the
    // layout's parentWidget().
    QVBoxLayout* Alllayout = makeContainer();
    makeTitleBar();
    auto* centerWidget = new QWidget;
    setAcceptDrops(true);
    setWindowIcon(QIcon(QStringLiteral(":/fileLock.ico")));
    setFocus();
    makeEyeActions();
    auto* qov_gongnengW = new QWidget;
    qov_gongnengW->setObjectName(QStringLiteral("qovBuJu"));
    setStyleSheet(QssALL);
    setUpTable();
    cb_delFileAfterEnc->setVisible(false);
    addStatusReminder();
    const QList<QWidget*> buttons = makeToolButtons();
    layOutToolBar(qov_gongnengW, buttons);
    layOutCenter(centerWidget, qov_gongnengW);
    Alllayout->addWidget(title);
    Alllayout->addWidget(centerWidget);
    // parentWidget() is the widget that makeContainer gave this layout.
    setCentralWidget(Alllayout->parentWidget());
    // The command-line path is added once the table is set up; the count refresh after it includes
    // that row.
    addCommandLinePath();
    qovUpdateFileCount();
}

QVBoxLayout* MainWindow::makeContainer()
{
    auto* AllWidget = new QWidget;
    auto* Alllayout = new QVBoxLayout;
    Alllayout->setSpacing(0);
    Alllayout->setContentsMargins(0, 0, 0, 0);
    AllWidget->setLayout(Alllayout);
    return Alllayout;
}

void MainWindow::makeTitleBar()
{
    title = new TitleWidget;
    // paintEvent keeps this width equal to the window's after later resizes.
    title->setFixedWidth(width());
    title->setFixedHeight(TITLE_HEIGHT);
    connect(title->ButtonMin, &QPushButton::clicked, this, &MainWindow::ButtonMinSlot);
    connect(title->ButtonMax, &QPushButton::clicked, this, &MainWindow::ButtonMaxSlot);
    connect(title->ButtonRestore, &QPushButton::clicked, this, &MainWindow::ButtonRestoreSlot);
    connect(title->ButtonClose, &QPushButton::clicked, this, &MainWindow::ButtonCloseSlot);
}

void MainWindow::makeEyeActions()
{
    auto* act1 = new QAction(this);
    act1->setObjectName(QStringLiteral("qoveyes1"));
    act1->setIcon(QIcon(QStringLiteral(":/eyesClose.png")));
    // Each action toggles its own field through qovShowPW; the number selects ed_pw1 or ed_pw2
    // together with eye1 or eye2.
    connect(act1, &QAction::triggered, this, [this] { qovShowPW(1); });
    auto* act2 = new QAction(this);
    act2->setObjectName(QStringLiteral("qoveyes2"));
    act2->setIcon(QIcon(QStringLiteral(":/eyesClose.png")));
    connect(act2, &QAction::triggered, this, [this] { qovShowPW(2); });
    ed_pw1->addAction(act1, QLineEdit::TrailingPosition);
    ed_pw2->addAction(act2, QLineEdit::TrailingPosition);
    const QString chineseHint = QStringLiteral("如果要使用中文密码，请先打开右边的【眼睛】按钮使密码可见");
    ed_pw1->setToolTip(chineseHint);
    ed_pw2->setToolTip(chineseHint);
}

void MainWindow::setUpTable()
{
    // Only a starting width: every successful appendPaths and every maximize or restore resizes
    // the columns to their contents.
    tw_filelist->setColumnWidth(0, 666);
    tw_filelist->horizontalHeader()->setStretchLastSection(true);
    tw_filelist->setSelectionBehavior(QAbstractItemView::SelectRows);
    // cellEntered fires without a pressed button only while mouse tracking is on, so the path
    // hover in qovCellToop depends on this.
    tw_filelist->setMouseTracking(true);
    connect(tw_filelist, &QTableWidget::cellEntered, this, &MainWindow::qovCellToop);
}

void MainWindow::addStatusReminder()
{
    auto* qovStatusBarMsg = new QLabel(QStringLiteral("数据无价，请牢记密码！"));
    qovStatusBarMsg->setAlignment(Qt::AlignCenter);
    qovStatusBarMsg->setStyleSheet(QStringLiteral("color: red; font:bold 16px;"));
    // Stretch 1 gives the reminder the status bar's free width.
    footBar->addWidget(qovStatusBarMsg, 1);
}

QList<QWidget*> MainWindow::makeToolButtons()
{
    const auto makeButton = [this](const QString& text, const QString& icon, const QString& statusTip,
                                   const QString& toolTip) {
        // Each button goes through makeButton, which sets the same fixed size and icon size and
        // takes the status tip and tooltip separately.
        auto* button = new RightClickButton(this);
        button->setIconSize(QSize(32, 32));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setMaximumSize(pushbutton_width, pushbutton_height);
        button->setMinimumSize(pushbutton_width, pushbutton_height);
        button->setStatusTip(statusTip);
        button->setToolTip(toolTip);
        button->setText(text);
        button->setIcon(QIcon(icon));
        return button;
    };

    const QString addFileTip = QStringLiteral("添加文件,可以多选");
    auto* qovbtn_addfile =
        makeButton(QStringLiteral("添加文件"), QStringLiteral(":/res1/add_file.png"), addFileTip, addFileTip);
    // Clicks reach the commands only through string keys; qov_leftClicked must know each key used
    // here.
    connect(qovbtn_addfile, &QPushButton::clicked, this, [this] { qov_leftClicked(QStringLiteral("addfile")); });

    const QString addFolderTip = QStringLiteral("【左键】从文件夹中添加文件（不包含子目录）\n"
                                                "【右键】从文件夹中添加文件（包含子目录）");
    auto* qovbtn_addfolder =
        makeButton(QStringLiteral("添加文件夹"), QStringLiteral(":/res1/add_folder.png"), addFolderTip, addFolderTip);
    connect(qovbtn_addfolder, &QPushButton::clicked, this,
            [this] { qov_leftClicked(QStringLiteral("addfolder"), QStringLiteral("false")); });
    connect(qovbtn_addfolder, &RightClickButton::rightClicked, this,
            [this] { qov_rightClicked(QStringLiteral("addfolder"), QStringLiteral("true")); });

    const QString delFileTip = QStringLiteral("【左键】从文件列表中删除选中的文件\n"
                                              "【右键】清空文件列表中所有文件");
    auto* qovbtn_delfile =
        makeButton(QStringLiteral("清除文件"), QStringLiteral(":/res1/del.png"), delFileTip, delFileTip);
    connect(qovbtn_delfile, &QPushButton::clicked, this,
            [this] { qov_leftClicked(QStringLiteral("delfile"), QStringLiteral("false")); });
    // A right click clears the whole list instead of only the selected rows.
    connect(qovbtn_delfile, &RightClickButton::rightClicked, this,
            [this] { qov_rightClicked(QStringLiteral("delfile"), QStringLiteral("true")); });

    const QString encTip = QStringLiteral("给列表中的文件加密");
    auto* qovbtn_encFile = makeButton(QStringLiteral("加密文件"), QStringLiteral(":/res1/encpng.png"), encTip, encTip);
    connect(qovbtn_encFile, &QPushButton::clicked, this,
            [this] { qov_leftClicked(QStringLiteral("EncOrDec"), QStringLiteral("enc")); });

    const QString decTip = QStringLiteral("解密列表中的文件");
    auto* qovbtn_decFile = makeButton(QStringLiteral("文件解密"), QStringLiteral(":/res1/decpng.png"), decTip, decTip);
    connect(qovbtn_decFile, &QPushButton::clicked, this,
            [this] { qov_leftClicked(QStringLiteral("EncOrDec"), QStringLiteral("dec")); });

    // The about button's status tip carries the site and mail from globals.h; its tooltip is a
    // short label.
    const QString authorLine = QStringLiteral("作者：石砚三郎 |  官网：") + authorWebSite +
                               QStringLiteral("  |  BUG反馈：") + authorFeedbackMail + QStringLiteral(" ");
    auto* qovbtn_about =
        makeButton(QStringLiteral("关于"), QStringLiteral(":/res1/about.png"), authorLine, QStringLiteral("关于作者"));
    connect(qovbtn_about, &QPushButton::clicked, this, [this] { qov_leftClicked(QStringLiteral("about")); });

    // This order is the order on the bar.
    return {qovbtn_addfile, qovbtn_addfolder, qovbtn_delfile, qovbtn_encFile, qovbtn_decFile, qovbtn_about};
}

void MainWindow::layOutToolBar(QWidget* qov_gongnengW, const QList<QWidget*>& buttons)
{
    auto* qovGongneng = new QHBoxLayout;
    for (QWidget* button : buttons) {
        qovGongneng->addWidget(button);
    }
    // The stretch after the buttons keeps them packed at the left.
    qovGongneng->addStretch(2);
    qovGongneng->setSpacing(4);
    qov_gongnengW->setLayout(qovGongneng);
}

void MainWindow::layOutCenter(QWidget* centerWidget, QWidget* qov_gongnengW)
{
    groupBox2->setMaximumHeight(52);
    qov_gongnengW->setMaximumHeight(52);

    auto* qov_layout = new QVBoxLayout;
    qov_layout->addWidget(qov_gongnengW);
    qov_layout->addWidget(groupBox2);
    qov_layout->addWidget(groupBox);
    // Stretches 1:1:8 for the bar, the password box and the list group; the first two are also
    // capped at 52 px.
    qov_layout->setStretch(0, 1);
    qov_layout->setStretch(1, 1);
    qov_layout->setStretch(2, 8);
    qov_layout->setSpacing(6);
    // Moves the two group boxes out of the form's central widget.
    centerWidget->setLayout(qov_layout);
}

QString MainWindow::commandLinePath(const QStringList& arguments)
{
    // mid(1) drops the program itself. For example, {"prog", "D:/my", "file.txt"} gives "D:/my
    // file.txt", rejoining a path that the shell split at a blank.
    return arguments.mid(1).join(QLatin1Char(' ')).trimmed();
}

void MainWindow::addCommandLinePath()
{
    // Without an argument after the program the path is empty, and an empty
    // path names nothing.
    const QString path = commandLinePath(QCoreApplication::arguments());
    // QFileInfo::exists is false for an empty path, so no argument adds nothing.
    if (QFileInfo::exists(path)) {
        appendPath(path);
    }
}

bool MainWindow::appendPath(const QString& path)
{
    const int n = tw_filelist->rowCount();
    // The row and its path go in before the size is read, so a path that fails stays in the list.
    tw_filelist->insertRow(n);
    tw_filelist->setItem(n, 0, new QTableWidgetItem(path));
    std::optional<SizePair> size;
    try {
        // Both a thrown QovError and an empty result count as failure.
        size = qov_getFileSize(path);
    } catch (const QovError&) {
        return false;
    }
    if (!size) {
        return false;
    }
    // Column 1 holds the size until a batch writes that row's status over it.
    tw_filelist->setItem(n, 1, new QTableWidgetItem(size->text()));
    return true;
}

bool MainWindow::appendPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        // At the first failure the remaining paths are skipped, along with the resize and count
        // refresh below.
        if (!appendPath(path)) {
            return false;
        }
    }
    tw_filelist->resizeColumnsToContents();
    qovUpdateFileCount();
    return true;
}

void MainWindow::qovCellToop(int row, int column)
{
    Q_UNUSED(column)
    const QTableWidgetItem* item = tw_filelist->item(row, 0);
    if (item != nullptr) {
        // Timeout 0 keeps the path shown until the next message. A temporary message hides the
        // status bar's normal widgets, so the red reminder is hidden meanwhile.
        footBar->showMessage(item->text(), 0);
    }
}

void MainWindow::qov_leftClicked(const QString& whichBtn, const QString& arg1)
{
    // Separate tests, not alternatives: each key is looked at whatever the
    // earlier ones found.
    if (whichBtn == QLatin1String("addfile")) {
        get_file();
    }
    if (whichBtn == QLatin1String("addfolder")) {
        addFolderBy(arg1);
    }
    if (whichBtn == QLatin1String("delfile")) {
        del_selectFile();
    }
    if (whichBtn == QLatin1String("EncOrDec")) {
        // The busy look is set before StartEnc checks anything; refuseStart puts the idle look
        // back when it refuses.
        groupBox->setStyleSheet(QssBusyGroup);
        setWindowTitle(kBusyWindowTitle + rowCountText(tw_filelist));
        groupBox->setTitle(kBusyGroupTitle + QStringLiteral("1/") + rowCountText(tw_filelist));
        if (arg1 == QLatin1String("enc")) {
            StartEnc(QStringLiteral("enc"));
        } else if (arg1 == QLatin1String("dec")) {
            StartEnc(QStringLiteral("dec"));
        }
    }
    if (whichBtn == QLatin1String("about")) {
        qovabout();
    }
}

void MainWindow::qov_rightClicked(const QString& whichBtn, const QString& arg1)
{
    if (whichBtn == QLatin1String("addfolder")) {
        addFolderBy(arg1);
    }
    if (whichBtn == QLatin1String("delfile")) {
        del_listFile();
    }
}

void MainWindow::addFolderBy(const QString& arg1)
{
    // The words, not truth values: anything else does nothing.
    if (arg1 == QLatin1String("false")) {
        get_folder(false);
    } else if (arg1 == QLatin1String("true")) {
        get_folder(true);
    }
}

void MainWindow::qovShowPW(int whatPw)
{
    QAction* eyes1 = findChild<QAction*>(QStringLiteral("qoveyes1"));
    QAction* eyes2 = findChild<QAction*>(QStringLiteral("qoveyes2"));
    QLineEdit* field = whatPw == 1 ? ed_pw1 : ed_pw2;
    // A reference, so the toggle below updates eye1 or eye2 itself. Example: state 1 switches to
    // Normal echo, state 2 and the open-eye icon.
    int& state = whatPw == 1 ? eye1 : eye2;
    QAction* eye = whatPw == 1 ? eyes1 : eyes2;
    // Only 2 counts as visible; any other value is treated as hidden and switches to visible.
    if (state == 2) {
        field->setEchoMode(QLineEdit::Password);
        state = 1;
        eye->setIcon(QIcon(QStringLiteral(":/eyesClose.png")));
    } else {
        field->setEchoMode(QLineEdit::Normal);
        state = 2;
        eye->setIcon(QIcon(QStringLiteral(":/eyes.png")));
    }
}

void MainWindow::qovResizeTw_Filelist()
{
    // Fixed offsets inside groupBox: 12 px from the left and 26 px from the top, with 23 px of
    // width and 36 px of height taken off.
    tw_filelist->setGeometry(12, 26, groupBox->width() - 23, groupBox->height() - 36);
    tw_filelist->resizeColumnsToContents();
}

void MainWindow::ButtonMinSlot()
{
    showMinimized();
}

void MainWindow::ButtonMaxSlot()
{
    title->ButtonMax->setVisible(false);
    title->ButtonRestore->setVisible(true);
    // Position and size are saved before the geometry changes, so restore can return to them.
    title->saveRestoreInfo(pos(), size());
    const QRect desktopRect = QGuiApplication::primaryScreen()->availableGeometry();
    // 3 px past the screen's available area on every side. For example, an available area of
    // 1920x1040 at (0,0) gives 1926x1046 at (-3,-3).
    const QRect FactRect = desktopRect.adjusted(-3, -3, 3, 3);
    setGeometry(FactRect);
    // A fixed size, because the frameless window is sized only through these slots.
    setFixedSize(FactRect.size());
    qovResizeTw_Filelist();
}

void MainWindow::ButtonRestoreSlot()
{
    title->ButtonMax->setVisible(true);
    title->ButtonRestore->setVisible(false);
    const auto [windowPos, windowSize] = title->getRestoreInfo();
    // Each part of the saved state is optional; a missing part keeps the current position or size.
    const QSize size = windowSize.value_or(this->size());
    setGeometry(QRect(windowPos.value_or(pos()), size));
    setFixedSize(size);
    qovResizeTw_Filelist();
}

void MainWindow::ButtonCloseSlot()
{
    close();
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    title->setFixedWidth(width());
}

void MainWindow::StartEnc(const QString& encOrDec)
{
    QString refusal;
    // Checked in order, and the first failure wins: an empty list, a blank password, then a
    // mismatch. The trimmed texts are compared, but the key below is ed_pw1's full text in UTF-8.
    if (tw_filelist->rowCount() <= 0) {
        refusal = QStringLiteral("大哥，文件都木有想搞啥呢！");
    } else if (ed_pw1->text().trimmed().isEmpty()) {
        refusal = QStringLiteral("密码不能为空！");
    } else if (ed_pw1->text().trimmed() != ed_pw2->text().trimmed()) {
        refusal = QStringLiteral("两次输入的密码不一致！");
    }
    if (!refusal.isEmpty()) {
        refuseStart(refusal);
        return;
    }

    const int rows = tw_filelist->rowCount();
    QStringList paths;
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* item = tw_filelist->item(row, 0);
        // A row without an item still yields an entry, so each report's index matches its table
        // row.
        paths.append(item != nullptr ? item->text() : QString());
    }

    // The previous worker has finished and its end has been handled, but
    // its thread may not have returned quite yet: the owner waits for it.
    thread.reset(new New_Thread(encOrDec, paths, ed_pw1->text().toUtf8()));
    // Connected before the thread starts, so no report and no finish can be missed.
    connect(thread.get(), &New_Thread::qovSignal, this, &MainWindow::qovTheradUpdataUI);
    connect(thread.get(), &QThread::finished, this, &MainWindow::qovfinished);
    // The bar and the password box are disabled before the start, so a second batch cannot be
    // started during this one.
    setUiEnable(false);
    // If no thread could be made, the new worker is dropped and the window returns to idle before
    // the message.
    if (!thread->startBatch()) {
        thread.reset();
        setUiEnable(true);
        refuseStart(MsgNoWorkerThread);
        return;
    }
    // Set only once the start succeeded; qovfinished subtracts it from timestop, both in
    // microseconds from localNowMicros.
    timestart = localNowMicros();
}

void MainWindow::refuseStart(const QString& text)
{
    qovUpdateFileCount();
    groupBox->setStyleSheet(QssIdleGroup);
    setWindowTitle(winTitle);
    QMessageBox::critical(this, QStringLiteral("错误"), text);
}

void MainWindow::qovabout()
{
    aboutZkepWindow dialog;
    // Modal: the window waits here until the about dialog is closed.
    dialog.exec();
}

void MainWindow::setUiEnable(bool isEnable)
{
    // Found by the object name the constructor gives the tool-button bar.
    QWidget* bar = findChild<QWidget*>(QStringLiteral("qovBuJu"));
    if (!isEnable) {
        // Only disabling sets a title; when enabling, the caller sets it.
        setWindowTitle(kBusyWindowTitle + rowCountText(tw_filelist));
    }
    bar->setEnabled(isEnable);
    groupBox2->setEnabled(isEnable);
}

void MainWindow::qovUpdateFileCount()
{
    // The table's row count is the file count shown; every list change calls this.
    groupBox->setTitle(QStringLiteral("当前文件数：") + rowCountText(tw_filelist));
}

void MainWindow::get_file()
{
#ifdef Q_OS_WIN
    const QString allFiles = QStringLiteral("所有文件(*.*)");
#else
    // Only Windows reads "*.*" as every file; elsewhere it hides every name
    // without a dot (README, Makefile).
    const QString allFiles = QStringLiteral("所有文件(*)");
#endif
    std::unique_ptr<QFileDialog> dialog = startFolderDialog(
        this, QStringLiteral("选择文件"),
        allFiles + QStringLiteral(";;图像文件 (*.jpg *.png *.jpeg *.bmp *.webp);;JPG (*.jpg);;PNG (*.png)"),
        QFileDialog::ExistingFiles, QFileDialog::Options());
    QString selectedFilter;
    QStringList files;
    // selectedFilter is filled only when the dialog is accepted, so an empty filter below means
    // cancelled.
    if (dialog->exec() == QDialog::Accepted) {
        selectedFilter = dialog->selectedNameFilter();
        for (const QUrl& url : dialog->selectedUrls()) {
            files.append(chosenPath(url));
        }
    }
    // The dialog is destroyed this way whether it was accepted or not, before any path is added.
    destroyLeavingNoTrace(std::move(dialog));
    if (selectedFilter.isEmpty()) {
        return;
    }
    appendPaths(files);
}

void MainWindow::get_folder(bool isIncludeSubFolder)
{
    // Qt's own function asks for folders only with this mode, which Qt
    // deprecates; the mode it suggests instead leaves the type box enabled.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const QFileDialog::FileMode foldersOnly = QFileDialog::DirectoryOnly;
    QT_WARNING_POP
    std::unique_ptr<QFileDialog> dialog =
        startFolderDialog(this, QStringLiteral("选取文件夹"), QString(), foldersOnly, QFileDialog::ShowDirsOnly);
    QString folder;
    if (dialog->exec() == QDialog::Accepted) {
        // value(0) gives an empty URL when nothing was selected, and that becomes an empty path.
        folder = chosenPath(dialog->selectedUrls().value(0));
    }
    destroyLeavingNoTrace(std::move(dialog));
    // Shorter paths are a cancelled dialog, a drive root or a folder right
    // under one: too much to add by accident. Counted in characters, so that
    // a name outside the Basic Multilingual Plane is not counted twice.
    if (folder.toUcs4().size() <= 4) {
        return;
    }
    QStringList paths;
    try {
        // A QovError from the listing ends the command with nothing added.
        paths = list_img_file(folder, isIncludeSubFolder);
    } catch (const QovError&) {
        return;
    }
    appendPaths(paths);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Any drag with URLs is accepted on entry; dropEvent does the filtering.
        event->acceptProposedAction();
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    QMainWindow::dragMoveEvent(event);
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        return;
    }
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only existing regular files are kept; folders and URLs that are not local files are
        // dropped without a message.
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile()) {
            files.append(path);
        }
    }
    // The drop is accepted only if every file was appended; a drop that kept no file appends
    // nothing and is still accepted.
    if (appendPaths(files)) {
        event->acceptProposedAction();
    }
}

void MainWindow::del_selectFile()
{
    const QList<QTableWidgetItem*> selected = tw_filelist->selectedItems();
    if (selected.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("大哥，文件都没有选，我咋知道应该删哪个？"));
    } else if (QMessageBox::question(this, QStringLiteral("警告"),
                                     QStringLiteral("确定要从文件列表里删除选定的文件吗？"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        // Rows are kept in descending order and without duplicates. Several selected cells of one
        // row give one entry, and removing from the bottom up keeps the remaining indexes valid:
        // rows {2,5} remove 5, then 2.
        std::set<int, std::greater<int>> rows;
        for (const QTableWidgetItem* item : selected) {
            rows.insert(item->row());
        }
        for (const int row : rows) {
            tw_filelist->removeRow(row);
        }
    }
    // The count is refreshed on every path through here, including the error and the "No" answer.
    qovUpdateFileCount();
}

void MainWindow::del_listFile()
{
    if (tw_filelist->rowCount() == 0) {
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("大哥，文件都没有，你让我删哪个？"));
    } else if (QMessageBox::question(this, QStringLiteral("警告"), QStringLiteral("确定要清空文件列表中的所有文件吗？"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
        // Removed from the last row up, for the same reason as in del_selectFile.
        for (int row = tw_filelist->rowCount() - 1; row >= 0; --row) {
            tw_filelist->removeRow(row);
        }
    }
    qovUpdateFileCount();
}

void MainWindow::qovTheradUpdataUI(int rows1, int currow1, int errcount1, const QString& textdata1)
{
    Q_UNUSED(errcount1)
    const QString progress = QString::number(currow1 + 1) + QLatin1Char('/') + QString::number(rows1);
    // The list scrolls so that the row just treated stays in view.
    tw_filelist->verticalScrollBar()->setSliderPosition(currow1);
    setWindowTitle(QStringLiteral("正在处理：") + progress);
    groupBox->setTitle(kBusyGroupTitle + progress);
    // Setting a style sheet, even the same one again, re-polishes the whole
    // group and makes the list measure its header sections anew: with
    // thousands of rows that cost more than the engine's work for a small file.
    if (groupBox->styleSheet() != QssBusyGroup) {
        groupBox->setStyleSheet(QssBusyGroup);
    }
    // The status text replaces the size text in column 1 of that row.
    tw_filelist->setItem(currow1, 1, new QTableWidgetItem(textdata1));
}

void MainWindow::qovfinished()
{
    setWindowTitle(winTitle);
    setUiEnable(true);
    // Stop time for the elapsed-time text in the summary below.
    timestop = localNowMicros();
    qovUpdateFileCount();
    groupBox->setStyleSheet(QssIdleGroup);
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("处理完成！\n共处理") + rowCountText(tw_filelist) +
                                 QStringLiteral("个文件，其中") + QString::number(errcount) +
                                 QStringLiteral("个文件处理出错。\n共计用时：") + elapsedText(timestop - timestart));
}
