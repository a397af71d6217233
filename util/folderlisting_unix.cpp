// A folder's entries on Unix (see folderlisting.h).

#include "folderlisting.h"

#include "fileio.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

int errnoOf(const std::error_code& code)
{
    return code ? code.default_error_condition().value() : 0;
}

} // namespace

int readFolder(const QString& folder, std::vector<FolderEntry>* entries)
{
    std::error_code code;
    fs::directory_iterator it(toFsPath(folder), code);
    for (const fs::directory_iterator end; !code && it != end; it.increment(code)) {
        // The type the listing carries, a link's followed: a folder that can
        // be read but not entered still tells its sub-folders apart.
        std::error_code kindCode;
        FolderEntry entry;
        entry.name = fromFsPath(it->path().filename());
        entry.isFolder = it->is_directory(kindCode);
        entry.isLink = it->is_symlink(kindCode);
        entries->push_back(entry);
    }
    return errnoOf(code);
}

bool isRegularFile(const QString& path)
{
    std::error_code ignored;
    return fs::is_regular_file(fs::status(toFsPath(path), ignored));
}
