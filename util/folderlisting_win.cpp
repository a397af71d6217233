// A folder's entries on Windows (see folderlisting.h): Win32's own listing on
// the extended path, so that no length of path is too long.

#include "folderlisting.h"

#include "fileio_win_p.h"

#include <QScopeGuard>

#include <cerrno>

using namespace FileIoWindows;

namespace {

QString joined(const QString& extendedFolder, const QString& name)
{
    // A drive's root keeps its separator: \\?\C:\.
    return extendedFolder.endsWith(QLatin1Char('\\')) ? extendedFolder + name
                                                      : extendedFolder + QLatin1Char('\\') + name;
}

// The attributes of what the extended path leads to, links followed; false
// when it cannot be examined. Opened for its attributes only, which neither
// writes nor conflicts with another program's sharing.
bool attributesThroughLinks(const QString& extended, DWORD* attributes)
{
    const HANDLE handle =
        ::CreateFileW(wide(extended), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const auto close = qScopeGuard([handle] { ::CloseHandle(handle); });
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    *attributes = info.dwFileAttributes;
    return true;
}

bool isFolder(const QString& extended)
{
    DWORD attributes = 0;
    return attributesThroughLinks(extended, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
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
        // Symbolic links and junctions; other reparse points (files kept in
        // the cloud, deduplicated files) are files like any other.
        entry.isLink =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(data.dwReserved0);
        entry.isFolder =
            entry.isLink ? isFolder(joined(extended, name)) : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries->push_back(entry);
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    return error == ERROR_NO_MORE_FILES ? 0 : errnoOf(error);
}

bool isRegularFile(const QString& path)
{
    DWORD attributes = 0;
    return !isDeviceName(path) && attributesThroughLinks(extendedPath(path), &attributes) &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}
