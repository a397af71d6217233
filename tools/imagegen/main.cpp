// Draws the program's pictures: the resource collection's 14 images and the four title-bar sprite strips.
// Usage: zkep_imagegen <output folder>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QVector>

#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

const QColor logoColour(18, 228, 18);
const QColor eyeColour(244, 244, 244);
const QColor iconColour(198, 198, 198);

// Icons are drawn on a 200-unit canvas, the logo on a 256-unit one, whatever the pixel size.
constexpr qreal iconCanvas = 200;
constexpr qreal logoCanvas = 256;
constexpr qreal outline = 14;

// Paints the shape as coverage only, then gives every covered pixel exactly one colour, so the picture stays
// flat (one RGB value) with antialiased edges carried by alpha alone.
QImage flatImage(int size, qreal canvas, const QColor& colour, const Drawing& draw)
{
    QImage mask(size, size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / canvas, size / canvas);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        draw(p);
    }
    QImage out(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int a = qAlpha(src[x]);
            dst[x] = a == 0 ? qRgba(0, 0, 0, 0) : qRgba(colour.red(), colour.green(), colour.blue(), a);
        }
    }
    return out;
}

void strokePath(QPainter& p, const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    p.strokePath(path, QPen(Qt::white, width, Qt::SolidLine, cap, Qt::RoundJoin));
}

void strokeLine(QPainter& p, QPointF a, QPointF b, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPath path(a);
    path.lineTo(b);
    strokePath(p, path, width, cap);
}

// Clears a band around a line so that the line drawn next stands apart from what it crosses.
void clearLine(QPainter& p, QPointF a, QPointF b, qreal width)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    strokeLine(p, a, b, width);
    p.restore();
}

// Straight segments through the points in order; closeSubpath() makes it a polygon outline.
QPainterPath polyline(const QVector<QPointF>& points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(points));
    return path;
}

void plusSign(QPainter& p, QPointF centre, qreal arm)
{
    strokeLine(p, centre - QPointF(arm, 0), centre + QPointF(arm, 0), outline, Qt::SquareCap);
    strokeLine(p, centre - QPointF(0, arm), centre + QPointF(0, arm), outline, Qt::SquareCap);
}

// Shield on a 256-unit canvas; the icons reuse it scaled down.
QPainterPath shieldPath()
{
    QPainterPath path(QPointF(128, 18));
    path.cubicTo(158, 36, 190, 44, 220, 46);
    path.lineTo(220, 118);
    path.cubicTo(220, 180, 180, 218, 128, 240);
    path.cubicTo(76, 218, 36, 180, 36, 118);
    path.lineTo(36, 46);
    path.cubicTo(66, 44, 98, 36, 128, 18);
    path.closeSubpath();
    return path;
}

void drawLogo(QPainter& p)
{
    strokePath(p, shieldPath(), 16);
    // The emblem: a locked padlock with a keyhole cut through its body.
    QPainterPath shackle(QPointF(104, 128));
    shackle.lineTo(104, 104);
    shackle.arcTo(QRectF(104, 80, 48, 48), 180, -180);
    shackle.lineTo(152, 128);
    strokePath(p, shackle, 12);
    QPainterPath body;
    body.addRoundedRect(QRectF(88, 122, 80, 66), 10, 10);
    p.drawPath(body);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(128, 148), 9, 9);
    p.drawPolygon(QPolygonF({QPointF(123, 150), QPointF(133, 150), QPointF(137, 174), QPointF(119, 174)}));
    p.restore();
}

QPainterPath eyeOutline()
{
    QPainterPath path(QPointF(14, 100));
    path.quadTo(100, 10, 186, 100);
    path.quadTo(100, 190, 14, 100);
    path.closeSubpath();
    return path;
}

void drawEyeOpen(QPainter& p)
{
    strokePath(p, eyeOutline(), outline);
    p.drawEllipse(QPointF(100, 100), 28, 28);
}

void drawEyeClosed(QPainter& p)
{
    strokePath(p, eyeOutline(), outline);
    clearLine(p, QPointF(34, 34), QPointF(166, 166), outline * 2.4);
    strokeLine(p, QPointF(34, 34), QPointF(166, 166), outline);
}

void drawAddFile(QPainter& p)
{
    QPainterPath page = polyline({{42, 14}, {118, 14}, {158, 54}, {158, 186}, {42, 186}});
    page.closeSubpath();
    strokePath(p, page, outline);
    strokePath(p, polyline({{118, 14}, {118, 54}, {158, 54}}), outline);
    plusSign(p, QPointF(100, 122), 30);
}

void drawAddFolder(QPainter& p)
{
    QPainterPath folder = polyline({{14, 40}, {76, 40}, {94, 60}, {186, 60}, {186, 170}, {14, 170}});
    folder.closeSubpath();
    strokePath(p, folder, outline);
    plusSign(p, QPointF(100, 115), 30);
}

void drawBin(QPainter& p)
{
    strokeLine(p, QPointF(26, 48), QPointF(174, 48), outline);
    strokePath(p, polyline({{74, 48}, {80, 20}, {120, 20}, {126, 48}}), outline);
    strokePath(p, polyline({{44, 68}, {56, 186}, {144, 186}, {156, 68}}), outline);
    for (const qreal x : {78.0, 100.0, 122.0})
        strokeLine(p, QPointF(x, 92), QPointF(x, 160), 12);
}

void drawEncrypt(QPainter& p)
{
    // The logo's shield, scaled so that it spans the canvas from y 14 to y 186.
    constexpr qreal scale = 172.0 / 222.0;
    p.save();
    p.translate(100, 100);
    p.scale(scale, scale);
    p.translate(-128, -129);
    strokePath(p, shieldPath(), outline / scale);
    p.restore();
    strokePath(p, polyline({{64, 102}, {90, 128}, {138, 76}}), outline + 2);
}

void drawOpenLock(QPainter& p)
{
    QPainterPath body;
    body.addRoundedRect(QRectF(36, 92, 128, 94), 14, 14);
    strokePath(p, body, outline);
    p.drawEllipse(QPointF(100, 128), 12, 12);
    p.drawRoundedRect(QRectF(94, 130, 12, 30), 4, 4);
    // The right leg ends short of the body: the shackle is open.
    QPainterPath shackle(QPointF(66, 92));
    shackle.lineTo(66, 50);
    shackle.arcTo(QRectF(66, 16, 68, 68), 180, -180);
    shackle.lineTo(134, 62);
    strokePath(p, shackle, outline);
}

void drawAbout(QPainter& p)
{
    QPainterPath ring;
    ring.addEllipse(QPointF(100, 100), 84, 84);
    strokePath(p, ring, outline);
    p.drawEllipse(QPointF(100, 58), 12, 12);
    p.drawRoundedRect(QRectF(90, 82, 20, 70), 5, 5);
}

// A solid triangle pointing right, turned by the given angle about the canvas centre.
Drawing arrow(qreal degrees)
{
    return [degrees](QPainter& p) {
        p.translate(100, 100);
        p.rotate(degrees);
        p.translate(-100, -100);
        p.drawPolygon(QPolygonF({QPointF(36, 20), QPointF(182, 100), QPointF(36, 180)}));
    };
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "imagegen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void putLe16(QByteArray& out, int v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void putLe32(QByteArray& out, quint32 v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((v >> shift) & 0xff));
}

// Qt's ICO writer stores bitmaps only; PNG-coded entries need this small container written by hand:
// ICONDIR, one ICONDIRENTRY per image, then the PNG files one after another.
QByteArray icoBytes(const QVector<QImage>& images)
{
    QVector<QByteArray> pngs;
    for (const QImage& image : images)
        pngs.append(pngBytes(image));
    QByteArray out;
    putLe16(out, 0); // reserved
    putLe16(out, 1); // type: icon
    putLe16(out, images.size());
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // A dimension byte of 0 means 256.
        out.append(char(images[i].width() & 0xff));
        out.append(char(images[i].height() & 0xff));
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        putLe16(out, 1);     // colour planes
        putLe16(out, 32);    // bits per pixel
        putLe32(out, quint32(pngs[i].size()));
        putLe32(out, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out.append(png);
    return out;
}

// Title-bar sprites: four 27-pixel frames side by side (normal, hover, pressed, unused), which the style
// sheet picks with the slices "0 81 0 0", "0 54 0 27" and "0 27 0 54".
constexpr int frameSize = 27;

QImage spriteStrip(const Drawing& glyph, bool closeButton)
{
    struct Frame
    {
        QColor background;
        QColor ink;
    };
    const Frame frames[4] = {
        {Qt::transparent, QColor(198, 198, 198)},
        {closeButton ? QColor(212, 48, 48) : QColor(64, 64, 64), Qt::white},
        {closeButton ? QColor(150, 28, 28) : QColor(96, 96, 96), Qt::white},
        {Qt::transparent, QColor(110, 110, 110)},
    };
    QImage strip(4 * frameSize, frameSize, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 4; ++i) {
        p.save();
        p.translate(i * frameSize, 0);
        p.fillRect(QRect(0, 0, frameSize, frameSize), frames[i].background);
        p.setPen(QPen(frames[i].ink, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        glyph(p);
        p.restore();
    }
    return strip;
}

void glyphMin(QPainter& p)
{
    p.drawLine(QPointF(8, 18.5), QPointF(19, 18.5));
}

void glyphMax(QPainter& p)
{
    p.drawRect(QRectF(8.5, 8.5, 10, 10));
}

void glyphRestore(QPainter& p)
{
    p.drawRect(QRectF(7.5, 10.5, 9, 9));
    p.drawPath(polyline({{10.5, 10.5}, {10.5, 7.5}, {19.5, 7.5}, {19.5, 16.5}, {16.5, 16.5}}));
}

void glyphClose(QPainter& p)
{
    p.drawLine(QPointF(8.5, 8.5), QPointF(18.5, 18.5));
    p.drawLine(QPointF(18.5, 8.5), QPointF(8.5, 18.5));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zkep_imagegen <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("res1"))) {
        std::fprintf(stderr, "imagegen: cannot create %s\n", argv[1]);
        return 1;
    }

    struct Picture
    {
        const char* path;
        int size;
        qreal canvas;
        QColor colour;
        Drawing draw;
    };
    const Picture pictures[] = {
        {"fileLock.png", 256, logoCanvas, logoColour, drawLogo},
        {"eyesClose.png", 200, iconCanvas, eyeColour, drawEyeClosed},
        {"eyes.png", 200, iconCanvas, eyeColour, drawEyeOpen},
        {"res1/add_file.png", 200, iconCanvas, iconColour, drawAddFile},
        {"res1/add_folder.png", 200, iconCanvas, iconColour, drawAddFolder},
        {"res1/del.png", 200, iconCanvas, iconColour, drawBin},
        {"res1/encpng.png", 200, iconCanvas, iconColour, drawEncrypt},
        {"res1/decpng.png", 200, iconCanvas, iconColour, drawOpenLock},
        {"res1/about.png", 200, iconCanvas, iconColour, drawAbout},
        {"res1/right.png", 200, iconCanvas, iconColour, arrow(0)},
        {"res1/down.png", 200, iconCanvas, iconColour, arrow(90)},
        {"res1/left.png", 200, iconCanvas, iconColour, arrow(180)},
        {"res1/up.png", 200, iconCanvas, iconColour, arrow(270)},
    };
    bool ok = true;
    for (const Picture& picture : pictures) {
        const QImage image = flatImage(picture.size, picture.canvas, picture.colour, picture.draw);
        ok = writeFile(out.filePath(QString::fromLatin1(picture.path)), pngBytes(image)) && ok;
    }

    // The icon file's images are drawn at each size, not scaled down from the largest.
    QVector<QImage> logos;
    for (const int size : {64, 128, 256})
        logos.append(flatImage(size, logoCanvas, logoColour, drawLogo));
    ok = writeFile(out.filePath(QStringLiteral("fileLock.ico")), icoBytes(logos)) && ok;

    const struct
    {
        const char* path;
        Drawing glyph;
        bool closeButton;
    } sprites[] = {
        {"min.png", glyphMin, false},
        {"max.png", glyphMax, false},
        {"restore.png", glyphRestore, false},
        {"close.png", glyphClose, true},
    };
    for (const auto& sprite : sprites)
        ok = writeFile(out.filePath(QString::fromLatin1(sprite.path)),
                       pngBytes(spriteStrip(sprite.glyph, sprite.closeButton))) &&
             ok;
    return ok ? 0 : 1;
}
