#pragma once

// A small file system image mounted through FUSE for one test: exFAT through
// exfat-fuse, or FAT through fusefat. Both ignore case in names, keep no
// owners, and offer neither O_TMPFILE nor hard links, as the drives that
// users carry between machines. Only root mounts them here.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>

class FuseMount
{
public:
    enum class Kind { ExFat, Fat };

    FuseMount() = default;
    ~FuseMount() { unmount(); }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Makes an image of `kind` (kept outside the test's own folder) and
    // mounts it on `mountPoint`, a folder made here. Returns an empty text,
    // or why this machine cannot, to skip the test with. A mount that fails
    // otherwise is a failure: its text begins with "failed".
    QString mount(Kind kind, const QString& mountPoint)
    {
        if (::geteuid() != 0) {
            return QStringLiteral("only root mounts a FUSE file system here");
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            return QStringLiteral("/dev/fuse is missing: the kernel offers no FUSE");
        }
        const QStringList programs = kind == Kind::ExFat
                                         ? QStringList{"mkfs.exfat", "losetup", "mount.exfat-fuse", "umount"}
                                         : QStringList{"mkfs.vfat", "fusefat", "fusermount", "umount"};
        for (const QString& program : programs) {
            if (find(program).isEmpty()) {
                return program + QStringLiteral(" is missing (tools/ensure-packages.sh installs it)");
            }
        }
        m_images = std::make_unique<QTemporaryDir>();
        if (!m_images->isValid() || ::mkdir(QFile::encodeName(mountPoint).constData(), 0755) != 0) {
            return QStringLiteral("failed: no folder for the image or the mount");
        }
        const QString image = m_images->filePath(QStringLiteral("image"));
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(32 * 1024 * 1024)) {
            return QStringLiteral("failed: no image file");
        }
        file.close();
        QString output;
        if (kind == Kind::ExFat) {
            if (!run(QStringLiteral("mkfs.exfat"), {image}, &output)) {
                return QStringLiteral("failed: mkfs.exfat: ") + output;
            }
            // As root, exfat-fuse mounts block devices only.
            if (!run(QStringLiteral("losetup"), {"--find", "--show", image}, &output)) {
                return QStringLiteral("no loop device for the image: ") + output;
            }
            m_loop = output.trimmed();
            if (!run(QStringLiteral("mount.exfat-fuse"), {m_loop, mountPoint}, &output)) {
                return QStringLiteral("failed: mount.exfat-fuse: ") + output;
            }
        } else {
            if (!run(QStringLiteral("mkfs.vfat"), {image}, &output)) {
                return QStringLiteral("failed: mkfs.vfat: ") + output;
            }
            if (!run(QStringLiteral("fusefat"), {"-o", "rw+", image, mountPoint}, &output)) {
                return QStringLiteral("failed: fusefat: ") + output;
            }
        }
        m_mountPoint = mountPoint;
        struct stat mounted;
        struct stat parent;
        const QByteArray above = QFile::encodeName(mountPoint + QStringLiteral("/.."));
        if (::stat(QFile::encodeName(mountPoint).constData(), &mounted) != 0 ||
            ::stat(above.constData(), &parent) != 0 || mounted.st_dev == parent.st_dev) {
            return QStringLiteral("failed: nothing is mounted on ") + mountPoint;
        }
        return QString();
    }

    // Lazily where the mount is still busy (a child that was killed may still
    // hold a file there); a loop device still held goes once it is let go.
    void unmount()
    {
        if (!m_mountPoint.isEmpty()) {
            QString output;
            const bool done = run(QStringLiteral("fusermount"), {"-u", m_mountPoint}, &output) ||
                              run(QStringLiteral("umount"), {m_mountPoint}, &output) ||
                              run(QStringLiteral("fusermount"), {"-u", "-z", m_mountPoint}, &output) ||
                              run(QStringLiteral("umount"), {"-l", m_mountPoint}, &output);
            Q_UNUSED(done);
            m_mountPoint.clear();
        }
        if (!m_loop.isEmpty()) {
            QString output;
            run(QStringLiteral("losetup"), {"-d", m_loop}, &output);
            m_loop.clear();
        }
        m_images.reset();
    }

private:
    // Also in the system folders, which a user's PATH may lack.
    static QString find(const QString& program)
    {
        const QString found = QStandardPaths::findExecutable(program);
        return found.isEmpty() ? QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                               : found;
    }

    // Runs `program` to its end; its output goes through a file, since a
    // FUSE driver leaves a daemon behind that keeps what it inherited open.
    bool run(const QString& program, const QStringList& arguments, QString* output) const
    {
        const QString log = m_images ? m_images->filePath(QStringLiteral("log")) : QStringLiteral("/dev/null");
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(log);
        process.setStandardErrorFile(log, QIODevice::Append);
        process.start(find(program), arguments);
        const bool ok =
            process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        QFile file(log);
        *output = file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
        return ok;
    }

    std::unique_ptr<QTemporaryDir> m_images;
    QString m_loop;
    QString m_mountPoint;
};

#endif
