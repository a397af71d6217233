// A folder's entries on Windows (see folderlisting.h): Win32's own listing on
// the extended path, so that no length of path is too long.

#include "folderlisting.h"

#include "fileio_win_p.h"

#include <QScopeGuard>

#include <cerrno>

using namespace FileIoPrivate;
using namespace FileIoWindows;

namespace {

QString joined(const QString& extendedFolder, const QString& name)
{
    // A drive's root keeps its separator: \\?\C:\.
    return extendedFolder.endsWith(QLatin1Char('\\')) ? extendedFolder + name
                                                      : extendedFolder + QLatin1Char('\\') + name;
}

// What the extended path leads to, links followed; Kind::Other where it
// cannot be examined.
Kind kindThroughLinks(const QString& extended)
{
    Status status;
    bool exists = false;
    return statusOfPath(extended, &status, &exists) == 0 && exists ? status.kind : Kind::Other;
}

bool isFolder(const QString& extended)
{
    return kindThroughLinks(extended) == Kind::Folder;
}

} // namespace

int readFolder(const QString& folder, std::vector<FolderEntry>* entries)
{
    if (isDeviceName(folder)) {
        return EINVAL;
    }
    const QString extended = extendedPath(folder);
    WIN32_FIND_DATAW data;
    const HANDLE find = ::FindFirstFileExW(wide(joined(extended, QStringLiteral("*"))), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder without even "." and ".." (a drive's root) has nothing to find.
        return error == ERROR_FILE_NOT_FOUND && isFolder(extended) ? 0 : errnoOf(error);
    }
    const auto close = qScopeGuard([find] { ::FindClose(find); });
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        FolderEntry entry;
        entry.name = name;
        entry.isLink = isLink(data.dwFileAttributes, data.dwReserved0);
        entry.isFolder =
            entry.isLink ? isFolder(joined(extended, name)) : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries->push_back(entry);
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : errnoOf(error);
}

bool isRegularFile(const QString& path)
{
    return !isDeviceName(path) && kindThroughLinks(extendedPath(path)) == Kind::Regular;
}
