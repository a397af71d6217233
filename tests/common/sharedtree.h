#pragma once

// Trees whose entries belong to several users, for the tests of what another
// local user can do to names in a folder the writer shares with them. Root
// makes them before the writer runs: each entry is made, given to its owner,
// then given its mode again (a change of owner clears the set-group-ID bit).
// The users are ids without a passwd entry: the writer is nobody (65534, see
// child.h), others are 65533 and 65532.

#include "filetree.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes what an entry of an unknown kind stands for at `path` (its fields as
// given, the kind first); false when it cannot.
using EntryMaker = std::function<bool(const QString& path, const QStringList& fields)>;

// Entries are made in order below `root`, each "[<uid>[:<gid>] ]<entry>"
// (the group is the uid's number when absent), the owner set without
// following a link:
//   "file|<name>|<octal mode>[|<content>]"  (content: the name when absent)
//   "dir|<name>|<octal mode>"
//   "link|<name>|<target>"                  ("@" in the target stands for root)
//   "hardlink|<name>|<existing>"            another name for the entry itself,
//                                            a link's own and not its target's
//   "move|<from>|<to>"                      a rename, a folder with what it holds
// A mode "-" leaves the mode that the file system gives (FUSE mounts without
// modes). Entries of other kinds go to `other`; their third field is a mode
// too. Returns false when an entry could not be made.
inline bool makeSharedTree(const QString& root, const QStringList& entries, const EntryMaker& other = {})
{
    for (QString entry : entries) {
        int uid = -1;
        int gid = -1;
        const int space = entry.indexOf(QLatin1Char(' '));
        const int bar = entry.indexOf(QLatin1Char('|'));
        if (space >= 0 && space < bar) {
            const QStringList ids = entry.left(space).split(QLatin1Char(':'));
            bool uidOk = false;
            bool gidOk = false;
            uid = ids.at(0).toInt(&uidOk);
            gid = ids.value(1, ids.at(0)).toInt(&gidOk);
            if (!uidOk || !gidOk) {
                return false;
            }
            entry = entry.mid(space + 1);
        }
        const QStringList f = entry.split(QLatin1Char('|'));
        if (f.size() < 3) {
            return false;
        }
        const QString kind = f.at(0);
        const QString path = root + QLatin1Char('/') + f.at(1);
        const QByteArray name = localName(path);
        bool hasMode = true;
        bool ok = false;
        if (kind == QLatin1String("file")) {
            QFile file(path);
            const QByteArray content = (f.size() >= 4 ? f.at(3) : f.at(1)).toUtf8();
            ok = file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        } else if (kind == QLatin1String("dir")) {
            ok = ::mkdir(name.constData(), 0700) == 0;
        } else if (kind == QLatin1String("link")) {
            QString target = f.at(2);
            target.replace(QLatin1Char('@'), root);
            ok = ::symlink(localName(target).constData(), name.constData()) == 0;
            hasMode = false;
        } else if (kind == QLatin1String("hardlink")) {
            const QByteArray existing = localName(root + QLatin1Char('/') + f.at(2));
            ok = ::linkat(AT_FDCWD, existing.constData(), AT_FDCWD, name.constData(), 0) == 0;
            hasMode = false;
        } else if (kind == QLatin1String("move")) {
            ok = uid < 0 && ::rename(name.constData(), localName(root + QLatin1Char('/') + f.at(2)).constData()) == 0;
            hasMode = false;
        } else if (other) {
            ok = other(path, f);
        }
        if (!ok || (uid >= 0 && ::lchown(name.constData(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)) {
            return false;
        }
        if (hasMode && f.at(2) != QLatin1String("-") &&
            ::chmod(name.constData(), static_cast<mode_t>(f.at(2).toUInt(nullptr, 8))) != 0) {
            return false;
        }
    }
    return true;
}

// A picture (filetree.h) without the lines of `paths` and of what they hold.
inline QByteArray withoutEntries(const QByteArray& picture, const QStringList& paths)
{
    QByteArray rest;
    for (const QByteArray& line : picture.split('\n')) {
        bool listed = line.isEmpty();
        for (const QString& path : paths) {
            listed = listed || line.startsWith(path.toUtf8() + ' ') || line.startsWith(path.toUtf8() + '/');
        }
        if (!listed) {
            rest += line + '\n';
        }
    }
    return rest;
}

#endif
