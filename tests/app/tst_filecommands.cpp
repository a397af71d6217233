/*
 * Tests MainWindow's file commands (get_file, get_folder, del_selectFile, del_listFile, and
 * dropping onto the window) through DropTarget, which only exposes the protected drop handlers.
 * Before each test, init builds the fixture and writes two files. Most tests then call prepareList
 * to give the table a look no command would produce. Each test registers a handler with
 * m_driver->expect to answer the dialog or message box, calls the command, and checks rows, sizes,
 * the first column's width and the group title. main points HOME and XDG_CONFIG_HOME at a
 * temporary folder first, so dialogsLeaveNoTrace can inspect the settings file the dialogs write
 * without touching the user's own.
 */
#include "mainwindow.h"

#include "apptest.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <tuple>

namespace {

// A group title no command writes: its survival shows the count was not
// refreshed.
const QString kMarker = QStringLiteral("marker");

// Picks what dialogsLeaveNoTrace does: AddFiles chooses a.txt in the file dialog, Cancel rejects
// the file dialog, and AddFolder chooses the fixture folder in the folder dialog.
enum class DialogCommand { AddFiles, Cancel, AddFolder };

// The home, set before the application exists, where Qt keeps its settings
// for this test program.
QString settingsHome;

// Settings of other Qt programs in the file Qt's dialogs write to, as Qt
// writes them.
const QByteArray kOtherPrograms = "[FileDialog]\n"
                                  "history=file:///srv/elsewhere, file:///srv/other\n"
                                  "lastVisited=file:///srv/other\n"
                                  "qtVersion=5.15.2\n"
                                  "sidebarWidth=200\n"
                                  "viewMode=List\n"
                                  "\n"
                                  "[Other%20Program]\n"
                                  "recent=/srv/other/file\n";

#ifndef Q_OS_WIN
// The same file once a third program has written its dialog's settings and
// a key of its own, as it may while our dialog is open.
const QByteArray kWrittenMeanwhile = "[FileDialog]\n"
                                     "history=file:///srv/elsewhere, file:///srv/third\n"
                                     "lastVisited=file:///srv/third\n"
                                     "qtVersion=5.12.8\n"
                                     "sidebarWidth=150\n"
                                     "viewMode=Detail\n"
                                     "\n"
                                     "[Other%20Program]\n"
                                     "recent=/srv/other/file\n"
                                     "\n"
                                     "[Third%20Program]\n"
                                     "opened=/srv/third/file\n";
#endif

// allKeys yields every key below the current group, qualified by subgroup as in
// "FileDialog/history", so comparing two maps compares all groups at once. Inside beginGroup, the
// keys are relative to that group.
QMap<QString, QVariant> settingsIn(const QSettings& settings)
{
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys()) {
        values.insert(key, settings.value(key));
    }
    return values;
}

#ifndef Q_OS_WIN
// Opens the file as INI, the layout kOtherPrograms and kWrittenMeanwhile use, rather than the
// platform's default format.
QMap<QString, QVariant> settingsIn(const QString& file)
{
    return settingsIn(QSettings(file, QSettings::IniFormat));
}
#endif

#ifdef Q_OS_WIN
// The filter get_file lists and selects first. Windows' native dialog reads "*.*" as every file;
// elsewhere "*" is needed, so names without a dot such as README still show.
const QString kAllFiles = QStringLiteral("所有文件(*.*)");
#else
const QString kAllFiles = QStringLiteral("所有文件(*)");
#endif

// Lets a test hand events to the drop handlers themselves: Qt delivers a drop
// only to the widget that accepted the drag's entry.
class DropTarget : public MainWindow
{
public:
    using MainWindow::dragEnterEvent;
    using MainWindow::dropEvent;
};

} // namespace

// Needed so DialogCommand can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(DialogCommand)

class FileCommandsTest : public WindowTest<DropTarget>
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so every row starts from a new fixture
    // with the same two files.
    void init();
    void cleanup();

    void getFileCancelChangesNothing();
    void getFileAppendsChosenFiles();
    void getFileTwiceListsTwice();
    void getFileShowsNamesWithoutDot();
    void getFolder_data();
    void getFolder();
    void getFolderRefusesShortPaths_data();
    void getFolderRefusesShortPaths();
    void unreadableSizeStopsTheCommand();
    void dialogsLeaveNoTrace_data();
    void dialogsLeaveNoTrace();

    void delSelectFileNothingSelected();
    void delSelectFile_data();
    void delSelectFile();
    void delListFileEmpty();
    void delListFile_data();
    void delListFile();

    void dropFilesAndFolder();
    void dropOnlyFolder();
    void dragTextOnly();

private:
    // A list whose look no command would produce, to see what a command
    // changes: two rows, narrow columns, the marker title.
    void prepareList();
    // Refits the table as a side effect, so a test calls it after any other check on widths.
    bool columnsFitted();
    QStringList paths() const { return column(m_window->tw_filelist, 0); }
    QStringList sizes() const { return column(m_window->tw_filelist, 1); }

    // Set by prepareList; columnsFitted and the cancel checks compare against it.
    int m_markerWidth = 0; // column 0's width in the marked list
};

void FileCommandsTest::init()
{
    initFixture();
    // 1536 bytes are listed as "1.5KB" (1536 / 1024); the empty file with a blank and Chinese
    // characters in its name is listed as "0.0KB".
    writeFile(path(QStringLiteral("a.txt")), QByteArray(1536, 'a'));
    writeFile(path(QStringLiteral("空 文件.txt")), QByteArray());
}

void FileCommandsTest::cleanup()
{
    cleanupFixture();
}

void FileCommandsTest::prepareList()
{
    addRow(m_window->tw_filelist, QStringLiteral("/old/one"), QStringLiteral("1.0KB"));
    addRow(m_window->tw_filelist, QStringLiteral("/old/two"), QStringLiteral("2.0KB"));
    // A width that fitting never gives: wider than these rows need, by an
    // odd amount. (A fixed small one may lie below the header's least width,
    // which depends on the style's font.)
    m_window->tw_filelist->resizeColumnsToContents();
    // For example, a fitted width of 120 becomes 157; fitting the same rows again would give 120,
    // never 157.
    m_window->tw_filelist->setColumnWidth(0, m_window->tw_filelist->columnWidth(0) + 37);
    m_markerWidth = m_window->tw_filelist->columnWidth(0);
    // A title with no count in it, so a test can tell whether the command refreshed it.
    m_window->groupBox->setTitle(kMarker);
}

bool FileCommandsTest::columnsFitted()
{
    // Fitting again changes nothing when the command fitted them last.
    QTableWidget* table = m_window->tw_filelist;
    const int width = table->columnWidth(0);
    table->resizeColumnsToContents();
    // Suppose the marker width is 157. A command that fitted leaves 120, refitting keeps 120, and
    // the result is true. A command that did not fit leaves 157, which fails the first test even
    // though refitting would change it.
    return width != m_markerWidth && table->columnWidth(0) == width;
}

void FileCommandsTest::getFileCancelChangesNothing()
{
    // Cancelling must leave all three marks: the old rows, the marker width and the marker title.
    prepareList();
    QString title;
    m_driver->expect([&title](QWidget* modal) {
        title = modal->windowTitle();
        qobject_cast<QDialog*>(modal)->reject();
    });
    m_window->get_file();
    QCOMPARE(title, QStringLiteral("选择文件"));
    QCOMPARE(paths(), QStringList({QStringLiteral("/old/one"), QStringLiteral("/old/two")}));
    QCOMPARE(m_window->tw_filelist->columnWidth(0), m_markerWidth);
    QCOMPARE(m_window->groupBox->title(), kMarker);
}

// Chosen files are appended after the existing rows in the order chosen. The title counts all
// rows: 2 old plus 2 chosen gives countTitle(4).
void FileCommandsTest::getFileAppendsChosenFiles()
{
    prepareList();
    QStringList filters;
    QString selectedFilter;
    m_driver->expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        chooseInDialog(modal, m_dir->path(), {QStringLiteral("a.txt"), QStringLiteral("空 文件.txt")});
    });
    m_window->get_file();
    QCOMPARE(filters, QStringList({kAllFiles, QStringLiteral("图像文件 (*.jpg *.png *.jpeg *.bmp *.webp)"),
                                   QStringLiteral("JPG (*.jpg)"), QStringLiteral("PNG (*.png)")}));
    QCOMPARE(selectedFilter, kAllFiles);
    QCOMPARE(paths(), QStringList({QStringLiteral("/old/one"), QStringLiteral("/old/two"),
                                   path(QStringLiteral("a.txt")), path(QStringLiteral("空 文件.txt"))}));
    QCOMPARE(sizes(), QStringList({QStringLiteral("1.0KB"), QStringLiteral("2.0KB"), QStringLiteral("1.5KB"),
                                   QStringLiteral("0.0KB")}));
    QVERIFY(columnsFitted());
    QCOMPARE(m_window->groupBox->title(), countTitle(4));
}

void FileCommandsTest::getFileTwiceListsTwice()
{
    // Choosing the same file twice lists it twice; nothing removes duplicates.
    for (int run = 0; run < 2; ++run) {
        m_driver->expect([this](QWidget* modal) { chooseInDialog(modal, m_dir->path(), {QStringLiteral("a.txt")}); });
        m_window->get_file();
    }
    QCOMPARE(paths(), QStringList({path(QStringLiteral("a.txt")), path(QStringLiteral("a.txt"))}));
    QCOMPARE(m_window->groupBox->title(), countTitle(2));
}

void FileCommandsTest::getFileShowsNamesWithoutDot()
{
#ifdef Q_OS_WIN
    // The native dialog would show README under "*.*", so this case cannot be checked there.
    QSKIP("the native dialog of Windows reads \"*.*\" as every file");
#endif
    writeFile(path(QStringLiteral("README")), "readme");
    QStringList shown;
    m_driver->expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        dialog->setDirectory(m_dir->path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // What the user can click on under the filter selected at the start;
        // the folder is read in the background.
        const auto enabledNames = [view] {
            QStringList names;
            const QAbstractItemModel* model = view->model();
            // Only enabled rows count. A name the filter excludes is left out whether the model
            // hides it or disables it.
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (model->flags(index).testFlag(Qt::ItemIsEnabled)) {
                    names << index.data().toString();
                }
            }
            return names;
        };
        // A time-out shows in the comparison below.
        static_cast<void>(QTest::qWaitFor([&] { return enabledNames().size() >= 3; }, 5000));
        shown = enabledNames();
        // Picked with the mouse, not typed.
        const QModelIndexList readme =
            view->model()->match(view->model()->index(0, 0, view->rootIndex()), Qt::DisplayRole,
                                 QStringLiteral("README"), 1, Qt::MatchExactly);
        // Without README, the dialog is still rejected so get_file returns, and the failure shows
        // in the comparisons.
        if (!readme.isEmpty()) {
            view->selectionModel()->select(readme.first(),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // The call goes through the file dialog's own accept, which turns the mouse selection
            // into the chosen file.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            static_cast<QDialog*>(dialog)->reject();
        }
    });
    m_window->get_file();
    shown.sort();
    QCOMPARE(shown, QStringList({QStringLiteral("README"), QStringLiteral("a.txt"), QStringLiteral("空 文件.txt")}));
    // With nothing prepared, README is the only row, which shows "*" let a name without a dot be
    // chosen.
    QCOMPARE(paths(), QStringList{path(QStringLiteral("README"))});
}

void FileCommandsTest::getFolder_data()
{
    QTest::addColumn<QStringList>("files"); // relative to the chosen folder
    QTest::addColumn<bool>("withSubFolders");
    QTest::addColumn<QStringList>("listed");

    const QStringList tree = {QStringLiteral("b.txt"), QStringLiteral("sub/c.txt"), QStringLiteral("sub/deeper/d.txt")};
    // Without sub-folders only the top-level b.txt is listed. With them, all three files are
    // listed in the order the tree lists them. A folder whose only file sits in a sub-folder lists
    // nothing.
    QTest::newRow("without sub-folders") << tree << false << QStringList{QStringLiteral("b.txt")};
    QTest::newRow("with sub-folders") << tree << true << tree;
    QTest::newRow("only a sub-folder") << QStringList{QStringLiteral("sub/c.txt")} << false << QStringList();
    QTest::newRow("empty folder") << QStringList() << true << QStringList();
}

void FileCommandsTest::getFolder()
{
    QFETCH(QStringList, files);
    QFETCH(bool, withSubFolders);
    QFETCH(QStringList, listed);

    // A blank and Chinese characters in the folder name check that paths pass through unchanged.
    const QString folder = path(QStringLiteral("chosen 文件夹"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString& file : files) {
        // Creates each file's parent folder, e.g. "sub/deeper", before writing the file.
        QVERIFY(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + file).path()));
        writeFile(folder + QLatin1Char('/') + file, "x");
    }
    prepareList();
    QString title;
    m_driver->expect([&](QWidget* modal) {
        title = modal->windowTitle();
        chooseInDialog(modal, folder);
    });
    m_window->get_folder(withSubFolders);
    QCOMPARE(title, QStringLiteral("选取文件夹"));

    QStringList expected = {QStringLiteral("/old/one"), QStringLiteral("/old/two")};
    for (const QString& file : listed) {
        // The part below the chosen folder is expected in native separators: on Windows,
        // "sub/c.txt" becomes "sub\c.txt".
        expected << folder + QDir::separator() + QDir::toNativeSeparators(file);
    }
    QCOMPARE(paths(), expected);
    // Even an empty folder refreshes the count and fits the columns.
    QVERIFY(columnsFitted());
    // For example, "with sub-folders" gives 2 old rows plus 3 files, so countTitle(5).
    QCOMPARE(m_window->groupBox->title(), countTitle(expected.size()));
}

void FileCommandsTest::getFolderRefusesShortPaths_data()
{
    QTest::addColumn<QString>("folder"); // empty: cancel the dialog
    // Missing: accepted as typed, past the dialog's own check that the folder
    // exists, and walked, since a walk of a missing folder would still
    // refresh the count.
    QTest::addColumn<bool>("missing");
    // Every row expects the table, the width and the title to stay as prepareList left them. The
    // surrogate-pair rows show that length is counted in characters: 𠀀 is one character but two
    // UTF-16 units.
    QTest::newRow("cancelled") << QString() << false;
#ifdef Q_OS_WIN
    QTest::newRow("drive root, 3 characters") << QDir::rootPath() << false;
    QTest::newRow("one-letter folder under the drive root") << QDir::rootPath() + QStringLiteral("q") << true;
    QTest::newRow("4 characters in 5 UTF-16 units") << QDir::rootPath() + QStringLiteral("𠀀") << true;
#else
    QTest::newRow("root, 1 character") << QStringLiteral("/") << false;
    QTest::newRow("4 characters") << QStringLiteral("/tmp") << false;
    QTest::newRow("3 characters in 5 UTF-16 units") << QStringLiteral("/𠀀𠀀") << true;
#endif
}

void FileCommandsTest::getFolderRefusesShortPaths()
{
    QFETCH(QString, folder);
    QFETCH(bool, missing);
    // Skips a row when this machine contradicts it, for example when /𠀀𠀀 exists or /tmp does not.
    if (!folder.isEmpty() && QFileInfo(folder).isDir() == missing) {
        QSKIP(missing ? "the folder exists here" : "no such folder here");
    }
    prepareList();
    m_driver->expect([&](QWidget* modal) {
        if (folder.isEmpty()) {
            qobject_cast<QDialog*>(modal)->reject();
        } else if (!missing) {
            chooseInDialog(modal, folder);
        } else {
            modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder);
            // Naming QDialog::accept skips the file dialog's own accept and its existence check,
            // so the typed path is what the command receives.
            static_cast<QDialog*>(modal)->QDialog::accept();
        }
    });
    // Missing folders are walked with sub-folders, which is the walk that would otherwise refresh
    // the count.
    m_window->get_folder(missing);
    QCOMPARE(m_window->tw_filelist->rowCount(), 2);
    QCOMPARE(m_window->tw_filelist->columnWidth(0), m_markerWidth);
    QCOMPARE(m_window->groupBox->title(), kMarker);
}

void FileCommandsTest::unreadableSizeStopsTheCommand()
{
#ifdef Q_OS_WIN
    QSKIP("needs a symbolic link");
#endif
    // The walk lists top.txt, then s/dangling, then s/t/after.txt; the link's
    // target is gone, so its size cannot be read.
    const QString folder = path(QStringLiteral("walk"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/s/t")));
    writeFile(folder + QStringLiteral("/top.txt"), "top");
    writeFile(folder + QStringLiteral("/s/t/after.txt"), "after");
    // Creates a symbolic link whose target was never created, so the link exists but has no
    // readable size.
    QVERIFY(QFile::link(path(QStringLiteral("no such target")), folder + QStringLiteral("/s/dangling")));
    prepareList();
    m_driver->expect([&folder](QWidget* modal) { chooseInDialog(modal, folder); });
    m_window->get_folder(true);

    QCOMPARE(paths(), QStringList({QStringLiteral("/old/one"), QStringLiteral("/old/two"),
                                   folder + QStringLiteral("/top.txt"), folder + QStringLiteral("/s/dangling")}));
    // top.txt holds 3 bytes, and 3 / 1024 is shown as "0.0KB".
    QCOMPARE(sizes(), QStringList({QStringLiteral("1.0KB"), QStringLiteral("2.0KB"), QStringLiteral("0.0KB"),
                                   QStringLiteral("<none>")}));
    QCOMPARE(m_window->tw_filelist->columnWidth(0), m_markerWidth);
    QCOMPARE(m_window->groupBox->title(), kMarker);
}

void FileCommandsTest::dialogsLeaveNoTrace_data()
{
    QTest::addColumn<DialogCommand>("command");
    QTest::addColumn<int>("rows");          // the command adds
    QTest::addColumn<QByteArray>("before"); // Qt's settings file; empty: none
    QTest::addColumn<bool>("meanwhile");    // another program writes while our dialog is open

    // Adding the fixture folder without sub-folders lists its two files, hence 2; adding a.txt
    // gives 1; cancelling gives 0.
    const QVector<std::tuple<const char*, DialogCommand, int>> commands = {
        {"add files", DialogCommand::AddFiles, 1},
        {"cancel adding files", DialogCommand::Cancel, 0},
        {"add a folder", DialogCommand::AddFolder, 2},
    };
    // Each command gets four rows: with or without other programs' settings before, times with or
    // without a write by another program while the dialog is open. That makes 12 rows in all.
    for (const auto& [name, command, rows] : commands) {
        QTest::addRow("%s, no settings before", name) << command << rows << QByteArray() << false;
        QTest::addRow("%s, other programs' settings", name) << command << rows << kOtherPrograms << false;
        QTest::addRow("%s, no settings before, another program writes", name)
            << command << rows << QByteArray() << true;
        QTest::addRow("%s, other programs' settings, another program writes", name)
            << command << rows << kOtherPrograms << true;
    }
}

void FileCommandsTest::dialogsLeaveNoTrace()
{
    QFETCH(DialogCommand, command);
    QFETCH(int, rows);
    QFETCH(QByteArray, before);
    QFETCH(bool, meanwhile);

#ifdef Q_OS_WIN
    // There Qt's dialogs write to the registry, which the test shares with
    // the user's other Qt programs: their values stay, and ours are compared
    // with what was there before. The user's own dialog settings are put
    // back at the end.
    QSettings registry(QSettings::UserScope, QStringLiteral("QtProject"));
    const QString dialogGroup = QStringLiteral("FileDialog");
    const QString other = QStringLiteral("zkep test, other program");
    const QString third = QStringLiteral("zkep test, third program");
    // The user's FileDialog values are saved before the group is removed, so the test starts from
    // a known state and restore can put them back.
    registry.beginGroup(dialogGroup);
    const QMap<QString, QVariant> users = settingsIn(registry);
    registry.endGroup();
    registry.remove(dialogGroup);
    // Here the other programs' settings are two registry values standing in for kOtherPrograms'
    // INI text.
    if (!before.isEmpty()) {
        registry.setValue(other + QStringLiteral("/recent"), QStringLiteral("C:/srv/other/file"));
        registry.setValue(dialogGroup + QStringLiteral("/lastVisited"), QStringLiteral("file:///C:/srv/other"));
    }
    registry.sync();
    // The guard runs on any return, including the early return of a failed QCOMPARE, so the user's
    // values come back even after a failure.
    const auto restore = qScopeGuard([&] {
        registry.remove(other);
        registry.remove(third);
        registry.remove(dialogGroup);
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            registry.setValue(dialogGroup + QLatin1Char('/') + it.key(), it.value());
        }
        registry.sync();
    });
    // What the registry must still hold after the command: everything present once the setup is
    // done.
    QMap<QString, QVariant> expected = settingsIn(registry);
    QStringList groups = registry.childGroups();
    // Writes through the same QSettings object and takes the expectation afresh, so values written
    // meanwhile must survive the command.
    const auto writeMeanwhile = [&] {
        registry.setValue(dialogGroup + QStringLiteral("/lastVisited"), QStringLiteral("file:///C:/srv/third"));
        registry.setValue(dialogGroup + QStringLiteral("/viewMode"), QStringLiteral("Detail"));
        registry.setValue(third + QStringLiteral("/opened"), QStringLiteral("C:/srv/third/file"));
        registry.sync();
        expected = settingsIn(registry);
        groups = registry.childGroups();
    };
#else
    // Where Qt's dialogs keep what they remember.
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    // Skips unless the settings file lies under the temporary home from main, so removing it below
    // never touches a real user file.
    if (settingsHome.isEmpty() || !file.startsWith(settingsHome + QLatin1Char('/'))) {
        QSKIP("Qt keeps its settings outside a home of the test's own here");
    }
    QFile::remove(file);
    if (!before.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(writeFile(file, before));
    }
    // With no file before, the expectation is an empty map.
    QMap<QString, QVariant> expected = settingsIn(file);
    // Written as another process would: past this process's copy of the
    // file's settings. What it holds is read from a copy elsewhere.
    const QTemporaryDir elsewhere;
    // Writes the file directly, as another process would, instead of going through QSettings. The
    // expectation is read from a copy elsewhere, so it does not come from this process's view of
    // the settings file.
    const auto writeMeanwhile = [&] {
        const QString copy = elsewhere.filePath(QStringLiteral("meanwhile.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(writeFile(file, kWrittenMeanwhile));
        QVERIFY(writeFile(copy, kWrittenMeanwhile));
        expected = settingsIn(copy);
    };
#endif

    // Runs while the dialog is open, so the meanwhile write happens before the dialog is answered
    // and before anything the command writes afterwards.
    m_driver->expect([&](QWidget* modal) {
        if (meanwhile) {
            writeMeanwhile();
        }
        if (command == DialogCommand::Cancel) {
            qobject_cast<QDialog*>(modal)->reject();
        } else if (command == DialogCommand::AddFiles) {
            chooseInDialog(modal, m_dir->path(), {QStringLiteral("a.txt")});
        } else {
            chooseInDialog(modal, m_dir->path());
        }
    });
    if (command == DialogCommand::AddFolder) {
        m_window->get_folder(false);
    } else {
        m_window->get_file();
    }
    // Checks the command really ran, so an empty settings file cannot pass just because nothing
    // happened.
    QCOMPARE(m_window->tw_filelist->rowCount(), rows);

    // The folder the user went to is nowhere; what other programs had, and
    // wrote while the dialog was open, is kept.
#ifdef Q_OS_WIN
    registry.sync();
    QCOMPARE(settingsIn(registry), expected);
    QCOMPARE(registry.childGroups(), groups);
#else
    // With nothing before and nothing written meanwhile, the file must not exist at all; on
    // failure the message shows its contents.
    if (before.isEmpty() && !meanwhile) {
        QVERIFY2(!QFileInfo::exists(file), readFile(file).constData());
    } else {
        // The fixture folder's path is the folder the user went to; it must not appear in the
        // file's bytes in any group.
        QVERIFY2(!readFile(file).contains(QFile::encodeName(m_dir->path())), readFile(file).constData());
        QCOMPARE(settingsIn(file), expected);
    }
#endif
}

void FileCommandsTest::delSelectFileNothingSelected()
{
    // prepareList selects no row. The error box leaves both rows, yet the marker title is replaced
    // by countTitle(2), so the count is refreshed anyway.
    prepareList();
    BoxSeen box;
    m_driver->expect(answerBox(&box, QMessageBox::Ok));
    m_window->del_selectFile();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("错误"));
    QCOMPARE(box.text, QStringLiteral("大哥，文件都没有选，我咋知道应该删哪个？"));
    QCOMPARE(m_window->tw_filelist->rowCount(), 2);
    QCOMPARE(m_window->groupBox->title(), countTitle(2));
}

void FileCommandsTest::delSelectFile_data()
{
    // Rows are 0-based while the row names are 1-based, so selecting {1, 3} removes "2" and "4".
    QTest::addColumn<QVector<int>>("selected"); // rows, 0-based
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("rows 2 and 4, yes") << QVector<int>{1, 3} << true
                                       << QStringList({QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("5")});
    QTest::newRow("rows 2 and 4, no") << QVector<int>{1, 3} << false
                                      << QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                                      QStringLiteral("4"), QStringLiteral("5")});
    // Selecting 4 before 0 shows that the order of selection does not change which rows are
    // removed.
    QTest::newRow("first and last, yes") << QVector<int>{4, 0} << true
                                         << QStringList(
                                                {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
    QTest::newRow("all, yes") << QVector<int>{0, 1, 2, 3, 4} << true << QStringList();
}

void FileCommandsTest::delSelectFile()
{
    QFETCH(QVector<int>, selected);
    QFETCH(bool, yes);
    QFETCH(QStringList, remaining);

    QTableWidget* table = m_window->tw_filelist;
    for (int i = 1; i <= 5; ++i) {
        addRow(table, QString::number(i), QStringLiteral("size"));
    }
    for (const int row : selected) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Each selected row contributes one item per column, two in all, which confirms every row was
    // selected.
    QCOMPARE(table->selectedItems().size(), 2 * selected.size());
    BoxSeen box;
    m_driver->expect(answerBox(&box, yes ? QMessageBox::Yes : QMessageBox::No));
    m_window->del_selectFile();
    QCOMPARE(box.title, QStringLiteral("警告"));
    QCOMPARE(box.text, QStringLiteral("确定要从文件列表里删除选定的文件吗？"));
    // The box's default button is No, so pressing Enter keeps the list.
    QVERIFY(box.defaultIsNo);
    QCOMPARE(paths(), remaining);
    QCOMPARE(m_window->groupBox->title(), countTitle(remaining.size()));
}

void FileCommandsTest::delListFileEmpty()
{
    // The fixture's table has no rows, and the error box still sets the title to countTitle(0).
    BoxSeen box;
    m_driver->expect(answerBox(&box, QMessageBox::Ok));
    m_window->del_listFile();
    QCOMPARE(box.title, QStringLiteral("错误"));
    QCOMPARE(box.text, QStringLiteral("大哥，文件都没有，你让我删哪个？"));
    QCOMPARE(m_window->groupBox->title(), countTitle(0));
}

void FileCommandsTest::delListFile_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("remaining");
    QTest::newRow("yes") << true << 0;
    QTest::newRow("no") << false << 2;
}

void FileCommandsTest::delListFile()
{
    QFETCH(bool, yes);
    QFETCH(int, remaining);
    prepareList();
    BoxSeen box;
    // Answering Yes empties the list; answering No keeps prepareList's two rows. Either way the
    // title shows the remaining count.
    m_driver->expect(answerBox(&box, yes ? QMessageBox::Yes : QMessageBox::No));
    m_window->del_listFile();
    QCOMPARE(box.title, QStringLiteral("警告"));
    QCOMPARE(box.text, QStringLiteral("确定要清空文件列表中的所有文件吗？"));
    QVERIFY(box.defaultIsNo);
    QCOMPARE(m_window->tw_filelist->rowCount(), remaining);
    QCOMPARE(m_window->groupBox->title(), countTitle(remaining));
}

void FileCommandsTest::dropFilesAndFolder()
{
    prepareList();
    QVERIFY(QDir().mkpath(path(QStringLiteral("folder"))));
    writeFile(path(QStringLiteral("folder/inside.txt")), "x");
    QMimeData mime;
    // Only the existing local files are listed, in the order of the URLs. The folder, the missing
    // file and the https URL are skipped without an error.
    mime.setUrls(
        {QUrl::fromLocalFile(path(QStringLiteral("空 文件.txt"))), QUrl::fromLocalFile(path(QStringLiteral("folder"))),
         QUrl::fromLocalFile(path(QStringLiteral("missing.txt"))), QUrl(QStringLiteral("https://example.org/a.txt")),
         QUrl::fromLocalFile(path(QStringLiteral("a.txt")))});

    const DropSeen seen = dragAndDrop(m_window.get(), mime);
    QVERIFY(seen.entryAccepted);
    QCOMPARE(seen.entryAction, Qt::CopyAction);
    QVERIFY(seen.dropAccepted);

    QCOMPARE(paths(), QStringList({QStringLiteral("/old/one"), QStringLiteral("/old/two"),
                                   path(QStringLiteral("空 文件.txt")), path(QStringLiteral("a.txt"))}));
    // The first two sizes are prepareList's; only the two dropped files are checked.
    QCOMPARE(sizes().mid(2), QStringList({QStringLiteral("0.0KB"), QStringLiteral("1.5KB")}));
    QVERIFY(columnsFitted());
    QCOMPARE(m_window->groupBox->title(), countTitle(4));
}

void FileCommandsTest::dropOnlyFolder()
{
    // The drop is still accepted when it adds nothing. The columns are refitted and the count is
    // refreshed.
    prepareList();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(m_dir->path())});
    const DropSeen seen = dragAndDrop(m_window.get(), mime);
    QVERIFY(seen.entryAccepted);
    QVERIFY(seen.dropAccepted);
    QCOMPARE(m_window->tw_filelist->rowCount(), 2);
    QVERIFY(columnsFitted());
    QCOMPARE(m_window->groupBox->title(), countTitle(2));
}

void FileCommandsTest::dragTextOnly()
{
    prepareList();
    QMimeData mime;
    // Text that spells a path, with no URLs, must be refused on entry.
    mime.setText(path(QStringLiteral("a.txt")));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QVERIFY(!enter.isAccepted());

    // Qt would not deliver the drop after a refused entry; the handler
    // itself ignores it too.
    QDropEvent direct(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The call works because DropTarget exposes the protected handler.
    m_window->dropEvent(&direct);
    QVERIFY(!direct.isAccepted());
    QCOMPARE(m_window->tw_filelist->rowCount(), 2);
    QCOMPARE(m_window->tw_filelist->columnWidth(0), m_markerWidth);
    QCOMPARE(m_window->groupBox->title(), kMarker);
}

int main(int argc, char* argv[])
{
    // Before anything asks Qt where its settings go: the answer is kept.
    const QTemporaryDir home;
    // Kept so dialogsLeaveNoTrace can check that Qt's settings file lies under this folder.
    settingsHome = home.path();
    // Both variables must be set before QTEST_MAIN_IMPL creates the application, because the
    // settings location is worked out once and then kept. The temporary folder lives until main
    // returns, after all the tests have run.
    qputenv("HOME", QFile::encodeName(settingsHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome + QStringLiteral("/.config")));
    QTEST_MAIN_IMPL(FileCommandsTest)
}
#include "tst_filecommands.moc"
