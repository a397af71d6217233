#pragma once

#include "Ui_mainUi.h"
#include "new_thread.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QVBoxLayout;
class TitleWidget;

// The application's only window: the form with its own title bar, tool-button
// bar and style, the file list and its commands, and the batch around the
// worker thread.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // The command-line path: every argument after the program joined with
    // single blanks, outer white space removed.
    static QString commandLinePath(const QStringList& arguments);

    TitleWidget* title = nullptr;
    // The worker of the current or last batch. Its owner lets it finish the
    // file it is treating when the next batch replaces it and when the window
    // is destroyed, which is how the program quits.
    WorkerOwner thread;
    int eye1 = 1; // 1: ed_pw1 hides its text, 2: shows it
    int eye2 = 1;

public slots:
    void qovCellToop(int row, int column);
    void qov_leftClicked(const QString& whichBtn, const QString& arg1 = QString());
    void qov_rightClicked(const QString& whichBtn, const QString& arg1 = QString());
    void qovShowPW(int whatPw);
    void qovResizeTw_Filelist();
    void ButtonMinSlot();
    void ButtonMaxSlot();
    void ButtonRestoreSlot();
    void ButtonCloseSlot();
    void StartEnc(const QString& encOrDec);
    void qovabout();
    void setUiEnable(bool isEnable);
    void qovUpdateFileCount();
    void get_file();
    void del_selectFile();
    void del_listFile();
    void get_folder(bool isIncludeSubFolder);
    void qovfinished();
    void qovTheradUpdataUI(int rows1, int currow1, int errcount1, const QString& textdata1);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Steps of the constructor, each building one part of the window.
    // A QVBoxLayout on a new widget, which becomes the central widget.
    QVBoxLayout* makeContainer();
    void makeTitleBar();
    void makeEyeActions();
    void setUpTable();
    void addStatusReminder();
    // The six tool buttons, made and connected in their order on the bar.
    QList<QWidget*> makeToolButtons();
    void layOutToolBar(QWidget* qov_gongnengW, const QList<QWidget*>& buttons);
    void layOutCenter(QWidget* centerWidget, QWidget* qov_gongnengW);

    // Appends one row with the path and its size text. A size that cannot be
    // read leaves the row with an empty status cell and returns false: the
    // command stops there, without a message.
    bool appendPath(const QString& path);
    bool appendPaths(const QStringList& paths);
    void addCommandLinePath();
    // Back from the busy look to the idle one, then `text` in an error box.
    void refuseStart(const QString& text);
    // "false" adds a folder's own files, "true" those of its sub-folders too.
    void addFolderBy(const QString& arg1);
};
