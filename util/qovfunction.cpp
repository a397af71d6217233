#include "qovfunction.h"

#include "fileio.h"
#include "folderlisting.h"
#include "qoverror.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Correctly rounded with exact ties to even, on every platform; the tie rules
// of printf and QString::number differ between C libraries.
QString oneDecimal(double value)
{
    char buffer[64];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    Q_ASSERT(result.ec == std::errc());
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

// Only a real separator at the end spares the second one. Off Windows a
// backslash is an ordinary character of a name: a folder named "bs\" still
// needs its "/".
bool endsWithSeparator(const QString& folder)
{
#ifdef Q_OS_WIN
    if (folder.endsWith(QLatin1Char('\\'))) {
        return true;
    }
#endif
    return folder.endsWith(QLatin1Char('/'));
}

// The platform's own separator: on Linux a backslash is an ordinary character
// of a file name, so joining with one would name files that do not exist.
QString joinPath(const QString& folder, const QString& name)
{
    if (endsWithSeparator(folder)) {
        return folder + name;
    }
    return folder + QDir::separator() + name;
}

QStringList listRegularFiles(const QString& directory)
{
    std::vector<FolderEntry> entries;
    const int error = readFolder(directory, &entries);
    if (error != 0) {
        throwFileError(error, directory);
    }
    QStringList result;
    for (const FolderEntry& entry : entries) {
        // The joined path itself is examined, not the type the listing
        // carries: a folder that can be read but not entered still names its
        // files, yet their sizes cannot be read. An entry that cannot be
        // examined is skipped.
        const QString path = joinPath(directory, entry.name);
        if (isRegularFile(path)) {
            result.append(path);
        }
    }
    return result;
}

// One folder of the walk. False when it cannot be listed to the end; then it
// contributes nothing.
bool listFolder(const QString& folder, QStringList& files, std::vector<QString>& subFolders)
{
    std::vector<FolderEntry> entries;
    if (readFolder(folder, &entries) != 0) {
        return false;
    }
    for (const FolderEntry& entry : entries) {
        const QString path = joinPath(folder, entry.name);
        if (!entry.isFolder) {
            files.append(path);
        } else if (!entry.isLink) {
            // A linked folder is neither a file nor walked, which also keeps
            // link cycles out of the walk.
            subFolders.push_back(path);
        }
    }
    return true;
}

QStringList walkFiles(const QString& directory)
{
    QStringList result;
    std::vector<QString> pending{directory};
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        QStringList files;
        std::vector<QString> subFolders;
        if (!listFolder(folder, files, subFolders)) {
            continue;
        }
        result += files;
        // Reversed onto the stack, so that the first sub-folder is walked next.
        pending.insert(pending.end(), subFolders.rbegin(), subFolders.rend());
    }
    return result;
}

// Returns 0 or the errno value of the failure, with `failed` naming the folder
// that could not be made.
int makeFolders(const QString& folder, QString& failed)
{
    fs::path named = toFsPath(folder);
    if (!named.has_filename()) {
        named = named.parent_path(); // a trailing separator
    }
    const fs::path head = named.parent_path();
    if (!head.empty() && head != named) {
        const QString headText = fromFsPath(head);
        if (!directoryOrFile_exists(headText)) {
            const int error = makeFolders(headText, failed);
            // Existing by now means someone else made it; that is fine.
            if (error != 0 && error != EEXIST) {
                return error;
            }
            if (named.filename() == ".") {
                return 0;
            }
        }
    }
    const int error = createFolder(folder);
    if (error != 0) {
        failed = folder;
    }
    return error;
}

double cutToWhole(double value)
{
    if (!std::isfinite(value)) {
        throw QovError(QStringLiteral("图片尺寸超出范围"));
    }
    return std::trunc(value);
}

} // namespace

std::optional<SizePair> getSizeInNiceString(qint64 size, bool a_kilobyte_is_1024_bytes)
{
    if (size < 0) {
        throw QovError(QStringLiteral("文件大小居然小于0？？？"));
    }
    const int base = a_kilobyte_is_1024_bytes ? 1024 : 1000;
    const auto table =
        std::find_if(SUFFIXES.begin(), SUFFIXES.end(), [base](const SizeUnits& units) { return units.base == base; });
    // The unit is chosen before the number is rounded, so 1048575 bytes read
    // "1024.0KB", not "1.0MB".
    double quotient = static_cast<double>(size);
    for (const char* unit : table->units) {
        quotient /= base;
        if (quotient < base) {
            return SizePair{oneDecimal(quotient), QString::fromLatin1(unit)};
        }
    }
    return std::nullopt;
}

std::optional<SizePair> qov_getFileSize(const QString& filePath)
{
    return getSizeInNiceString(statFileSize(filePath));
}

QStringList list_img_file(const QString& directory, bool isIncludeSubFolder)
{
    return isIncludeSubFolder ? walkFiles(directory) : listRegularFiles(directory);
}

bool directoryOrFile_exists(const QString& directory)
{
    std::error_code ignored;
    return fs::exists(toFsPath(directory), ignored);
}

void make_directory(const QString& directory)
{
    QString failed;
    const int error = makeFolders(directory, failed);
    if (error != 0) {
        throwFileError(error, failed);
    }
}

ImageSize get_xiangsu(const QString& danwei, double w, double h, double dpi)
{
    if (danwei == QStringLiteral("像素")) {
        return {w, h};
    }
    // Millimetres to pixels; one is added even to a whole quotient.
    return {cutToWhole(w * dpi / 25.4) + 1, cutToWhole(h * dpi / 25.4) + 1};
}

ImageSize resize_by_width(double oriW, double oriH, double dstW)
{
    if (oriW == 0) {
        throw QovError(QStringLiteral("原图宽度为0，无法按宽度缩放"));
    }
    const double rate = oriH / oriW;
    return {dstW, cutToWhole(dstW * rate)};
}

ImageSize resize_by_height(double oriW, double oriH, double dstH)
{
    if (oriH == 0) {
        throw QovError(QStringLiteral("原图高度为0，无法按高度缩放"));
    }
    const double rate = oriW / oriH;
    return {cutToWhole(dstH * rate), dstH};
}

ImageSize resize_by_percent(double oriW, double oriH, double perW, double perH)
{
    return {cutToWhole(oriW * perW * 0.01), cutToWhole(oriH * perH * 0.01)};
}

ImageSize resize_by_size(double dstW, double dstH)
{
    return {dstW, dstH};
}
