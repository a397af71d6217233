// Encrypting and decrypting where other local users may change names before
// a row starts: folders shared with a team (group-writable) or with everyone
// (as /tmp), folders of another user on the way, second names (hard links),
// and file systems that ignore case. A row must neither write through a name
// of theirs onto a file of the user's, nor hand its output to them, nor
// replace its own input; and the ordinary uses of such folders must keep
// working. Root sets every name up before the writer runs, so no race is
// needed. The file layer's own cases are in tests/util/tst_fileio_unix.cpp.

#include "child.h"
#include "containertest.h"
#include "fusemount.h"
#include "sharedtree.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes of a container of `plain` whose stored extension is `extension`.
QByteArray containerBytes(const QString& extension, const QByteArray& plain)
{
    QTemporaryDir scratch;
    const QString input = scratch.filePath(QStringLiteral("plain") + extension);
    const QString output = scratch.filePath(QStringLiteral("container"));
    if (!scratch.isValid() || !writeFile(input, plain)) {
        return QByteArray();
    }
    encrypt_file(kPassword, input, output);
    return readFile(output);
}

// The tree's own kind: "container|<name>|<mode>|<stored extension>|<plain text>".
bool makeContainer(const QString& path, const QStringList& fields)
{
    if (fields.at(0) != QLatin1String("container") || fields.size() != 5) {
        return false;
    }
    const QByteArray bytes = containerBytes(fields.at(3), fields.at(4).toUtf8());
    return !bytes.isEmpty() && writeFile(path, bytes);
}

// The entries whose lines differ between two pictures (filetree.h), or "nothing".
QString changedNames(const QByteArray& before, const QByteArray& after)
{
    const QRegularExpression line(QStringLiteral("^(.*) [0-7]+ (file|dir|link|other)"));
    const QStringList old = QString::fromUtf8(before).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList now = QString::fromUtf8(after).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList names;
    for (const QString& entry : old + now) {
        const QString name = line.match(entry).captured(1);
        if (old.contains(entry) != now.contains(entry) && !names.contains(name)) {
            names << name;
        }
    }
    return names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", "));
}

bool ownersIn(const QStringList& tree)
{
    for (const QString& entry : tree) {
        const int space = entry.indexOf(QLatin1Char(' '));
        if (space >= 0 && space < entry.indexOf(QLatin1Char('|'))) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestSharedFolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowFolderReplaced_data();
    void rowFolderReplaced() { runRow(); }
    void secondNames_data();
    void secondNames() { runRow(); }
    void othersFolderOnLinksWay_data();
    void othersFolderOnLinksWay() { runRow(); }
    void outputNamesInputUpToCase_data();
    void outputNamesInputUpToCase() { runRow(); }
    void ordinaryUses_data();
    void ordinaryUses() { runRow(); }

private:
    static void addColumns();
    void runRow();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FuseMount> m_mount;
};

void TestSharedFolders::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Other users must reach the tree.
    QVERIFY(::chmod(localName(m_dir->path()).constData(), 0755) == 0);
}

void TestSharedFolders::cleanup()
{
    m_mount.reset();
    relaxTree(m_dir->path());
    m_dir.reset();
}

void TestSharedFolders::addColumns()
{
    // The folder "fs" of the tree is a FUSE mount: "exfat" or "fat"; or none.
    QTest::addColumn<QString>("mount");
    // See makeSharedTree(), with "container|<name>|<mode>|<stored extension>|<plain text>".
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("writer"); // "nobody" (65534), "root", or "me": whoever runs the test
    QTest::addColumn<int>("umask");
    // Made in order by the writer: "encrypt <input> [<output>]", "decrypt
    // <input> [<output>]", "remove <name>"; names below the tree's root.
    QTest::addColumn<QStringList>("calls");
    // The failure of the call that failed ("@" the tree's root), after which
    // nothing may have changed; or "" when every call succeeds.
    QTest::addColumn<QString>("result");
    // What the calls made: "<name> <mode> <uid>:<gid> <content>", "<name> -
    // <content>" where the file system keeps neither, "*" any content. Every
    // other entry must be as it was.
    QTest::addColumn<QStringList>("outputs");
}

void TestSharedFolders::runRow()
{
    QFETCH(QString, mount);
    QFETCH(QStringList, tree);
    QFETCH(QString, writer);
    QFETCH(int, umask);
    QFETCH(QStringList, calls);
    QFETCH(QString, result);
    QFETCH(QStringList, outputs);
    const QString root = m_dir->path();
    if (!mount.isEmpty()) {
        m_mount = std::make_unique<FuseMount>();
        const QString why =
            m_mount->mount(mount == QLatin1String("exfat") ? FuseMount::Kind::ExFat : FuseMount::Kind::Fat,
                           root + QStringLiteral("/fs"));
        if (why.startsWith(QLatin1String("failed"))) {
            QFAIL(qPrintable(why));
        }
        if (!why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }
    if (::geteuid() != 0 && (writer != QLatin1String("me") || ownersIn(tree))) {
        QSKIP("only root can give names to other users and act as one of them");
    }
    QVERIFY(makeSharedTree(root, tree, makeContainer));
    const QByteArray before = picture(root);

    ChildOptions options;
    options.unprivileged = writer == QLatin1String("nobody");
    options.prepare = [umask] { ::umask(static_cast<mode_t>(umask)); };
    const ChildRun run = runInChild(options, [&] {
        for (const QString& call : calls) {
            const QStringList a = call.split(QLatin1Char(' '));
            const QString input = root + QLatin1Char('/') + a.value(1);
            const QString output = a.size() > 2 ? root + QLatin1Char('/') + a.at(2) : QString();
            QString failure = failureOf([&] {
                if (a.at(0) == QLatin1String("encrypt")) {
                    encrypt_file(kPassword, input, output);
                } else if (a.at(0) == QLatin1String("decrypt")) {
                    decrypt_file(kPassword, input, output);
                } else if (!QFile::remove(input)) {
                    throw QovError(QStringLiteral("cannot remove ") + input);
                }
            });
            if (!failure.isEmpty()) {
                return failure.replace(root, QStringLiteral("@")).toUtf8();
            }
        }
        return QByteArray();
    });
    QVERIFY(run.finished);
    const QString reply = QString::fromUtf8(run.reply);
    const QByteArray after = picture(root);
    QVERIFY2(reply == result, qPrintable(QStringLiteral("\"%1\" where \"%2\" was expected; changed: %3")
                                             .arg(reply, result, changedNames(before, after))));
    if (!result.isEmpty()) {
        QCOMPARE(changedNames(before, after), QStringLiteral("nothing")); // refused before any work
        return;
    }
    QStringList made;
    for (const QString& expected : outputs) {
        QStringList f = expected.split(QLatin1Char(' '));
        const QString name = f.takeFirst();
        made << name;
        const QByteArray path = localName(root + QLatin1Char('/') + name);
        struct stat st;
        QVERIFY2(::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode), qPrintable(name + " is no file"));
        const QString mode = f.takeFirst();
        if (mode != QLatin1String("-")) {
            QCOMPARE(
                QStringLiteral("%1 %2 %3:%4").arg(name).arg(st.st_mode & 07777, 0, 8).arg(st.st_uid).arg(st.st_gid),
                QStringLiteral("%1 %2 %3").arg(name, mode, f.takeFirst()));
        }
        const QString content = f.join(QLatin1Char(' '));
        if (content != QLatin1String("*")) {
            QCOMPARE(QString::fromUtf8(readFile(QFile::decodeName(path))), content);
        }
    }
    // Nothing else changed: no leftover, and a second name of a replaced
    // file keeps the old content.
    QCOMPARE(withoutEntries(after, made), withoutEntries(before, made));
}

void TestSharedFolders::rowFolderReplaced_data()
{
    addColumns();
    // The user's folder d in the shared folder S holds a container. Another
    // user (65533) has renamed d away and put at its name a folder of his,
    // or a link to one, in which his link f.zkep leads to the moved
    // container and his link f.txt, where its plain text goes, to a private
    // file of the user's.
    const QStringList setUp{"dir|S|0777",
                            "65534 dir|S/d|0755",
                            "65534 container|S/d/f.zkep|0644|.txt|plain text",
                            "65534 dir|home|0700",
                            "65534 file|home/secret|0600|secret",
                            "move|S/d|S/d.old"};
    const QStringList hisLinks{"65533 link|his/f.zkep|@/S/d.old/f.zkep", "65533 link|his/f.txt|@/home/secret"};
    const QString refused = QStringLiteral("Permission denied: @/S/d/f.zkep");
    // clang-format off
    QTest::newRow("a link of his to a folder of his")
        << "" << setUp + QStringList{"65533 dir|his|0755"} + hisLinks + QStringList{"65533 link|S/d|@/his"}
        << "nobody" << 022 << QStringList{"decrypt S/d/f.zkep"} << refused << QStringList();
    QTest::newRow("a folder of his")
        << "" << setUp + QStringList{"65533 dir|his|0755"} + hisLinks + QStringList{"move|his|S/d"}
        << "nobody" << 022 << QStringList{"decrypt S/d/f.zkep"} << refused << QStringList();
    // clang-format on
}

void TestSharedFolders::secondNames_data()
{
    addColumns();
    // Another user has given a file of the user's (V, in the user's home) a
    // second name where the user's output goes, in a folder that everyone
    // may write (S), to have the output keep V's mode. Root makes the names
    // whatever fs.protected_hardlinks says. The output must be a new file
    // with the umask's mode, and V keep its content.
    const QStringList container{"65534 container|S/r.zkep|0644|.txt|plain text"};
    const QStringList plain{"65534 file|S/r.txt|0644|plain text"};
    const QStringList open{"65534 dir|home|0700", "65534 file|home/V|0666|the user's V"};
    const QStringList team{"65534 dir|home|0700", "65534:65533 file|home/V|0660|the user's V"};
    const QStringList atPlain{"hardlink|S/r.txt|home/V"};
    const QStringList atContainer{"hardlink|S/r.zkep|home/V"};
    const QStringList decrypt{"decrypt S/r.zkep"};
    const QStringList encrypt{"encrypt S/r.txt"};
    const QString everyone = QStringLiteral("dir|S|0777");
    const QString sticky = QStringLiteral("dir|S|1777");
    // clang-format off
    QTest::newRow("folder everyone may write: a file everyone may write, decrypt")
        << "" << QStringList{everyone} + open + container + atPlain
        << "nobody" << 077 << decrypt << "" << QStringList{"S/r.txt 600 65534:65534 plain text"};
    QTest::newRow("sticky folder: a file everyone may write, encrypt")
        << "" << QStringList{sticky} + open + plain + atContainer
        << "nobody" << 077 << encrypt << "" << QStringList{"S/r.zkep 600 65534:65534 *"};
    QTest::newRow("folder everyone may write: a file of a team's group, encrypt")
        << "" << QStringList{everyone} + team + plain + atContainer
        << "nobody" << 077 << encrypt << "" << QStringList{"S/r.zkep 600 65534:65534 *"};
    QTest::newRow("sticky folder: a file of a team's group, decrypt")
        << "" << QStringList{sticky} + team + container + atPlain
        << "nobody" << 077 << decrypt << "" << QStringList{"S/r.txt 600 65534:65534 plain text"};
    // A second name of the user's own link to a private file: following it
    // would write the plain text there.
    QTest::newRow("folder everyone may write: the user's link to a private file")
        << "" << QStringList{everyone, "65534 dir|home|0700", "65534 file|home/secret|0600|secret",
                             "65534 link|home/lnk|@/home/secret", "65534 container|S/r.zkep|0644|.txt|plain text",
                             "hardlink|S/r.txt|home/lnk"}
        << "nobody" << 077 << decrypt << "Permission denied: @/S/r.txt" << QStringList();
    // Root's own file, kept in a folder of root's alone: its mode must not
    // pass to what root writes where everyone may look.
    QTest::newRow("folder everyone may write: root's file, root writes")
        << "" << QStringList{everyone, "dir|R|0700", "file|R/F|0644|root's F",
                             "container|S/r.zkep|0644|.txt|plain text", "hardlink|S/r.txt|R/F"}
        << "root" << 077 << decrypt << "" << QStringList{"S/r.txt 600 0:0 plain text"};
    // clang-format on
}

void TestSharedFolders::othersFolderOnLinksWay_data()
{
    addColumns();
    // The user's own link in the user's home leads through a shared folder
    // into a folder of another user's, where his link leads to a private
    // file of the user's.
    const QStringList home{"65534 dir|home|0700", "65534 file|home/private|0600|private"};
    // clang-format off
    // A team folder (2770, 65533's, the user's group): a colleague renamed
    // `shared` away and made his own in its place.
    QTest::newRow("a colleague's folder in a team folder")
        << "" << home + QStringList{"65534 container|home/sec.zkep|0600|.txt|plain text",
                                    "65534 link|home/sec.txt|@/team/shared/sec.txt",
                                    "65533:65534 dir|team|2770", "65533:65534 dir|team/shared|2770",
                                    "65533:65534 file|team/shared/sec.txt|0660|team's", "move|team/shared|team/old",
                                    "65532 dir|team/shared|0755", "65532 link|team/shared/sec.txt|@/home/private"}
        << "nobody" << 022 << QStringList{"decrypt home/sec.zkep"} << "Permission denied: @/home/sec.txt"
        << QStringList();
    // A link that leads nowhere yet, into a folder everyone may write (1777,
    // root's), where another user then made the folder it names.
    QTest::newRow("another user's folder in a sticky folder")
        << "" << home + QStringList{"65534 container|home/x.zkep|0600|.txt|plain text",
                                    "65534 link|home/x.txt|@/T/vdir/x.txt", "dir|T|1777",
                                    "65533 dir|T/vdir|0755", "65533 link|T/vdir/x.txt|@/home/private"}
        << "nobody" << 022 << QStringList{"decrypt home/x.zkep"} << "Permission denied: @/home/x.txt"
        << QStringList();
    // clang-format on
}

void TestSharedFolders::outputNamesInputUpToCase_data()
{
    addColumns();
    // Where case is ignored, X.zkep is X.ZKEP: the output would replace its
    // own input, and lose it. In the input's folder a name that differs from
    // the input's only in case counts as the input on every file system.
    const QStringList encryptUpper{"encrypt X.ZKEP"};
    const QStringList decryptUpper{"decrypt r.zkep"};
    // clang-format off
    QTest::newRow("encrypt X.ZKEP")
        << "" << QStringList{"file|X.ZKEP|0644|plain text"} << "me" << 022 << encryptUpper << MsgSameFile << QStringList();
    QTest::newRow("decrypt a container of .ZKEP")
        << "" << QStringList{"container|r.zkep|0644|.ZKEP|plain text"} << "me" << 022 << decryptUpper << MsgSameFile
        << QStringList();
    QTest::newRow("decrypt a container of .ZKEP beside that file")
        << "" << QStringList{"container|r.zkep|0644|.ZKEP|plain text", "file|r.ZKEP|0644|an older plain text"} << "me" << 022
        << decryptUpper << MsgSameFile << QStringList();
    QTest::newRow("encrypt to the input's name in capitals")
        << "" << QStringList{"file|a.txt|0644|plain text"} << "me" << 022 << QStringList{"encrypt a.txt A.TXT"}
        << MsgSameFile << QStringList();
    QTest::newRow("exFAT: encrypt X.ZKEP")
        << "exfat" << QStringList{"file|fs/X.ZKEP|-|plain text"} << "root" << 022 << QStringList{"encrypt fs/X.ZKEP"}
        << MsgSameFile << QStringList();
    QTest::newRow("exFAT: decrypt a container of .ZKEP")
        << "exfat" << QStringList{"container|fs/r.zkep|-|.ZKEP|plain text"} << "root" << 022
        << QStringList{"decrypt fs/r.zkep"} << MsgSameFile << QStringList();
    QTest::newRow("FAT: encrypt X.ZKEP")
        << "fat" << QStringList{"file|fs/X.ZKEP|-|plain text"} << "root" << 022 << QStringList{"encrypt fs/X.ZKEP"}
        << MsgSameFile << QStringList();
    QTest::newRow("FAT: decrypt a container of .ZKEP")
        << "fat" << QStringList{"container|fs/r.zkep|-|.ZKEP|plain text"} << "root" << 022
        << QStringList{"decrypt fs/r.zkep"} << MsgSameFile << QStringList();
    // clang-format on
}

void TestSharedFolders::ordinaryUses_data()
{
    addColumns();
    const QStringList sticky{"dir|T|1777"};
    const QStringList roundTrip{"encrypt fs/doc.txt", "remove fs/doc.txt", "decrypt fs/doc.zkep"};
    // clang-format off
    // A colleague's folder that everyone may write, in a sticky folder of
    // root's: nothing of his is on the way.
    QTest::newRow("the user's file in a colleague's open folder in a sticky folder")
        << "" << sticky + QStringList{"65533 dir|T/c|0777", "65534 file|T/c/doc.txt|0640|plain text"}
        << "nobody" << 022 << QStringList{"encrypt T/c/doc.txt", "remove T/c/doc.txt", "decrypt T/c/doc.zkep"}
        << "" << QStringList{"T/c/doc.zkep 644 65534:65534 *", "T/c/doc.txt 644 65534:65534 plain text"};
    // A colleague's file in a team folder is replaced as a new file.
    QTest::newRow("a colleague's file in a team folder")
        << "" << QStringList{"65533:65534 dir|G|2770", "65534 container|G/r.zkep|0644|.txt|plain text",
                             "65532:65534 file|G/r.txt|0660|colleague's"}
        << "nobody" << 022 << QStringList{"decrypt G/r.zkep"}
        << "" << QStringList{"G/r.txt 644 65534:65534 plain text"};
    QTest::newRow("the user's new file in a sticky folder")
        << "" << sticky + QStringList{"65534 file|T/doc.txt|0600|plain text"}
        << "nobody" << 027 << QStringList{"encrypt T/doc.txt"} << "" << QStringList{"T/doc.zkep 640 65534:65534 *"};
    QTest::newRow("the user's own file in a sticky folder, replaced")
        << "" << sticky + QStringList{"65534 container|T/r.zkep|0600|.txt|plain text", "65534 file|T/r.txt|0640|old"}
        << "nobody" << 022 << QStringList{"decrypt T/r.zkep"} << "" << QStringList{"T/r.txt 640 65534:65534 plain text"};
    QTest::newRow("root's own file in a sticky folder, root writes")
        << "" << sticky + QStringList{"container|T/r.zkep|0644|.txt|plain text", "file|T/r.txt|0604|old"}
        << "root" << 077 << QStringList{"decrypt T/r.zkep"} << "" << QStringList{"T/r.txt 604 0:0 plain text"};
    // A colleague's home that only he may write: his link there leads to a
    // folder of the user's, or to his own folder, read from.
    QTest::newRow("a colleague's link to the user's folder")
        << "" << QStringList{"65533 dir|C|0755", "65534 dir|U|0755", "65534 container|U/r.zkep|0644|.txt|plain text",
                             "65533 link|C/proj|@/U"}
        << "nobody" << 022 << QStringList{"decrypt C/proj/r.zkep"} << "" << QStringList{"U/r.txt 644 65534:65534 plain text"};
    QTest::newRow("a colleague's link to his own folder, read from")
        << "" << QStringList{"65533 dir|C|0755", "65533 dir|C/pub|0755", "65533 container|C/pub/r.zkep|0644|.txt|plain text",
                             "65533 link|C/latest|pub", "65534 dir|U|0755"}
        << "nobody" << 022 << QStringList{"decrypt C/latest/r.zkep U/r.txt"} << ""
        << QStringList{"U/r.txt 644 65534:65534 plain text"};
    // Drives without owners, modes, O_TMPFILE or hard links.
    QTest::newRow("exFAT: encrypt, then decrypt to a new file")
        << "exfat" << QStringList{"file|fs/doc.txt|-|plain text"} << "root" << 022 << roundTrip
        << "" << QStringList{"fs/doc.zkep - *", "fs/doc.txt - plain text"};
    QTest::newRow("exFAT: decrypt over an existing file")
        << "exfat" << QStringList{"container|fs/r.zkep|-|.txt|plain text", "file|fs/r.txt|-|old"} << "root" << 022
        << QStringList{"decrypt fs/r.zkep"} << "" << QStringList{"fs/r.txt - plain text"};
    QTest::newRow("FAT: encrypt, then decrypt to a new file")
        << "fat" << QStringList{"file|fs/doc.txt|-|plain text"} << "root" << 022 << roundTrip
        << "" << QStringList{"fs/doc.zkep - *", "fs/doc.txt - plain text"};
    QTest::newRow("FAT: decrypt over an existing file")
        << "fat" << QStringList{"container|fs/r.zkep|-|.txt|plain text", "file|fs/r.txt|-|old"} << "root" << 022
        << QStringList{"decrypt fs/r.zkep"} << "" << QStringList{"fs/r.txt - plain text"};
    // clang-format on
}

QTEST_APPLESS_MAIN(TestSharedFolders)
#include "tst_sharedfolders_unix.moc"
