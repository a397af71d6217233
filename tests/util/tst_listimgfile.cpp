/*
 * Checks list_img_file, which returns the paths of the regular files in a folder: only the
 * folder's own files when the flag is false, or also those in every sub-folder when it is true.
 * Each case builds a tree under a QTemporaryDir with makeTree, lists it, and compares the result
 * with expectedPaths. Both lists are sorted first, because the file system fixes the order; only
 * walkIsDepthFirst compares order. A flat listing of a bad path must throw a QovError whose
 * message is the system's error text, a colon and a blank, then the path. A walk of the same path
 * returns an empty list. Cases that need links, permission changes or a child process skip where
 * these cannot be had.
 */
#include "child.h"
#include "fileio.h"
#include "filetest.h"
#include "qoverror.h"
#include "qovfunction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

namespace {

// Entries relative to `root`; a name ending in "/" is a folder, any other a
// small file (its folders made as needed).
bool makeTree(const QString& root, const QStringList& entries)
{
    // Entries are made in order, and the first failure returns false at once, so the caller's
    // QVERIFY stops the case before anything is listed.
    for (const QString& entry : entries) {
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path)) {
                return false;
            }
            continue;
        }
        // A file's parent folders are made first, so "b/c/y.txt" needs no "b/" or "b/c/" entry of
        // its own; mkpath also succeeds on folders that already exist.
        if (!QDir().mkpath(QFileInfo(path).path())) {
            return false;
        }
        QFile file(path);
        // Every file holds the 4 bytes "data", and a short write counts as failure; the QFile
        // closes when it leaves scope at the end of the iteration.
        if (!file.open(QIODevice::WriteOnly) || file.write("data") != 4) {
            return false;
        }
    }
    return true;
}

// What the listing should return for paths written relative to `root` with
// "/": the root text, the platform's separator, the rest with that separator.
QStringList expectedPaths(const QString& root, const QStringList& relative)
{
    QStringList paths;
    // The loop variable is a copy, so replace() rewrites only the copy and the caller's list stays
    // as written.
    for (QString path : relative) {
        // Only the relative part gets the platform's separator. On Windows, root "R" and
        // "b/c/y.txt" give "R\b\c\y.txt"; elsewhere the separator is "/" and the text is
        // unchanged.
        paths.append(root + QDir::separator() + path.replace(QLatin1Char('/'), QDir::separator()));
    }
    return paths;
}

QStringList sorted(QStringList list)
{
    // Taking the list by value lets a caller sort a const result; listing order comes from the
    // file system, so sets are compared sorted.
    list.sort();
    return list;
}

bool makeLink(const QString& target, const QString& link)
{
    std::error_code code;
    // A folder target gets a directory link and anything else a file link; a target that does not
    // exist, as for a dangling link, is not a folder.
    if (QFileInfo(target).isDir()) {
        std::filesystem::create_directory_symlink(toFsPath(target), toFsPath(link), code);
    } else {
        std::filesystem::create_symlink(toFsPath(target), toFsPath(link), code);
    }
    // Errors go into code instead of being thrown, so a caller can turn a false result into a
    // skip.
    return !code;
}

} // namespace

class TestListImgFile : public QObject
{
    Q_OBJECT

private slots:
    void listsFiles_data();
    void listsFiles();
    void walkIsDepthFirst();
    void joinsWithSeparator_data();
    void joinsWithSeparator();
    void notAFolder_data();
    void notAFolder();
    void symlinks_data();
    void symlinks();
    void unreadableFolder();
    void folderThatCannotBeEntered();
    void longPaths_data();
    void longPaths();
};

void TestListImgFile::listsFiles_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("withSubFolders");
    QTest::addColumn<QStringList>("expected");

    // The root holds only folders, so a flat listing finds nothing; "a/" stays empty and adds
    // nothing to a walk either.
    const QStringList onlyFolders{"a/", "b/x.txt", "b/c/y.txt"};
    // Mixes dot names, an odd extension and no extension, plus a dot-named folder, to show that no
    // name is filtered in either mode.
    const QStringList everyKind{"photo.jpg", ".hidden", "secret.zkep", "noext", "sub/inner.txt", ".hid/h.txt"};
    const QStringList chinese{"我的 图片.jpg", "子 目录/第二 张.png"};

    QTest::newRow("empty, flat") << QStringList() << false << QStringList();
    QTest::newRow("empty, walk") << QStringList() << true << QStringList();
    QTest::newRow("only sub-folders, flat") << onlyFolders << false << QStringList();
    // The walk reaches b's own file and, one level further down, b/c's file.
    QTest::newRow("only sub-folders, walk") << onlyFolders << true << QStringList{"b/x.txt", "b/c/y.txt"};
    QTest::newRow("hidden and every extension, flat")
        << everyKind << false << QStringList{"photo.jpg", ".hidden", "secret.zkep", "noext"};
    QTest::newRow("hidden and every extension, walk")
        << everyKind << true
        << QStringList{"photo.jpg", ".hidden", "secret.zkep", "noext", "sub/inner.txt", ".hid/h.txt"};
    QTest::newRow("Chinese names with blanks, flat") << chinese << false << QStringList{"我的 图片.jpg"};
    // Every entry here is a file, so the tree itself is the expected list.
    QTest::newRow("Chinese names with blanks, walk") << chinese << true << chinese;
#ifndef Q_OS_WIN
    // A sub-folder whose name ends in a backslash is walked like any other.
    QTest::newRow("sub-folder name ending in a backslash, walk")
        << QStringList{"top.txt", "bs\\/x.txt", "bs\\/deep/y.txt"} << true
        << QStringList{"top.txt", "bs\\/x.txt", "bs\\/deep/y.txt"};
#endif
}

void TestListImgFile::listsFiles()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, withSubFolders);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For an empty tree the temporary folder is listed as is.
    QVERIFY(makeTree(dir.path(), tree));

    const QStringList listed = list_img_file(dir.path(), withSubFolders);
    QCOMPARE(sorted(listed), sorted(expectedPaths(dir.path(), expected)));
    // Each returned path must also name an existing regular file when read back, which shows that
    // folder and name were joined into a usable path.
    for (const QString& path : listed) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    }
}

void TestListImgFile::walkIsDepthFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // r.txt sits in the root, a has a file and a sub-folder, and b has one file, so depth-first
    // and breadth-first orders differ.
    QVERIFY(makeTree(dir.path(), {"r.txt", "a/a1.txt", "a/deep/d.txt", "b/b1.txt"}));

    // The order of a and b is the file system's; within each the walk must
    // finish a sub-folder before the next, and a folder's own files come first.
    const QStringList listed = list_img_file(dir.path(), true);
    const QStringList aFirst = expectedPaths(dir.path(), {"r.txt", "a/a1.txt", "a/deep/d.txt", "b/b1.txt"});
    const QStringList bFirst = expectedPaths(dir.path(), {"r.txt", "b/b1.txt", "a/a1.txt", "a/deep/d.txt"});
    // The lists are compared unsorted. A breadth-first walk would give r.txt, a/a1.txt, b/b1.txt,
    // a/deep/d.txt, which matches neither accepted order.
    QVERIFY2(listed == aFirst || listed == bFirst, qPrintable(listed.join(QLatin1Char('\n'))));
}

void TestListImgFile::joinsWithSeparator_data()
{
    QTest::addColumn<QString>("name");   // the listed folder below the temporary one, empty: that one
    QTest::addColumn<QString>("suffix"); // appended to the folder's path text
    QTest::addColumn<bool>("withSubFolders");
    // Tells whether the listing must add a separator between the given folder text and the first
    // name below it.
    QTest::addColumn<bool>("separatorAdded");

    // With no suffix the folder text ends in a name, so "R" lists as "R" + separator + "f.txt".
    QTest::newRow("no separator, flat") << QString() << QString() << false << true;
    QTest::newRow("no separator, walk") << QString() << QString() << true << true;
    // "R/" is kept, so a walk gives "R/f.txt" and, on Windows, "R/s\g.txt".
    QTest::newRow("trailing slash, flat") << QString() << "/" << false << false;
    QTest::newRow("trailing slash, walk") << QString() << "/" << true << false;
#ifdef Q_OS_WIN
    // On Windows a trailing backslash counts as a separator, just like "/".
    QTest::newRow("trailing backslash, flat") << QString() << "\\" << false << false;
    QTest::newRow("trailing backslash, walk") << QString() << "\\" << true << false;
#else
    // Here a backslash is part of the folder's name, not a separator.
    QTest::newRow("name ending in a backslash, flat") << "bs\\" << QString() << false << true;
    // The root becomes "<temp>/bs\" and its files list as "<temp>/bs\/f.txt".
    QTest::newRow("name ending in a backslash, walk") << "bs\\" << QString() << true << true;
    // The trailing "/" after the backslash is the separator, so none is added.
    QTest::newRow("name ending in a backslash, trailing slash, walk") << "bs\\"
                                                                      << "/" << true << false;
#endif
}

void TestListImgFile::joinsWithSeparator()
{
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QFETCH(bool, withSubFolders);
    QFETCH(bool, separatorAdded);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = name.isEmpty() ? dir.path() : dir.filePath(name);
    // When name is set, makeTree creates root itself through the mkpath for its files' parent
    // folder.
    QVERIFY(makeTree(root, {"f.txt", "s/g.txt"}));

    const QString folder = root + suffix;
    // A trailing separator is kept as given and gets no second one; below it
    // the platform's separator joins.
    const QString top = separatorAdded ? folder + QDir::separator() : folder;
    // The root's own file is expected in both modes; only a walk adds s's file, joined below s
    // with the platform's separator.
    QStringList expected{top + QStringLiteral("f.txt")};
    if (withSubFolders) {
        expected.append(top + QStringLiteral("s") + QDir::separator() + QStringLiteral("g.txt"));
    }
    const QStringList listed = list_img_file(folder, withSubFolders);
    QCOMPARE(sorted(listed), sorted(expected));
    for (const QString& path : listed) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    }
}

void TestListImgFile::notAFolder_data()
{
    QTest::addColumn<QString>("name");
    // The start of the message a flat listing must throw; the path as passed is appended to it.
    QTest::addColumn<QString>("flatError");

    // A non-ASCII name with a blank, never created.
    QTest::newRow("missing") << "不存在 的文件夹"
                             << "No such file or directory: ";
#ifndef Q_OS_WIN
    // The path names an existing file; this row exists only on builds other than Windows.
    QTest::newRow("a file") << "f.txt"
                            << "Not a directory: ";
#endif
}

void TestListImgFile::notAFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, flatError);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // f.txt exists in both rows; only the "a file" row lists it as if it were a folder.
    QVERIFY(makeTree(dir.path(), {"f.txt"}));
    const QString path = dir.filePath(name);

    try {
        list_img_file(path, false);
        QFAIL("listing did not fail");
    } catch (const QovError& error) {
        // The message must be the prefix followed by exactly the text passed in, not a resolved
        // form of it.
        QCOMPARE(error.message(), flatError + path);
    }
    // A walk of the same path neither throws nor finds anything.
    QCOMPARE(list_img_file(path, true), QStringList());
}

void TestListImgFile::symlinks_data()
{
    QTest::addColumn<bool>("withSubFolders");
    QTest::addColumn<QStringList>("expected");

    // A link counts as what it points to: a linked file is a file, a linked
    // folder is neither listed nor walked, a dangling link is no regular file
    // but no folder either.
    QTest::newRow("flat") << false << QStringList{"f.txt", "file link"};
    // Neither row lists "folder link" or anything reached through it, so outside's in.txt shows
    // only as "file link" and deeper/more.txt never shows; only the walk adds "dangling".
    QTest::newRow("walk") << true << QStringList{"f.txt", "file link", "dangling"};
}

void TestListImgFile::symlinks()
{
    QFETCH(bool, withSubFolders);
    QFETCH(QStringList, expected);

    // The link targets sit in a separate temporary folder, so anything found through a link would
    // appear under a name that is not in dir's own tree.
    QTemporaryDir outside;
    QTemporaryDir dir;
    QVERIFY(outside.isValid() && dir.isValid());
    QVERIFY(makeTree(outside.path(), {"in.txt", "deeper/more.txt"}));
    QVERIFY(makeTree(dir.path(), {"f.txt"}));
    // The first link decides whether links can be made at all; after it succeeds, the other two
    // links must succeed too.
    if (!makeLink(outside.filePath(QStringLiteral("in.txt")), dir.filePath(QStringLiteral("file link")))) {
        QSKIP("symbolic links cannot be made here");
    }
    QVERIFY(makeLink(outside.path(), dir.filePath(QStringLiteral("folder link"))));
    // "gone" is never created, so this link dangles.
    QVERIFY(makeLink(outside.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling"))));

    QCOMPARE(sorted(list_img_file(dir.path(), withSubFolders)), sorted(expectedPaths(dir.path(), expected)));
}

void TestListImgFile::unreadableFolder()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows only an access list can forbid listing a folder, and wine enforces none");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeTree(dir.path(), {"f.txt", "open/o.txt", "locked/x.txt", "locked/below/y.txt"}));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    // The original permissions are kept so they can be put back.
    const QFileDevice::Permissions before = QFile::permissions(locked);
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // The guard is declared after dir, so it runs first on leaving, even on QSKIP or a failed
    // check, and the permissions are back before QTemporaryDir removes the tree.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(locked, before); });

    std::error_code code;
    // If the folder can still be opened, permissions are not enforced here and the case cannot
    // show anything.
    std::filesystem::directory_iterator probe(toFsPath(locked), code);
    if (!code) {
        QSKIP("the folder stays readable (running as root?)");
    }

    // The walk passes over the locked folder without failing; neither locked/x.txt nor
    // locked/below/y.txt is listed.
    QCOMPARE(sorted(list_img_file(dir.path(), true)), sorted(expectedPaths(dir.path(), {"f.txt", "open/o.txt"})));
    try {
        // Listing the locked folder itself, flat, must throw instead.
        list_img_file(locked, false);
        QFAIL("an unreadable folder was listed");
    } catch (const QovError& error) {
        QCOMPARE(error.message(), QStringLiteral("Permission denied: ") + locked);
    }
}

void TestListImgFile::folderThatCannotBeEntered()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows only an access list can forbid entering a folder, and wine enforces none");
#else
    // Mode 0444: the names can be read, but not one of the entries can be
    // examined, so none of them counts as a regular file. An open folder
    // beside it shows the listing itself still works.
    ChildOptions options;
    // The fixture runs in a child started by runInChild with unprivileged set; the bytes the
    // lambda returns come back as run.reply.
    options.unprivileged = true;
    const ChildRun run = runInChild(options, [] {
        QTemporaryDir dir;
        // On failure the lambda returns a fixed text, which then fails the final QCOMPARE and
        // shows in its output.
        if (!dir.isValid() || !makeTree(dir.path(), {"open/o.txt", "locked/x.txt", "locked/y.txt", "locked/sub/"})) {
            return QByteArray("no fixture");
        }
        const QString locked = dir.filePath(QStringLiteral("locked"));
        const QFileDevice::Permissions before = QFile::permissions(locked);
        // Read only, with no execute bit: the folder's names can be listed, but it cannot be
        // entered.
        if (!QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
            return QByteArray("no fixture");
        }
        const auto restore = qScopeGuard([&] { QFile::setPermissions(locked, before); });
        // x.txt, y.txt and sub must still be listable by name, or the fixture does not show the
        // intended case.
        if (QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() != 3) {
            return QByteArray("names not readable");
        }
        QByteArray reply;
        // Both folders are listed flat, and each result or error becomes one line.
        for (const QString& name : {QStringLiteral("open"), QStringLiteral("locked")}) {
            const QString folder = dir.filePath(name);
            try {
                const QStringList listed = list_img_file(folder, false);
                reply += name.toUtf8() + ':';
                for (const QString& path : listed) {
                    // Cutting off the folder's text leaves the separator and the name, so "open"
                    // gives " /o.txt".
                    reply += ' ' + path.mid(folder.size()).toUtf8();
                }
            } catch (const QovError& error) {
                // An error would show after the name, so the expected reply also proves that the
                // locked folder threw nothing.
                reply += name.toUtf8() + ": " + error.message().toUtf8();
            }
            reply += '\n';
        }
        return reply;
    });
    QVERIFY(run.finished);
    // The open folder lists its file, and the locked one lists nothing without throwing.
    QCOMPARE(run.reply, QByteArray("open: /o.txt\nlocked:\n"));
#endif
}

void TestListImgFile::longPaths_data()
{
    // The length of the listed folder's path text, counted by makeFolderOfLength.
    QTest::addColumn<int>("length"); // of the listed folder's path
    QTest::addColumn<bool>("withSubFolders");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    // Past 259 characters Windows' old calls fail: the files of the shortest
    // folders here pass that, and the sub-folders of every folder here do.
    const QStringList tree{"f.txt", "s/g.txt", "s/t/h.txt"};
    // 258 and 259 stay below the limit and 260 and 300 pass it, so both sides of the limit are
    // covered.
    for (const int length : {258, 259, 260, 300}) {
        // A flat listing expects only the folder's own file.
        QTest::addRow("%d characters, flat", length) << length << false << tree << QStringList{"f.txt"};
        QTest::addRow("%d characters, walk", length) << length << true << tree << tree;
    }
    // A short folder whose sub-folders are long.
    const QString deep = QString(60, QLatin1Char('s')) + QLatin1Char('/') + QString(60, QLatin1Char('t'));
    const QStringList deepTree{"f.txt", deep + "/g.txt", deep + "/u/h.txt"};
    QTest::newRow("200 characters, sub-folders past 300, walk") << 200 << true << deepTree << deepTree;
}

void TestListImgFile::longPaths()
{
    QFETCH(int, length);
    QFETCH(bool, withSubFolders);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An empty result means the folder could not be made.
    const QString folder = makeFolderOfLength(dir.path(), length);
    QVERIFY(!folder.isEmpty());
    QVERIFY(makeTree(folder, tree));

    const QStringList listed = list_img_file(folder, withSubFolders);
    QCOMPARE(sorted(listed), sorted(expectedPaths(folder, expected)));
    // What the window asks of every listed file.
    for (const QString& path : listed) {
        // Every file holds 4 bytes from makeTree, and 4/1024 rounds to "0.0KB", so sizing must
        // also work at these lengths.
        QCOMPARE(qov_getFileSize(path)->text(), QStringLiteral("0.0KB"));
    }
}

QTEST_APPLESS_MAIN(TestListImgFile)
#include "tst_listimgfile.moc"
