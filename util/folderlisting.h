#pragma once

// A folder's entries, read by each platform's own means: on Windows the walk
// of MinGW's std::filesystem fails on paths past 259 characters (a deeper
// folder listed the current folder's files in its place), so there Win32
// lists the extended path. Names come back as the file system has them; the
// caller joins them to the folder text it was given.

#include <QString>

#include <vector>

struct FolderEntry
{
    QString name;
    bool isFolder = false; // through a link too; false when that cannot be found out
    bool isLink = false;   // a symbolic link (on Windows a junction too)
};

// The entries of `folder` in the order in which the file system gives them,
// "." and ".." left out. Returns 0, or the errno value of the failure when the
// folder cannot be listed or its listing breaks off.
int readFolder(const QString& folder, std::vector<FolderEntry>* entries);

// Whether `path` names a regular file, also through links; false when it
// cannot be examined.
bool isRegularFile(const QString& path);
