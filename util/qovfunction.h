#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>
#include <utility>

// The unit names of a size text for one base. There is no unit for bytes.
struct SizeUnits
{
    int base;
    std::array<const char*, 8> units;
};

// Keyed by the base. Constant-initialised, so that it exists before any code
// of the process, static initialisers included, can ask for a size text.
inline constexpr std::array<SizeUnits, 2> SUFFIXES = {{
    {1000, {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"}},
    {1024, {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"}},
}};

struct SizePair
{
    QString number; // one decimal, no thousands separator: "1.5", "1024.0"
    QString unit;   // "KB" to "YB"

    // What the file list shows: "1.5KB".
    QString text() const { return number + unit; }

    bool operator==(const SizePair& other) const { return number == other.number && unit == other.unit; }
    bool operator!=(const SizePair& other) const { return !(*this == other); }
};

// Empty when the size is too large for "YB". Throws QovError for a negative
// size.
std::optional<SizePair> getSizeInNiceString(qint64 size, bool a_kilobyte_is_1024_bytes = true);

// Size text (base 1024) of what the path names; for a folder, the size the
// file system reports for the entry itself. Throws QovError when the path
// cannot be examined.
std::optional<SizePair> qov_getFileSize(const QString& filePath);

// The files of `directory` in the file system's order, each the folder text as
// given joined with the name (a trailing backslash counts as a separator only on Windows).
// Without sub-folders only paths that name a regular file (through links)
// count, and a folder that cannot be listed throws QovError; with them the
// walk is depth first, lists every entry that is not a folder, skips what it
// cannot read and never throws.
QStringList list_img_file(const QString& directory, bool isIncludeSubFolder);

// A symbolic link counts by its target. Never throws.
bool directoryOrFile_exists(const QString& directory);

// Creates the folder and every missing folder above it. Throws QovError when
// the path already exists (folder or file) or a folder cannot be created.
void make_directory(const QString& directory);

// Image sizes as (width, height). Sides are doubles so that lengths in
// millimetres and any size fit; every side the functions compute is a whole
// number, the fraction cut off towards zero; one that comes out infinite or
// not a number throws QovError.
using ImageSize = std::pair<double, double>;

// "像素" returns the size unchanged; any other unit takes millimetres.
ImageSize get_xiangsu(const QString& danwei, double w, double h, double dpi);
// Keep the aspect ratio; throw QovError when the source side divided by is 0.
ImageSize resize_by_width(double oriW, double oriH, double dstW);
ImageSize resize_by_height(double oriW, double oriH, double dstH);
ImageSize resize_by_percent(double oriW, double oriH, double perW, double perH);
ImageSize resize_by_size(double dstW, double dstH);
