/*
 * Runs encrypt_file and decrypt_file on real files in a fresh temporary folder per test and checks
 * the container they write. The container holds an 8-byte little-endian plain size, a 16-byte IV,
 * a three-digit length, an info text holding the stored extension and a password verifier, and
 * then the AES-CBC ciphertext of the padded file. Helpers from containertest.h build hand-made or
 * damaged containers, and failureOf turns a thrown error into its message. Most failure cases
 * compare that message and also compare a folder snapshot taken before the call. The snapshots
 * show that a refused call leaves every file as it was, including an existing output, and leaves
 * no new file behind.
 */
#include "cipher.h"
#include "containertest.h"
#include "padding.h"
#include "qovencAndDec.h"
#include "scrambler.h"
#include "verifier.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// What only Windows refuses: `refused` there, never elsewhere.
bool onWindows(bool refused)
{
#ifdef Q_OS_WIN
    return refused;
#else
    Q_UNUSED(refused)
    return false;
#endif
}

// Each slot is one test. A slot ending in _data feeds rows to the slot of the same name without
// that suffix.
class TestContainer : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function. Replacing m_dir destroys the previous
    // QTemporaryDir and its folder, so each test starts in an empty folder.
    void init();

    void roundTrip_data();
    void roundTrip();
    void layout();
    void keyRule_data();
    void keyRule();
    void refusesKeyLength_data();
    void refusesKeyLength();
    void extensionRule_data();
    void extensionRule();
    void naming_data();
    void naming();
    void sameRootOverwrites();
    void containersDiffer();
    void explicitOutput();
    void refusesContainerInput();
    void missingInput();
    void wrongPasswordKeepsExistingOutput();
    void refusesMalformedHeader_data();
    void refusesMalformedHeader();
    void storedExtensionTheSystemCannotName_data();
    void storedExtensionTheSystemCannotName();
    void deviceNames_data();
    void deviceNames();
    void damagedCiphertextKeepsExistingOutput_data();
    void damagedCiphertextKeepsExistingOutput();
    void refusesOutputThatIsInput_data();
    void refusesOutputThatIsInput();
    void chineseNamesAndPasswords();
    void extensionLengthLimit();
    void chunkSizes();
    void refusesKeyThatIsNotUtf8();
    void refusesNameTooShortToDerive();
    void driveRelativeNames_data();
    void driveRelativeNames();
    void opensEarlierBuildsContainer();

private:
    // Relative names resolve inside the test folder, including subfolder names such as
    // out/stored.bin.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestContainer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestContainer::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("chunk");
    // The sizes cover empty input, one byte, the block edges 15/16/17, and values around 65536 and
    // 131072 with the default chunk size.
    for (const qint64 size : {0, 1, 15, 16, 17, 31, 32, 65535, 65536, 65537, 100000, 131072, 131073}) {
        QTest::addRow("%lld bytes", size) << size << kDefaultChunkSize;
    }
    // With chunks of 16 or 48, one file spans several chunks. For example, 47 bytes in chunks of
    // 16 is 16+16+15, and 49 bytes in chunks of 48 leaves a 1-byte last chunk.
    for (const qint64 size : {0, 15, 16, 47, 48, 49, 1000}) {
        QTest::addRow("%lld bytes, chunks of 16", size) << size << qint64(16);
        QTest::addRow("%lld bytes, chunks of 48", size) << size << qint64(48);
    }
}

void TestContainer::roundTrip()
{
    QFETCH(qint64, size);
    QFETCH(qint64, chunk);
    const QByteArray plain = sample(size);
    QVERIFY(writeFile(path(QStringLiteral("plain.bin")), plain));

    encrypt_file(kPassword, path(QStringLiteral("plain.bin")), QString(), chunk);
    const QByteArray stored = readFile(path(QStringLiteral("plain.zkep")));
    // The ciphertext is 1 to 16 bytes longer than the file, and absent for an empty file.
    const qint64 expectedCipher = size == 0 ? 0 : size + 16 - size % 16;
    // Worked examples: 17 bytes gives 17+16-1 = 32 cipher bytes; 16 bytes also gives 32, because a
    // whole block of padding is added; 0 gives 0. headerLength accounts for the rest of the file.
    QCOMPARE(qint64(stored.size()), headerLength(stored) + expectedCipher);

    // Removing the plain file first makes decrypt_file write it anew, rather than the comparison
    // finding the old copy.
    QVERIFY(QFile::remove(path(QStringLiteral("plain.bin"))));
    decrypt_file(kPassword, path(QStringLiteral("plain.zkep")), QString(), chunk);
    QCOMPARE(readFile(path(QStringLiteral("plain.bin"))), plain);
    // The key list must hold exactly these two names, so any temporary or extra file left behind
    // fails the test.
    QCOMPARE(snapshot(m_dir->path()).keys(), QStringList({QStringLiteral("plain.bin"), QStringLiteral("plain.zkep")}));
}

void TestContainer::layout()
{
    const QByteArray plain = sample(100);
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), plain));
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    const QByteArray bytes = readFile(path(QStringLiteral("a.zkep")));

    // Bytes 0-7 hold the plain size, little-endian; bytes 8-23 hold the IV; bytes 24-26 hold the
    // decimal length of the info text, so that length is at most 999.
    QCOMPARE(qFromLittleEndian<quint64>(bytes.constData()), quint64(100));
    const QByteArray iv = bytes.mid(8, 16);
    const int infoLength = bytes.mid(24, 3).toInt();
    QVERIFY(infoLength > 0 && infoLength <= 999);
    // The info bytes only read as the stored extension, a bar and the verifier after they pass
    // through qov_add_decrypt.
    const QString info = qov_add_decrypt(QString::fromLatin1(bytes.mid(27, infoLength)));
    QVERIFY2(info.startsWith(QStringLiteral(".txt|")), qPrintable(info));
    QVERIFY(checkVerifier(kPassword, info.mid(5)));
    QVERIFY(!info.contains(QString::fromUtf8(kPassword)));

    const QByteArray ciphertext = bytes.mid(27 + infoLength);
    // Recomputing the ciphertext from the stored IV, with key add_to_16(password) over pad(plain,
    // 16), pins down the key rule and the padding, not just the round trip.
    AesCbc aes(add_to_16(kPassword), iv, AesCbc::Direction::Encrypt);
    QCOMPARE(ciphertext, aes.process(pad(plain, 16)));
}

void TestContainer::keyRule_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("keyLength");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("1") << 1 << 16;
    QTest::newRow("15") << 15 << 16;
    QTest::newRow("16") << 16 << 16;
    QTest::newRow("17") << 17 << 32;
    QTest::newRow("32") << 32 << 32;
    QTest::newRow("33") << 33 << 48;
}

void TestContainer::keyRule()
{
    QFETCH(int, length);
    QFETCH(int, keyLength);
    const QByteArray password(length, 'p');
    // add_to_16 appends zero bytes up to the next multiple of 16 and leaves a multiple unchanged.
    // So 17 bytes become 32, 33 become 48, and an empty password stays empty.
    const QByteArray key = add_to_16(password);
    QCOMPARE(key, password + QByteArray(keyLength - length, '\0'));
    // At length 15 the key is 15 'p' plus one zero; adding that zero by hand gives 16 aligned
    // bytes, which is the same key. At length 16 the extra zero would instead start a new block.
    if (length % 16 != 0) {
        // A trailing zero byte makes no difference to the key.
        QCOMPARE(add_to_16(password + '\0'), key);
    }
}

void TestContainer::refusesKeyLength_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("inputExists");
    QTest::addColumn<int>("keyLength");
    // Eleven three-byte characters make 33 bytes, which pad to a 48-byte key, and AES refuses that
    // length.
    const QByteArray elevenChinese = QStringLiteral("一二三四五六七八九十百").toUtf8();
    QTest::newRow("empty") << QByteArray() << true << 0;
    QTest::newRow("33 bytes of Chinese") << elevenChinese << true << 48;
    QTest::newRow("64 bytes") << QByteArray(64, 'p') << true << 64;
    // The key is made before the input is first looked at.
    QTest::newRow("33 bytes, missing input") << QByteArray(33, 'p') << false << 48;
}

void TestContainer::refusesKeyLength()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, inputExists);
    QFETCH(int, keyLength);
    if (inputExists) {
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), sample(10)));
    }
    const auto before = snapshot(m_dir->path());
    QCOMPARE(failureOf([&] { encrypt_file(password, path(QStringLiteral("a.txt"))); }),
             QStringLiteral("Incorrect AES key length (%1 bytes)").arg(keyLength));
    // The folder must be unchanged after the refusal, so no output or temporary file was made.
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestContainer::extensionRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("extension");
    // These rows run on every platform. Slash and backslash both end a folder everywhere, as the
    // dot-in-folder row shows. The extension starts at the last dot of the last component, unless
    // only dots come before that dot in the component.
    QTest::newRow("plain") << QStringLiteral("C:\\docs\\a.txt") << QStringLiteral("C:\\docs\\a")
                           << QStringLiteral(".txt");
    QTest::newRow("two dots") << QStringLiteral("C:\\docs\\backup.tar.gz") << QStringLiteral("C:\\docs\\backup.tar")
                              << QStringLiteral(".gz");
    QTest::newRow("none") << QStringLiteral("C:\\docs\\README") << QStringLiteral("C:\\docs\\README") << QString();
    QTest::newRow("leading dot") << QStringLiteral("C:\\docs\\.profile") << QStringLiteral("C:\\docs\\.profile")
                                 << QString();
    QTest::newRow("dot in folder") << QStringLiteral("C:\\docs.old\\notes") << QStringLiteral("C:\\docs.old\\notes")
                                   << QString();
    QTest::newRow("slashes") << QStringLiteral("/home/u/a.b/c.TXT") << QStringLiteral("/home/u/a.b/c")
                             << QStringLiteral(".TXT");
    QTest::newRow("leading dots") << QStringLiteral("x/..a.b") << QStringLiteral("x/..a") << QStringLiteral(".b");
    QTest::newRow("only dots") << QStringLiteral("x/...") << QStringLiteral("x/...") << QString();
    QTest::newRow("container name alone") << QStringLiteral("x/.zkep") << QStringLiteral("x/.zkep") << QString();
    // A trailing dot is itself the extension: "a." splits into "a" and ".".
    QTest::newRow("trailing dot") << QStringLiteral("a.") << QStringLiteral("a") << QStringLiteral(".");
    QTest::newRow("colon before the name") << QStringLiteral("Z:a.b") << QStringLiteral("Z:a") << QStringLiteral(".b");
#ifdef Q_OS_WIN
    // Z:name is a name in drive Z's current folder.
    QTest::newRow("drive prefix, leading dot")
        << QStringLiteral("Z:.profile") << QStringLiteral("Z:.profile") << QString();
    QTest::newRow("drive prefix, only dots") << QStringLiteral("Z:..") << QStringLiteral("Z:..") << QString();
#else
    // Here a colon is an ordinary character of a name.
    QTest::newRow("colon, leading dot") << QStringLiteral("Z:.profile") << QStringLiteral("Z:")
                                        << QStringLiteral(".profile");
    QTest::newRow("colon, only dots") << QStringLiteral("Z:..") << QStringLiteral("Z:.") << QStringLiteral(".");
#endif
}

void TestContainer::extensionRule()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(QString, extension);
    const PathParts parts = splitExtension(path);
    QCOMPARE(parts.root, root);
    QCOMPARE(parts.extension, extension);
}

void TestContainer::naming_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("containerName");
    // The container name is the root plus .zkep, so only the last extension is replaced.
    // backup.tar.gz becomes backup.tar.zkep, and the stored .gz brings the full name back on
    // decryption.
    QTest::newRow("a.txt") << QStringLiteral("a.txt") << QStringLiteral("a.zkep");
    QTest::newRow("README") << QStringLiteral("README") << QStringLiteral("README.zkep");
    QTest::newRow(".profile") << QStringLiteral(".profile") << QStringLiteral(".profile.zkep");
    QTest::newRow("backup.tar.gz") << QStringLiteral("backup.tar.gz") << QStringLiteral("backup.tar.zkep");
}

void TestContainer::naming()
{
    QFETCH(QString, plain);
    QFETCH(QString, containerName);
    const QByteArray content = sample(40);
    QVERIFY(writeFile(path(plain), content));
    encrypt_file(kPassword, path(plain));
    QVERIFY(QFile::exists(path(containerName)));
    // Encryption leaves the plain file in place.
    QCOMPARE(readFile(path(plain)), content);

    QVERIFY(QFile::remove(path(plain)));
    decrypt_file(kPassword, path(containerName));
    QCOMPARE(readFile(path(plain)), content);
}

void TestContainer::sameRootOverwrites()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "text"));
    QVERIFY(writeFile(path(QStringLiteral("a.doc")), "document"));
    // Both files share the root "a", so the second encryption replaces a.zkep and only .doc stays
    // stored. The folder ends with a.txt, a.doc and a.zkep.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    encrypt_file(kPassword, path(QStringLiteral("a.doc")));
    QVERIFY(QFile::remove(path(QStringLiteral("a.doc"))));
    decrypt_file(kPassword, path(QStringLiteral("a.zkep")));
    QCOMPARE(readFile(path(QStringLiteral("a.doc"))), QByteArray("document"));
    QCOMPARE(snapshot(m_dir->path()).size(), 3);
}

void TestContainer::containersDiffer()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), sample(64)));
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    const QByteArray first = readFile(path(QStringLiteral("a.zkep")));
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    const QByteArray second = readFile(path(QStringLiteral("a.zkep")));
    // The size field matches because both files are 64 bytes. The IV, the info text and the last
    // 64 of the 80 cipher bytes must all change between runs.
    QCOMPARE(first.left(8), second.left(8));
    QVERIFY(first.mid(8, 16) != second.mid(8, 16));
    QVERIFY(first.mid(27, headerLength(first) - 27) != second.mid(27, headerLength(second) - 27));
    QVERIFY(first.right(64) != second.right(64));
}

void TestContainer::explicitOutput()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("out")));
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "hello"));
    // With an explicit output no default a.zkep appears. The stored extension still comes from the
    // input name, not from stored.bin.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")), path(QStringLiteral("out/stored.bin")));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.zkep"))));
    const QByteArray bytes = readFile(path(QStringLiteral("out/stored.bin")));
    const QString info = qov_add_decrypt(QString::fromLatin1(bytes.mid(27, headerLength(bytes) - 27)));
    QVERIFY(info.startsWith(QStringLiteral(".txt|")));

    decrypt_file(kPassword, path(QStringLiteral("out/stored.bin")), path(QStringLiteral("out/back.dat")));
    QCOMPARE(readFile(path(QStringLiteral("out/back.dat"))), QByteArray("hello"));
    // The out folder holds only stored.bin and back.dat.
    QCOMPARE(snapshot(path(QStringLiteral("out"))).size(), 2);
}

void TestContainer::refusesContainerInput()
{
    QVERIFY(writeFile(path(QStringLiteral("x.zkep")), "already a container"));
    const auto before = snapshot(m_dir->path());
    // An input already ending in .zkep is refused without touching the folder.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(QStringLiteral("x.zkep"))); }), MsgAlreadyEncrypted);
    QCOMPARE(snapshot(m_dir->path()), before);
    // The size query comes before the refusal.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(QStringLiteral("y.zkep"))); }),
             QStringLiteral("No such file or directory: ") + path(QStringLiteral("y.zkep")));
}

void TestContainer::missingInput()
{
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(QStringLiteral("gone.txt"))); }),
             QStringLiteral("No such file or directory: ") + path(QStringLiteral("gone.txt")));
    QCOMPARE(failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("gone.zkep"))); }),
             QStringLiteral("No such file or directory: ") + path(QStringLiteral("gone.zkep")));
    // Neither failing call may leave a file behind.
    QVERIFY(snapshot(m_dir->path()).isEmpty());
}

void TestContainer::wrongPasswordKeepsExistingOutput()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "secret text"));
    encrypt_file(kPassword, path(QStringLiteral("a.txt")));
    // A newer a.txt stands where decrypt_file would write, so the snapshot shows that a wrong
    // password never overwrites it.
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "a newer file of the same name"));
    const auto before = snapshot(m_dir->path());
    QCOMPARE(failureOf([&] { decrypt_file("wrong", path(QStringLiteral("a.zkep"))); }), MsgPasswordMismatch);
    // The 14-byte password with a trailing space pads to a 16-byte key just like the right one
    // does, yet it must still be refused.
    QCOMPARE(failureOf([&] { decrypt_file(kPassword + ' ', path(QStringLiteral("a.zkep"))); }), MsgPasswordMismatch);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestContainer::refusesMalformedHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message"); // empty: any text of ours

    const QByteArray iv(16, 'i');
    const QString verifier = makeVerifier(kPassword);
    // good has an empty ciphertext, so its info text runs to the last byte. Each row below damages
    // one part of it.
    const QByteArray good = handMadeContainer(iv, QStringLiteral(".txt|") + verifier, QByteArray());
    QByteArray badLength = good;
    // The length field at bytes 24-26 must be three digits; a letter or a leading blank is refused
    // as a bad length.
    badLength.replace(24, 3, "0a1");
    QByteArray blankLength = good;
    blankLength.replace(24, 3, " 12");
    // Length 000 with nothing after it gives an empty info text.
    QByteArray zeroLength = good.left(24) + "000";
    QByteArray letterInInfo = good;
    // Byte 30 lies inside the info text, which starts at byte 27.
    letterInInfo[30] = 'x';
    QByteArray zeroByteInInfo = good;
    // With no ciphertext, the second-to-last byte still lies within the info text.
    zeroByteInInfo[good.size() - 2] = '\0';

    QTest::newRow("empty file") << QByteArray() << MsgHeaderTooShort;
    QTest::newRow("7 bytes") << good.left(7) << MsgHeaderTooShort;
    QTest::newRow("no length field") << good.left(25) << MsgHeaderTooShort;
    // This row is one byte short of the declared info length.
    QTest::newRow("info cut short") << good.left(good.size() - 1) << MsgHeaderTooShort;
    QTest::newRow("length with a letter") << badLength << MsgBadLengthField;
    QTest::newRow("length with a blank") << blankLength << MsgBadLengthField;
    QTest::newRow("empty info") << zeroLength << QString();
    QTest::newRow("letter in info") << letterInInfo << QString();
    QTest::newRow("byte 0 near the end of info") << zeroByteInInfo << QString();
    QTest::newRow("no bar") << handMadeContainer(iv, QStringLiteral(".txt"), QByteArray()) << MsgNoVerifier;
    QTest::newRow("extension without dot")
        << handMadeContainer(iv, QStringLiteral("txt|") + verifier, QByteArray()) << MsgBadStoredExtension;
    QTest::newRow("extension with slash")
        << handMadeContainer(iv, QStringLiteral("./../x|") + verifier, QByteArray()) << MsgBadStoredExtension;
    QTest::newRow("extension with backslash")
        << handMadeContainer(iv, QStringLiteral(".\\x|") + verifier, QByteArray()) << MsgBadStoredExtension;
    QTest::newRow("extension with byte 0")
        << handMadeContainer(iv, QStringLiteral(".") + QChar(0) + QStringLiteral("x|") + verifier, QByteArray())
        << MsgBadStoredExtension;
    // This row holds a verifier of some other form; the exact message is left open.
    QTest::newRow("foreign verifier") << handMadeContainer(iv, QStringLiteral(".txt|md5$abc"), QByteArray())
                                      << QString();
}

void TestContainer::refusesMalformedHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY(writeFile(path(QStringLiteral("a.zkep")), bytes));
    const auto before = snapshot(m_dir->path());
    const QString failure = failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("a.zkep"))); });
    QVERIFY(!failure.isEmpty());
    if (!message.isEmpty()) {
        QCOMPARE(failure, message);
    }
    // Whatever the message, the failure must come from the header checks, not from padding or a
    // missing file, and the folder must stay as it was.
    QVERIFY(failure != MsgPaddingIncorrect);
    QVERIFY(!failure.contains(QStringLiteral("No such file or directory")));
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestContainer::storedExtensionTheSystemCannotName_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("windowsRefuses"); // elsewhere each is a name like any other

    // clang-format off
    // A colon names an alternate data stream of a.txt on NTFS.
    QTest::newRow("colon") << QStringLiteral(".txt:evil") << true;
    QTest::newRow("star") << QStringLiteral(".t*") << true;
    QTest::newRow("question mark") << QStringLiteral(".t?") << true;
    QTest::newRow("double quote") << QStringLiteral(".t\"") << true;
    QTest::newRow("less than") << QStringLiteral(".t<") << true;
    QTest::newRow("greater than") << QStringLiteral(".t>") << true;
    QTest::newRow("control character 1") << QStringLiteral(".t\x01") << true;
    QTest::newRow("tab") << QStringLiteral(".t\tx") << true;
    QTest::newRow("control character 31") << QStringLiteral(".t\x1f") << true;
    QTest::newRow("trailing dot") << QStringLiteral(".txt.") << true;
    QTest::newRow("only a dot") << QStringLiteral(".") << true;
    QTest::newRow("trailing space") << QStringLiteral(".txt ") << true;
    QTest::newRow("plain") << QStringLiteral(".txt") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("Chinese") << QStringLiteral(".文档") << false;
    QTest::newRow("inner blank and dot") << QStringLiteral(".t x.y") << false;
    QTest::newRow("punctuation Windows allows") << QStringLiteral(".t%;'[]{}=+,!@#$&()~") << false;
    QTest::newRow("delete character") << QStringLiteral(".t\x7f") << false;
    QTest::newRow("full-width colon") << QStringLiteral(".t：x") << false;
    // clang-format on
}

void TestContainer::storedExtensionTheSystemCannotName()
{
    QFETCH(QString, extension);
    QFETCH(bool, windowsRefuses);
    // Outside Windows, every row is expected to decrypt.
    const bool refused = onWindows(windowsRefuses);
    const QByteArray plain("the plain text");
    // The container stores the extension as given, followed by the encrypted padded plain text.
    QVERIFY(writeFile(path(QStringLiteral("a.zkep")), containerOf(kPassword, extension, pad(plain, 16))));
    const auto before = snapshot(m_dir->path());

    const QString failure = failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("a.zkep"))); });
    if (refused) {
        QCOMPARE(failure, MsgBadStoredExtension);
        QCOMPARE(snapshot(m_dir->path()), before);
    } else {
        // An accepted extension yields "a" plus that extension, for example a.文档, next to a.zkep
        // and nothing else.
        QCOMPARE(failure, QString());
        const QString output = QStringLiteral("a") + extension;
        QStringList names{output, QStringLiteral("a.zkep")};
        // The names are sorted so they match the order of the snapshot keys.
        names.sort();
        QCOMPARE(snapshot(m_dir->path()).keys(), names);
        QCOMPARE(readFile(path(output)), plain);
    }
}

namespace {

// Writes `content` to `path`: on Windows by its extended form (\\?\C:\...),
// without which a name such as CON.zkep leads to the device.
bool writeByAnyName(const QString& path, const QByteArray& content)
{
#ifdef Q_OS_WIN
    const QString extended = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(path);
    // CREATE_NEW fails if the file already exists. Share mode 0 keeps other opens out until the
    // handle is closed.
    const HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t*>(extended.utf16()), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // The write counts only if every byte was written.
    const bool ok = ::WriteFile(file, content.constData(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == static_cast<DWORD>(content.size());
    ::CloseHandle(file);
    return ok;
#else
    return writeFile(path, content);
#endif
}

// The names in `folder`, hidden ones too; unlike snapshot() nothing is
// opened by a plain path.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

} // namespace

void TestContainer::deviceNames_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("extension"); // stored in the container that is decrypted
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("windowsRefuses"); // elsewhere each is a name like any other

    // Windows takes these for devices: Explorer could neither open nor
    // delete the file.
    // clang-format off
    QTest::newRow("CON.txt") << false << "CON.zkep" << ".txt" << "CON.txt" << true;
    QTest::newRow("NUL") << false << "NUL.zkep" << "" << "NUL" << true;
    QTest::newRow("com1.log") << false << "com1.zkep" << ".log" << "com1.log" << true;
    QTest::newRow("LpT9, mixed case") << false << "LpT9.zkep" << ".txt" << "LpT9.txt" << true;
    QTest::newRow("COM0") << false << "COM0.zkep" << ".txt" << "COM0.txt" << true;
    // Blanks between a device name and the extension still leave a refused name.
    QTest::newRow("blanks before the extension") << false << "aux  .zkep" << ".txt" << "aux  .txt" << true;
    // A device name before the first dot is refused even with two extensions after it.
    QTest::newRow("two extensions") << false << "prn.tar.zkep" << ".gz" << "prn.tar.gz" << true;
    // Superscript one and three make a device name on Windows, while superscript four, further
    // down, does not.
    QTest::newRow("superscript one") << false << "COM\u00b9.zkep" << ".txt" << "COM\u00b9.txt" << true;
    QTest::newRow("superscript three") << false << "lpt\u00b3.zkep" << "" << "lpt\u00b3" << true;
    QTest::newRow("CONIN$") << false << "CONIN$.zkep" << ".txt" << "CONIN$.txt" << true;
    QTest::newRow("conout$") << false << "conout$.zkep" << "" << "conout$" << true;
    // Names that only resemble devices are accepted everywhere: two digits, no digit, a longer
    // name, letters in front, or a device name used as the extension.
    QTest::newRow("two digits") << false << "COM10.zkep" << ".txt" << "COM10.txt" << false;
    QTest::newRow("no digit") << false << "LPT.zkep" << ".txt" << "LPT.txt" << false;
    QTest::newRow("superscript four") << false << "COM\u2074.zkep" << ".txt" << "COM\u2074.txt" << false;
    QTest::newRow("longer name") << false << "CONSOLE.zkep" << ".txt" << "CONSOLE.txt" << false;
    QTest::newRow("letters before") << false << "xNUL.zkep" << ".txt" << "xNUL.txt" << false;
    QTest::newRow("device name as the extension") << false << "a.zkep" << ".con" << "a.con" << false;
    // The container would have such a name, and its plain file too.
    QTest::newRow("encrypt CON.txt") << true << "CON.txt" << "" << "CON.zkep" << true;
    QTest::newRow("encrypt nul") << true << "nul" << "" << "nul.zkep" << true;
    QTest::newRow("encrypt COM10.txt") << true << "COM10.txt" << "" << "COM10.zkep" << false;
    // clang-format on
}

void TestContainer::deviceNames()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, input);
    QFETCH(QString, extension);
    QFETCH(QString, output);
    QFETCH(bool, windowsRefuses);
    const bool refused = onWindows(windowsRefuses);
    const QByteArray plain("the plain text");
    // Encrypt rows write plain text under the input name. Decrypt rows write a container whose
    // stored extension yields the output name.
    QVERIFY(writeByAnyName(path(input), encrypt ? plain : containerOf(kPassword, extension, pad(plain, 16))));

    const QString failure = failureOf([&] { runEngine(encrypt, path(input)); });
    if (refused) {
        // Encryption is refused by the container name it would make, and decryption by the name
        // the stored extension would give.
        QCOMPARE(failure, encrypt ? MsgDeviceName : MsgBadStoredExtension);
        QCOMPARE(namesIn(m_dir->path()), QStringList{input}); // nothing made, not even a temporary file
    } else {
        QCOMPARE(failure, QString());
        QStringList names{input, output};
        names.sort();
        QCOMPARE(namesIn(m_dir->path()), names);
        if (!encrypt) {
            QCOMPARE(readFile(path(output)), plain);
        }
    }
}

void TestContainer::damagedCiphertextKeepsExistingOutput_data()
{
    QTest::addColumn<QByteArray>("lastBlock"); // plain text of the last block, empty: cut the file
    QTest::addColumn<QString>("message");
    QTest::newRow("cut off") << QByteArray() << kUnaligned;
    // A last byte of 0 or 17 lies outside 1-16. In 2,3,3 the last byte is 3 but the byte before it
    // is 2, not 3.
    QTest::newRow("ends in 0") << QByteArray(15, 'x') + '\0' << MsgPaddingIncorrect;
    QTest::newRow("ends in 17") << QByteArray(15, 'x') + '\x11' << MsgPaddingIncorrect;
    QTest::newRow("2, 3, 3") << QByteArray(13, 'x') + QByteArray("\x02\x03\x03")
                             << QStringLiteral("PKCS#7 padding is incorrect.");
}

void TestContainer::damagedCiphertextKeepsExistingOutput()
{
    QFETCH(QByteArray, lastBlock);
    QFETCH(QString, message);
    const QByteArray plain = sample(70000); // more than one chunk
    QByteArray bytes;
    if (lastBlock.isEmpty()) {
        QVERIFY(writeFile(path(QStringLiteral("a.txt")), plain));
        encrypt_file(kPassword, path(QStringLiteral("a.txt")));
        bytes = readFile(path(QStringLiteral("a.zkep")));
        // Cutting 5 bytes leaves ciphertext that is no longer a whole number of 16-byte blocks.
        bytes.chop(5);
    } else {
        // 69984 bytes is 4374 blocks, and lastBlock adds 16 more, so the plain text is 70000 bytes
        // with a chosen final block.
        bytes = damagedContainer(kPassword, plain.left(69984), lastBlock);
    }
    QVERIFY(writeFile(path(QStringLiteral("a.zkep")), bytes));
    // The snapshot shows that this existing a.txt survives the failed decrypt.
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "the only copy of something else"));
    const auto before = snapshot(m_dir->path());
    const int threads = threadCount();
    QCOMPARE(failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("a.zkep"))); }), message);
    QCOMPARE(snapshot(m_dir->path()), before);
    QCOMPARE(threadCount(), threads); // the reader and the writer have ended
}

void TestContainer::refusesOutputThatIsInput_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("encrypt onto itself") << true << QStringLiteral("a.txt") << QStringLiteral("a.txt");
    // The hard link is another name for a.txt, so it counts as the same file.
    QTest::newRow("encrypt onto a hard link") << true << QStringLiteral("a.txt") << QStringLiteral("link");
    QTest::newRow("decrypt onto itself") << false << QStringLiteral("c.zkep") << QStringLiteral("c.zkep");
    // self.zkep stores the extension .zkep, so its default output name is self.zkep itself.
    QTest::newRow("stored extension names the container") << false << QStringLiteral("self.zkep") << QString();
    // Where names ignore case x.zkep is x.ZKEP itself; so it counts on every
    // file system.
    QTest::newRow("x.ZKEP, whose container name differs only in case") << true << QStringLiteral("x.ZKEP") << QString();
}

void TestContainer::refusesOutputThatIsInput()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, input);
    QFETCH(QString, output);
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "plain"));
    QVERIFY(writeFile(path(QStringLiteral("x.ZKEP")), "plain"));
    std::error_code linkError;
    std::filesystem::create_hard_link(path(QStringLiteral("a.txt")).toStdWString(),
                                      path(QStringLiteral("link")).toStdWString(), linkError);
    QVERIFY2(!linkError, ("cannot make a hard link: " + linkError.message()).c_str());
    // c.zkep is a real container of a.txt, used by the decrypt-onto-itself row.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")), path(QStringLiteral("c.zkep")));
    QVERIFY(writeFile(
        path(QStringLiteral("self.zkep")),
        handMadeContainer(QByteArray(16, 'i'), QStringLiteral(".zkep|") + makeVerifier(kPassword), QByteArray())));

    const auto before = snapshot(m_dir->path());
    // An empty output column means the engine picks the default output name.
    const QString out = output.isEmpty() ? QString() : path(output);
    QCOMPARE(failureOf([&] {
                 if (encrypt) {
                     encrypt_file(kPassword, path(input), out);
                 } else {
                     decrypt_file(kPassword, path(input), out);
                 }
             }),
             MsgSameFile);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestContainer::chineseNamesAndPasswords()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("目录 一")));
    const QString plain = path(QStringLiteral("目录 一/我的 文件.文档"));
    const QByteArray password = QStringLiteral(" 十个汉字的密码口令啊").toUtf8(); // 31 bytes: AES-256
    QVERIFY(writeFile(plain, sample(1000)));
    encrypt_file(password, plain);
    QVERIFY(QFile::exists(path(QStringLiteral("目录 一/我的 文件.zkep"))));
    QVERIFY(QFile::remove(plain));
    decrypt_file(password, path(QStringLiteral("目录 一/我的 文件.zkep")));
    QCOMPARE(readFile(plain), sample(1000));
    // Dropping the leading space leaves 30 bytes, which still pad to a 32-byte key, yet the
    // verifier refuses it.
    QCOMPARE(failureOf([&] { decrypt_file(password.mid(1), path(QStringLiteral("目录 一/我的 文件.zkep"))); }),
             MsgPasswordMismatch);
}

void TestContainer::extensionLengthLimit()
{
    // 120 bytes of extension always fit; 250 never do.
    const QString fits = QStringLiteral("a.") + QString(119, QLatin1Char('x'));
    QVERIFY(writeFile(path(fits), "fits"));
    encrypt_file(kPassword, path(fits));
    QVERIFY(QFile::remove(path(fits)));
    decrypt_file(kPassword, path(QStringLiteral("a.zkep")));
    QCOMPARE(readFile(path(fits)), QByteArray("fits"));

    const QString tooLong = QStringLiteral("b.") + QString(249, QLatin1Char('x'));
    QVERIFY(writeFile(path(tooLong), "too long"));
    const auto before = snapshot(m_dir->path());
    // The too-long extension is refused before anything is written.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(tooLong)); }), MsgExtensionTooLong);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestContainer::chunkSizes()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), sample(100)));
    const auto before = snapshot(m_dir->path());
    // Every chunk but the last is encrypted without padding.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(QStringLiteral("a.txt")), QString(), 20); }), kUnaligned);
    // A zero or negative chunk size is refused in either direction. The decrypt call on a.txt
    // shows this check comes before the header is read, since a.txt is no container.
    QCOMPARE(failureOf([&] { encrypt_file(kPassword, path(QStringLiteral("a.txt")), QString(), 0); }), MsgBadChunkSize);
    QCOMPARE(failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("a.txt")), QString(), -16); }),
             MsgBadChunkSize);
    QCOMPARE(snapshot(m_dir->path()), before);
    // A single chunk is the last one and is padded, whatever its size.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")), QString(), 100);
    QVERIFY(QFile::exists(path(QStringLiteral("a.zkep"))));
}

void TestContainer::refusesKeyThatIsNotUtf8()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "x"));
    // The bytes ff fe are not valid UTF-8. Afterwards the folder still holds only a.txt.
    QCOMPARE(failureOf([&] { encrypt_file(QByteArray("\xff\xfe"), path(QStringLiteral("a.txt"))); }), MsgKeyNotUtf8);
    QCOMPARE(snapshot(m_dir->path()).size(), 1);
}

void TestContainer::refusesNameTooShortToDerive()
{
    QVERIFY(writeFile(path(QStringLiteral("a.txt")), "x"));
    // "ab" has no .zkep to cut and is shorter than five characters, so decrypt_file cannot derive
    // an output name from it. An explicit output still works.
    encrypt_file(kPassword, path(QStringLiteral("a.txt")), path(QStringLiteral("ab")));
    QCOMPARE(failureOf([&] { decrypt_file(kPassword, path(QStringLiteral("ab"))); }), MsgNameTooShort);
    decrypt_file(kPassword, path(QStringLiteral("ab")), path(QStringLiteral("back")));
    QCOMPARE(readFile(path(QStringLiteral("back"))), QByteArray("x"));
}

void TestContainer::driveRelativeNames_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("name");      // of the input in the current folder, after a drive prefix
    QTest::addColumn<QString>("windows");   // the names the call added, or its failure
    QTest::addColumn<QString>("elsewhere"); // the same where "Z:" is part of the name

    // clang-format off
    QTest::newRow("encrypt a name with a leading dot") << true << ".profile" << ".profile.zkep" << "Z:.zkep";
    QTest::newRow("encrypt") << true << "a.b" << "a.zkep" << "Z:a.zkep";
    QTest::newRow("decrypt") << false << "x.zkep" << "x.txt" << "Z:x.txt";
    QTest::newRow("decrypt the container name alone") << false << ".zkep" << ".txt" << "Z:.txt";
    // Cutting five characters off would take the drive prefix too, and with
    // it the folder: the current one of the drive, not the container's.
    QTest::newRow("decrypt a short name") << false << "kep" << MsgNameTooShort << ".txt";
    // clang-format on
}

void TestContainer::driveRelativeNames()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, name);
    QFETCH(QString, windows);
    QFETCH(QString, elsewhere);

    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The guard restores the process's current folder even when a check fails and the test returns
    // early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(current); });
#ifdef Q_OS_WIN
    const QString prefix = QDir::currentPath().left(2); // the drive of the current folder
    const QString input = name;
    const QString& expected = windows;
#else
    const QString prefix = QStringLiteral("Z:");
    // On other systems the file on disk is literally named Z: followed by the name.
    const QString input = prefix + name;
    const QString& expected = elsewhere;
#endif
    QVERIFY(writeFile(path(input), encrypt
                                       ? QByteArray("plain")
                                       : containerOf(kPassword, QStringLiteral(".txt"), pad(QByteArray("plain"), 16))));
    const QStringList before = snapshot(m_dir->path()).keys();

    // On Windows the engine gets a drive-relative name, which reaches the test folder only because
    // that folder is current.
    const QString failure = failureOf([&] { runEngine(encrypt, prefix + name); });
    QStringList added = snapshot(m_dir->path()).keys();
    // added keeps only the new names. For example, encrypting a.b leaves a.zkep on Windows and
    // Z:a.zkep elsewhere.
    for (const QString& old : before) {
        added.removeOne(old);
    }
    // A failure message replaces the list. Elsewhere the short-name row succeeds: Z:kep is five
    // characters, cutting five leaves nothing, and the stored .txt gives ".txt".
    QCOMPARE(failure.isEmpty() ? added.join(QLatin1Char(',')) : failure, expected);
}

void TestContainer::opensEarlierBuildsContainer()
{
    // Written by a build whose verifiers had 40,000 iterations, from a file
    // named "旧 文件.文本", with kPassword.
    // clang-format off
    const QByteArray bytes = QByteArray::fromHex(
        "2600000000000000adcf72671966c17525e72805e6af0f9c333237363234303630333038373330383037303630333038"
        "373430383136303836323038383636353930383331303833333038333636373336353730383837303833323635313637"
        "333637303637323630343637363632393632393632393632393630343038333236323930383333363933303833313637"
        "373631333637373637333038383536373136353936313230383837363139303836333632353637333631323637383639"
        "313634373634383634383630343038333230383333303838303631343038383236393336313136313936313436353136"
        "393636313236353336323136343736353936373436343136393330383839363235363139363539363737303838343038"
        "333636313336353130383335363135303838353038333130383339363431303833303038333036393330383335363733"
        "30383331363531303838333038383836343820dd9e824733a178369be720b87a4bf6a23c5f648d8746832124a04008a2"
        "fa1c940ce856f76fb598c1bfa2989e67d391");
    // clang-format on
    const QString container = path(QStringLiteral("旧 文件.zkep"));
    QVERIFY(writeFile(container, bytes));
    // The one-space near miss shows that the older verifier is still checked rather than skipped.
    QCOMPARE(failureOf([&] { decrypt_file(kPassword + ' ', container); }), MsgPasswordMismatch);
    decrypt_file(kPassword, container);
    // The output name joins the container's root with its stored extension.
    QCOMPARE(readFile(path(QStringLiteral("旧 文件.文本"))), QStringLiteral("岚匣 2024：旧版本写的文件。").toUtf8());
}

QTEST_APPLESS_MAIN(TestContainer)
#include "tst_container.moc"
