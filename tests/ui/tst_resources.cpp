/*
 * Checks the compiled resource collection declared in resource1_rc.h at three levels: the pictures
 * and icon it serves, the raw node tables behind it, and the choice between Qt's two tree formats.
 * The table tests rebuild a standalone .rcc image from resource1Tables(), register it under
 * /format1 or /format2, and compare each file with its copy at the normal root. Helpers in the
 * anonymous namespace read big-endian fields, recompute Qt's name hash and check that a picture is
 * one flat colour. The last test reads title-button strips beside the executable and requires that
 * they stay out of the collection.
 */
#include "resource1_rc.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QResource>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

namespace {

// Listed in the order their nodes sit in the tree, which treesKeepNodeOrderAndAgree relies on;
// tests comparing with a directory listing sort a copy first.
const QStringList res1Files = {"add_file.png", "about.png", "down.png", "decpng.png", "encpng.png",
                               "up.png",       "del.png",   "left.png", "right.png",  "add_folder.png"};
// The first entry is the res1 directory and the rest are files, which is why several loops start
// from mid(1).
const QStringList rootEntries = {"res1", "fileLock.png", "fileLock.ico", "eyesClose.png", "eyes.png"};
// Each picture must use one colour in every visible pixel; verifyFlatPicture compares only the RGB
// part, leaving alpha free for edges.
const QRgb logoColour = qRgb(18, 228, 18);
const QRgb eyeColour = qRgb(244, 244, 244);
const QRgb iconColour = qRgb(198, 198, 198);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An empty array on open failure lets callers treat a missing resource as empty content, which
    // bothTreesReadBackThroughQt rejects.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// No bounds check: callers must know that at + 4 lies within bytes, and at + 2 for be16.
quint32 be32(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

quint16 be16(const QByteArray& bytes, int at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

// Qt's resource name hash: over UTF-16 units, shift in 4 bits, fold the top nibble back in, keep 28 bits.
quint32 resourceHash(const QString& name)
{
    // Example: "ab" gives 97 after 'a', then (97 << 4) + 98 = 1650; the fold changes nothing until
    // bits above 27 are set.
    quint32 h = 0;
    for (const QChar c : name) {
        h = (h << 4) + c.unicode();
        // Bits 28 to 31 move down 23 places onto bits 5 to 8 before the mask clears them.
        h ^= (h & 0xf0000000) >> 23;
        h &= 0x0fffffff;
    }
    return h;
}

QString nodeName(const QByteArray& names, quint32 offset, quint32* hash)
{
    // A name entry is a 16-bit length, a 32-bit hash, then that many UTF-16 units, all big-endian;
    // the offset comes from the first four bytes of a tree node.
    const int length = be16(names, int(offset));
    *hash = be32(names, int(offset) + 2);
    QString name;
    for (int i = 0; i < length; ++i)
        name.append(QChar(be16(names, int(offset) + 6 + 2 * i)));
    return name;
}

// An .rcc image ("qres" header, then tree, data and names) that QResource can map under any root.
QByteArray rccImage(int version, const QByteArray& tree, const QByteArray& data, const QByteArray& names)
{
    // Four bytes of magic and four 32-bit fields make 20: the version, then where tree, data and
    // names begin. A version-1 tree of 16 nodes is 224 bytes, so data starts at 244.
    const quint32 header = 20;
    QByteArray image("qres");
    for (const quint32 v :
         {quint32(version), header, header + quint32(tree.size()), header + quint32(tree.size() + data.size())}) {
        char buffer[4];
        qToBigEndian(v, buffer);
        image.append(buffer, 4);
    }
    return image + tree + data + names;
}

// Checks that the picture is flat: every visible pixel carries exactly `colour`, the corners are clear and the
// drawing spans most of the square in its longer direction.
void verifyFlatPicture(const QImage& picture, QRgb colour)
{
    // One pixel layout for every source format, so alpha and RGB are read the same way.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    int wrongColour = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            if ((pixel & RGB_MASK) != (colour & RGB_MASK))
                ++wrongColour;
            // The bounding box grows only over visible pixels; on a fully transparent image right
            // stays -1 and the span check below fails.
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    QCOMPARE(wrongColour, 0);
    // Corners use the width for both axes, so the picture is taken to be square.
    const int last = image.width() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    // At least three quarters of the side: 192 pixels for the 256-pixel logo, 150 for the
    // 200-pixel icons.
    QVERIFY2(qMax(right - left, bottom - top) + 1 >= image.width() * 3 / 4, "drawing too small");
}

void verifyRgbaPng(const QByteArray& png, int size)
{
    // After the 8-byte signature the chunk length at bytes 8 to 11 is skipped; the chunk must be
    // IHDR, with width at 16 and height at 20.
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(be32(png, 16)), size);
    QCOMPARE(int(be32(png, 20)), size);
    QCOMPARE(int(png.at(24)), 8); // bits per channel
    QCOMPARE(int(png.at(25)), 6); // colour type: RGB with alpha
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void formatVersionChoice_data();
    void formatVersionChoice();
    void pathsServeTheirPictures_data();
    void pathsServeTheirPictures();
    void iconHoldsThreePngImages();
    void directoriesHoldExactlyTheirFiles();
    void treesKeepNodeOrderAndAgree();
    void bothTreesReadBackThroughQt_data();
    void bothTreesReadBackThroughQt();
    void registeredTreeMatchesRunningQt();
    void titleSpritesBesideExecutable_data();
    void titleSpritesBesideExecutable();
};

void TestResources::formatVersionChoice_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("format");

    // Parts are compared as numbers one by one, so 5.15.2 beats 5.8, and a version that is a
    // prefix of 5.8.0 counts as smaller: 5.8 gives 1, 5.8.0 gives 2.
    QTest::newRow("5.15.2 numeric, not textual") << "5.15.2" << 2;
    QTest::newRow("5.10.0") << "5.10.0" << 2;
    QTest::newRow("5.8.0 exactly") << "5.8.0" << 2;
    QTest::newRow("5.8.0.1 longer") << "5.8.0.1" << 2;
    QTest::newRow("5.9 short but larger") << "5.9" << 2;
    QTest::newRow("6.0.0") << "6.0.0" << 2;
    QTest::newRow("6.5.3") << "6.5.3" << 2;
    QTest::newRow("5.7.1") << "5.7.1" << 1;
    QTest::newRow("5.8 shorter is smaller") << "5.8" << 1;
    QTest::newRow("5") << "5" << 1;
    QTest::newRow("4.8.7") << "4.8.7" << 1;
    // The running Qt must pick format 2, matching what registeredTreeMatchesRunningQt expects.
    QTest::newRow("running Qt") << QString::fromLatin1(qVersion()) << 2;
}

void TestResources::formatVersionChoice()
{
    QFETCH(QString, version);
    QFETCH(int, format);
    QCOMPARE(resourceFormatVersion(version), format);
}

void TestResources::pathsServeTheirPictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<QRgb>("colour");

    QTest::newRow("logo") << ":/fileLock.png" << 256 << logoColour;
    QTest::newRow("closed eye") << ":/eyesClose.png" << 200 << eyeColour;
    QTest::newRow("open eye") << ":/eyes.png" << 200 << eyeColour;
    for (const QString& file : res1Files) {
        const QString path = ":/res1/" + file;
        QTest::newRow(qPrintable(path)) << path << 200 << iconColour;
    }
}

void TestResources::pathsServeTheirPictures()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(QRgb, colour);

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(size, size));
    // The raw bytes must be an 8-bit RGBA PNG, not merely something Qt can decode.
    verifyRgbaPng(readAll(path), size);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    verifyFlatPicture(image, colour);
}

void TestResources::iconHoldsThreePngImages()
{
    const QByteArray ico = readAll(":/fileLock.ico");
    // More than the 6-byte header plus three 16-byte entries, so every directory field read below
    // lies inside the array.
    QVERIFY(ico.size() > 6 + 3 * 16);
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 0), quint16(0));
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 2), quint16(1)); // an icon, not a cursor
    QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 4), quint16(3));

    // Images must follow the directory back to back: the first at 54, each next one where the
    // previous ended, the last ending at the file's end.
    quint32 expectedOffset = 6 + 3 * 16;
    const int sizes[] = {64, 128, 256};
    for (int i = 0; i < 3; ++i) {
        const char* entry = ico.constData() + 6 + 16 * i;
        // A byte holds 0 to 255, so 256 is stored as 256 % 256 = 0; 64 and 128 are stored as they
        // are.
        QCOMPARE(int(quint8(entry[0])), sizes[i] % 256); // 0 stands for 256
        QCOMPARE(int(quint8(entry[1])), sizes[i] % 256);
        // One colour plane and 32 bits per pixel.
        QCOMPARE(qFromLittleEndian<quint16>(entry + 4), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        QCOMPARE(offset, expectedOffset);
        QVERIFY(offset + length <= quint32(ico.size()));
        const QByteArray png = ico.mid(int(offset), int(length));
        verifyRgbaPng(png, sizes[i]);
        verifyFlatPicture(QImage::fromData(png, "PNG"), logoColour);
        expectedOffset += length;
    }
    QCOMPARE(expectedOffset, quint32(ico.size()));

    QImageReader reader(":/fileLock.ico");
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 3);
    QList<QSize> read;
    do {
        read.append(reader.read().size());
    } while (reader.jumpToNextImage());
    QCOMPARE(read, QList<QSize>({QSize(64, 64), QSize(128, 128), QSize(256, 256)}));

    QList<QSize> available = QIcon(":/fileLock.ico").availableSizes();
    // availableSizes promises no order, so the sizes are sorted by width before comparing.
    std::sort(available.begin(), available.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(available, QList<QSize>({QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
}

void TestResources::directoriesHoldExactlyTheirFiles()
{
    QVERIFY(QFileInfo(":/res1").isDir());
    QStringList files = QDir(":/res1").entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected = res1Files;
    expected.sort();
    QCOMPARE(files, expected);

    // Qt's own modules put entries of theirs at the root too; the root's exact content is checked where the
    // collection is mapped under a root of its own (bothTreesReadBackThroughQt).
    for (const QString& file : rootEntries.mid(1))
        QVERIFY2(QFileInfo(":/" + file).isFile(), qPrintable(file));
}

void TestResources::treesKeepNodeOrderAndAgree()
{
    const Resource1Tables tables = resource1Tables();
    // An empty name stands for the root, so index i here is tree node i: 0 the root, 1 res1, 2 to
    // 5 the root files, 6 to 15 the res1 files.
    const QStringList order = QStringList{QString()} + rootEntries + res1Files;
    const int nodes = order.size();
    // Sixteen nodes give 224 bytes in format 1 and 352 in format 2, whose 8 extra bytes per node
    // hold a 64-bit time.
    QCOMPARE(tables.structV1.size(), nodes * 14);
    QCOMPARE(tables.structV2.size(), nodes * 22);

    for (int i = 0; i < nodes; ++i) {
        const QByteArray v1 = tables.structV1.mid(14 * i, 14);
        const QByteArray v2 = tables.structV2.mid(22 * i, 22);
        // Format 2 must be format 1 byte for byte, with the time appended.
        QCOMPARE(v2.left(14), v1);
        const quint64 modified = qFromBigEndian<quint64>(v2.constData() + 14);
        const quint16 flags = be16(v1, 4);
        // Nodes 0 and 1 are the two directories, with flag 2 and no time; each file node is stored
        // with a time.
        if (i <= 1) {
            QCOMPARE(flags, quint16(2));
            QCOMPARE(modified, quint64(0));
        } else {
            QCOMPARE(flags, quint16(0));       // stored, not compressed
            QCOMPARE(be16(v1, 6), quint16(0)); // any country
            QCOMPARE(be16(v1, 8), quint16(1)); // the C language
            QVERIFY(modified > 0);
        }
        // The root has no name entry to check.
        if (i == 0)
            continue;
        quint32 hash = 0;
        QCOMPARE(nodeName(tables.names, be32(v1, 0), &hash), order.at(i));
        QCOMPARE(hash, resourceHash(order.at(i)));
    }
    // Root: five children from node 1; res1: ten from node 6.
    QCOMPARE(be32(tables.structV1, 6), quint32(5));
    QCOMPARE(be32(tables.structV1, 10), quint32(1));
    QCOMPARE(be32(tables.structV1, 14 + 6), quint32(10));
    QCOMPARE(be32(tables.structV1, 14 + 10), quint32(6));
}

void TestResources::bothTreesReadBackThroughQt_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("format 1") << 1;
    QTest::newRow("format 2") << 2;
}

void TestResources::bothTreesReadBackThroughQt()
{
    QFETCH(int, version);
    const Resource1Tables tables = resource1Tables();
    const QByteArray image =
        rccImage(version, version == 1 ? tables.structV1 : tables.structV2, tables.data, tables.names);
    // A root per format keeps each registration apart from :/ and from the other.
    const QString root = QStringLiteral("/format%1").arg(version);
    const auto* bytes = reinterpret_cast<const uchar*>(image.constData());
    QVERIFY(QResource::registerResource(bytes, root));

    QStringList paths;
    for (const QString& file : rootEntries.mid(1))
        paths << file;
    for (const QString& file : res1Files)
        paths << "res1/" + file;
    for (const QString& path : paths) {
        const QByteArray mapped = readAll(":" + root + "/" + path);
        QVERIFY2(!mapped.isEmpty(), qPrintable(path));
        QCOMPARE(mapped, readAll(":/" + path));
        // Only format 2 stores modification times, so lastModified is valid exactly when version
        // is 2.
        QCOMPARE(QFileInfo(":" + root + "/" + path).lastModified().isValid(), version == 2);
    }
    const auto entries = QDir::AllEntries | QDir::NoDotAndDotDot;
    QStringList expected = rootEntries;
    expected.sort();
    // Under its own root the collection stands alone, so its root listing can be compared exactly,
    // unlike at :/.
    QCOMPARE(QDir(":" + root).entryList(entries, QDir::Name), expected);
    expected = res1Files;
    expected.sort();
    QCOMPARE(QDir(":" + root + "/res1").entryList(entries, QDir::Name), expected);

    QVERIFY(QResource::unregisterResource(bytes, root));
}

void TestResources::registeredTreeMatchesRunningQt()
{
    // Only the second format carries modification times; with this Qt it is the one registered.
    QVERIFY(QFileInfo(":/fileLock.png").lastModified().isValid());
    QVERIFY(QFileInfo(":/res1/up.png").lastModified().isValid());
}

void TestResources::titleSpritesBesideExecutable_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("min") << "min.png";
    QTest::newRow("max") << "max.png";
    QTest::newRow("restore") << "restore.png";
    QTest::newRow("close") << "close.png";
}

void TestResources::titleSpritesBesideExecutable()
{
    QFETCH(QString, file);
    QVERIFY2(!QFile::exists(":/" + file), "title sprites stay out of the collection");

    const QImage strip(QCoreApplication::applicationDirPath() + "/" + file);
    // 108 pixels across hold four 27-pixel frames; only the first three are checked.
    QCOMPARE(strip.size(), QSize(108, 27));
    // Normal, hover and pressed show the first three 27-pixel frames: each must draw something of its own.
    QImage frames[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = strip.copy(27 * i, 0, 27, 27).convertToFormat(QImage::Format_ARGB32);
        int visible = 0;
        for (int y = 0; y < 27; ++y)
            for (int x = 0; x < 27; ++x)
                visible += qAlpha(frames[i].pixel(x, y)) > 0;
        QVERIFY2(visible > 0, qPrintable(QString("frame %1 is empty").arg(i)));
    }
    // Pairwise inequality makes each of the three states look different from the others.
    QVERIFY(frames[0] != frames[1]);
    QVERIFY(frames[1] != frames[2]);
    QVERIFY(frames[0] != frames[2]);
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
