// Figures for the engine: throughput against `openssl enc`, peak memory of
// small and large files, and the cost per file of a batch of small ones, on
// the main folder (tmpfs where there is one) and on a disk folder. Each figure
// is printed against its goal, and a table of all of them closes the run; it
// is never part of a pass or a fail.

#include "benchtext.h"
#include "cipher.h"
#include "qovencAndDec.h"
#include "qoverror.h"
#include "verifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// 16 bytes: the key is the password itself, AES-128 as in `openssl enc -aes-128-cbc`.
const QByteArray kPassword = QByteArrayLiteral("bench-password16");
// A binary mebibyte, used for file sizes and for the 4 MiB read and write blocks; the throughput
// rates divide by 10^6 instead.
constexpr qint64 kMiB = 1024 * 1024;

// Settings of one run. main overwrites every field from the command line, after clamping the
// counts and sizes, and these defaults repeat the options' defaults.
struct Options
{
    qint64 sizeMiB = 256;
    int runs = 5;
    qint64 memoryMiB = 1024;
    int smallFiles = 1000;
    int diskFiles = 200;
    qint64 smallSize = 1024;
    bool opensslSpeed = true;
    QString openssl;
    // Names split from --only on commas without trimming, so "throughput, memory" selects
    // throughput but not " memory".
    QStringList sections;
};

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// A Goal whose value is exactly this text prints "not judged" in the table instead of a verdict,
// so the false `met` passed along with it never reads as MISSED.
const QString kNotMeasured = QStringLiteral("not measured");

// The closing table: each figure with its goal, as the sections found them.
struct Goal
{
    QString figure;
    QString value;
    QString goal; // empty: printed for reference only
    bool met = false;
};
// Filled by the sections in the order they run and printed once by printGoals. An exception from
// any section leaves the table unprinted.
std::vector<Goal> g_goals;

void addGoal(const QString& figure, const QString& value, const QString& goal, bool met)
{
    g_goals.push_back({figure, value, goal, met});
}

void printGoals()
{
    say(QStringLiteral("== Figures against their goals (load average %1)").arg(loadAverage()));
    for (const Goal& goal : g_goals) {
        // A negative field width left-aligns the figure in 58 columns; the value is right-aligned
        // in 12.
        say(QStringLiteral("  %1 %2 %3")
                .arg(goal.figure, -58)
                .arg(goal.value, 12)
                .arg(goal.goal.isEmpty() ? QStringLiteral("  (no goal)")
                                         : QStringLiteral("  goal %1: %2")
                                               .arg(goal.goal, goal.value == kNotMeasured ? QStringLiteral("not judged")
                                                                                          : verdict(goal.met))));
    }
}

double megabytesPerSecond(qint64 bytes, double seconds)
{
    // A zero time yields 0 rather than a division by zero. For example, 268435456 bytes in 0.5 s
    // gives 536.9 MB/s.
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0;
}

double median(std::vector<double> values)
{
    // Sorts its own copy. With an even count the two middle values are averaged: {3, 1, 2, 4}
    // sorts to 1, 2, 3, 4 and gives 2.5.
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double secondsOf(const std::function<void()>& work)
{
    // Wall-clock time of the whole call, so a timed openssl run includes the start-up of its
    // process.
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

void writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw QovError(file.errorString() + QStringLiteral(": ") + path);
    }
    // Written in blocks of at most 4 MiB, so 10 MiB goes out as 4, 4 and 2 MiB, and a size of 0
    // leaves an empty file. A short write throws, which ends the benchmark in main.
    qint64 left = size;
    while (left > 0) {
        const QByteArray block = randomBytes(int(std::min(left, 4 * kMiB)));
        if (file.write(block) != block.size()) {
            throw QovError(file.errorString() + QStringLiteral(": ") + path);
        }
        left -= block.size();
    }
}

bool sameContent(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    // Files that cannot be opened, or whose sizes differ, count as different without a byte being
    // read.
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) {
        return false;
    }
    // Equal sizes mean both files reach their end on the same chunk, so testing fa alone is
    // enough.
    while (!fa.atEnd()) {
        if (fa.read(4 * kMiB) != fb.read(4 * kMiB)) {
            return false;
        }
    }
    return true;
}

// Flushes a finished file to disk, as our own output is before its rename.
void syncFile(const QString& path)
{
#ifdef Q_OS_UNIX
    // Opened read-only just to get a descriptor for fsync; a file that cannot be opened is skipped
    // silently.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    // Nothing is flushed here, so the synced figures add only the timer's own cost.
    Q_UNUSED(path)
#endif
}

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Standard error is kept apart so it never mixes into the output that callers parse; it is
    // shown when the run fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // Waits without a time limit. A program that fails to start, crashes or exits non-zero counts
    // as a failure.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray errors = process.readAllStandardError().trimmed();
        say(QStringLiteral("  (%1 failed%2)")
                .arg(QFileInfo(program).fileName(),
                     errors.isEmpty() ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(errors)));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The bytes per second that `openssl speed -mr` reports for 16 KiB blocks.
std::optional<double> opensslSpeed(const QString& openssl, bool decrypt)
{
    // -evp selects the EVP interface, -bytes limits the measurement to the single 16384-byte block
    // size, and -mr makes the report machine-readable for the parse below.
    QStringList arguments = {QStringLiteral("speed"),  QStringLiteral("-evp"),  QStringLiteral("aes-128-cbc"),
                             QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-mr")};
    if (decrypt) {
        arguments << QStringLiteral("-decrypt");
    }
    const auto output = run(openssl, arguments);
    if (!output) {
        return std::nullopt;
    }
    for (const QByteArray& line : output->split('\n')) {
        // The first +F: line whose last colon-separated field parses as a number supplies the
        // rate. Without such a line, the rate counts as unavailable.
        if (line.startsWith("+F:")) {
            bool ok = false;
            const double value = line.split(':').last().trimmed().toDouble(&ok);
            if (ok) {
                return value;
            }
        }
    }
    return std::nullopt;
}

void throughput(const Options& options, const QString& folder)
{
    const qint64 size = options.sizeMiB * kMiB;
    const QDir dir(folder);
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));
    const QString ours = dir.filePath(QStringLiteral("plain.zkep"));
    const QString oursBack = dir.filePath(QStringLiteral("ours-back.bin"));
    const QString theirs = dir.filePath(QStringLiteral("openssl.enc"));
    const QString theirsBack = dir.filePath(QStringLiteral("openssl-back.bin"));

    say(QStringLiteral("== Throughput: %1 MiB of random bytes, median of %2 runs (load average %3)")
            .arg(options.sizeMiB)
            .arg(options.runs)
            .arg(loadAverage()));
    writeRandomFile(plain, size);
    // -K and -iv take raw hex, so openssl uses the password bytes as the AES-128 key with no
    // derivation of its own. One random IV serves every run of this call.
    const QString keyHex = QString::fromLatin1(kPassword.toHex());
    const QString ivHex = QString::fromLatin1(randomBytes(kAesBlockSize).toHex());
    const bool haveOpenssl = !options.openssl.isEmpty();
    auto opensslEnc = [&](bool decrypt, const QString& in, const QString& out) {
        QStringList arguments = {QStringLiteral("enc"),  QStringLiteral("-aes-128-cbc"),
                                 QStringLiteral("-K"),   keyHex,
                                 QStringLiteral("-iv"),  ivHex,
                                 QStringLiteral("-in"),  in,
                                 QStringLiteral("-out"), out};
        if (decrypt) {
            // -d goes right after enc.
            arguments.insert(1, QStringLiteral("-d"));
        }
        return run(options.openssl, arguments).has_value();
    };

    // The runs of both tools alternate so that a drift of the machine hits both.
    std::vector<double> encOurs, decOurs, encTheirs, decTheirs, encTheirsSynced, decTheirsSynced;
    for (int i = 0; i < options.runs; ++i) {
        // Each output is removed before its run, so every run writes a fresh file. `ours` must be
        // the name that the one-path encrypt_file writes to, since decrypt_file reads it back from
        // there.
        QFile::remove(ours);
        encOurs.push_back(secondsOf([&] { encrypt_file(kPassword, plain); }));
        QFile::remove(oursBack);
        decOurs.push_back(secondsOf([&] { decrypt_file(kPassword, ours, oursBack); }));
        if (haveOpenssl) {
            QFile::remove(theirs);
            // openssl's return value is ignored here; a failed openssl run shows up later as a
            // failed round-trip check. The synced figures add the time of a separate fsync of the
            // output.
            double t = secondsOf([&] { opensslEnc(false, plain, theirs); });
            encTheirs.push_back(t);
            encTheirsSynced.push_back(t + secondsOf([&] { syncFile(theirs); }));
            QFile::remove(theirsBack);
            t = secondsOf([&] { opensslEnc(true, theirs, theirsBack); });
            decTheirs.push_back(t);
            decTheirsSynced.push_back(t + secondsOf([&] { syncFile(theirsBack); }));
        }
    }
    // Only the last run's outputs are compared. A change in our round trip throws and ends the
    // whole run, while a failed openssl round trip only drops the comparison.
    if (!sameContent(plain, oursBack)) {
        throw QovError(QStringLiteral("our round trip changed the file"));
    }
    const bool theirsOk = haveOpenssl && sameContent(plain, theirsBack);

    // Prints the median seconds and the rate they imply for the whole file, and returns the median
    // for the ratios.
    auto line = [&](const QString& what, const std::vector<double>& times) {
        const double t = median(times);
        say(QStringLiteral("  %1 %2 s  %3 MB/s")
                .arg(what, -26)
                .arg(fixed(t, 3), 7)
                .arg(fixed(megabytesPerSecond(size, t)), 8));
        return t;
    };
    const double encOursT = line(QStringLiteral("encrypt_file"), encOurs);
    const double decOursT = line(QStringLiteral("decrypt_file"), decOurs);
    if (!theirsOk) {
        say(QStringLiteral("  openssl enc: not available, no comparison"));
        // Placeholders keep these rows in the table whether or not openssl ran.
        addGoal(QStringLiteral("encrypt time / openssl enc time"), kNotMeasured, QStringLiteral("<= 0.75"), false);
        addGoal(QStringLiteral("decrypt time / openssl enc -d time"), kNotMeasured, QStringLiteral("<= 0.75"), false);
        QFile::remove(theirs);
        QFile::remove(theirsBack);
    } else {
        const double encTheirsT = line(QStringLiteral("openssl enc"), encTheirs);
        const double decTheirsT = line(QStringLiteral("openssl enc -d"), decTheirs);
        const double encSyncT = line(QStringLiteral("openssl enc + fsync"), encTheirsSynced);
        const double decSyncT = line(QStringLiteral("openssl enc -d + fsync"), decTheirsSynced);
        auto ratio = [&](const QString& what, const QString& tool, double oursT, double theirsT, double syncedT) {
            constexpr double kGoal = 0.75;
            // Lower is better: a goal of 0.75 means ours takes at most three quarters of openssl's
            // time. With 0.30 s against 0.50 s the ratio is 0.60, so the goal is met. The ratio
            // against openssl plus fsync is printed but never judged.
            const double r = oursT / theirsT;
            say(QStringLiteral("  ratio ours/openssl, %1 (time): %2 [goal <= %3: %4]; against openssl + fsync: %5")
                    .arg(what)
                    .arg(fixed(r, 2))
                    .arg(fixed(kGoal, 2))
                    .arg(verdict(r <= kGoal))
                    .arg(fixed(oursT / syncedT, 2)));
            addGoal(QStringLiteral("%1 time / %2 time").arg(what, tool), fixed(r, 2),
                    QStringLiteral("<= %1").arg(fixed(kGoal, 2)), r <= kGoal);
        };
        ratio(QStringLiteral("encrypt"), QStringLiteral("openssl enc"), encOursT, encTheirsT, encSyncT);
        ratio(QStringLiteral("decrypt"), QStringLiteral("openssl enc -d"), decOursT, decTheirsT, decSyncT);
        say(QStringLiteral("  (our outputs are flushed to disk before their rename; openssl enc does not flush)"));
    }

    // CBC encryption is serial: one core's cipher speed is the most an
    // encryption can reach. Decryption is not held to it.
    constexpr double kGoalPercent = 85.0;
    const QString encFigure = QStringLiteral("encrypt speed / openssl speed -evp aes-128-cbc, 16 KiB");
    const QString encGoal = QStringLiteral(">= %1 %").arg(fixed(kGoalPercent, 0));
    // Without openssl, or with --no-openssl-speed, the encryption row is still added, marked as
    // not measured.
    if (!options.opensslSpeed || !haveOpenssl) {
        addGoal(encFigure, kNotMeasured, encGoal, false);
    } else {
        const auto encLimit = opensslSpeed(options.openssl, false);
        const auto decLimit = opensslSpeed(options.openssl, true);
        auto share = [&](const QString& what, const std::optional<double>& limit, double oursT, bool judged) {
            if (!limit) {
                say(QStringLiteral("  openssl speed%1: not available").arg(what));
                if (judged) {
                    addGoal(encFigure, kNotMeasured, encGoal, false);
                }
                return;
            }
            // Compares our MB/s with openssl's bytes per second converted to MB/s. For 256 MiB in
            // 0.4 s ours is 671.1 MB/s; against 800000000 bytes/s that is 83.9 %, below the 85 %
            // goal.
            const double percent = 100.0 * megabytesPerSecond(size, oursT) / (*limit / 1e6);
            const bool met = percent >= kGoalPercent;
            say(QStringLiteral("  openssl speed -evp aes-128-cbc%1, 16 KiB blocks: %2 MB/s; ours is %3 % of it%4")
                    .arg(what, fixed(*limit / 1e6), fixed(percent),
                         judged ? QStringLiteral(" [goal %1: %2]").arg(encGoal, verdict(met)) : QString()));
            if (judged) {
                addGoal(encFigure, fixed(percent) + QStringLiteral(" %"), encGoal, met);
            }
        };
        // Only the encryption share adds a row to the table; the decryption share is printed for
        // reference.
        share(QString(), encLimit, encOursT, true);
        share(QStringLiteral(" -decrypt"), decLimit, decOursT, false);
    }
    // For files that were never made, such as openssl's outputs when openssl is absent,
    // QFile::remove just returns false.
    for (const QString& path : {plain, ours, oursBack, theirs, theirsBack}) {
        QFile::remove(path);
    }
}

// Peak resident memory of one call, measured in a child process of its own.
std::optional<qint64> peakOfChild(const QString& direction, const QString& in, const QString& out)
{
    // Reruns this same program with --peak-child, so each call starts in a fresh process free of
    // the memory used by the parent's earlier sections. The child prints its peak in KiB.
    const auto output =
        run(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-child"), direction, in, out});
    if (!output) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 kib = output->trimmed().toLongLong(&ok);
    // Output that does not parse, or a peak of 0, counts as not measured.
    return ok && kib > 0 ? std::optional<qint64>(kib) : std::nullopt;
}

qint64 ownPeakKiB()
{
    // VmHWM is Linux's high-water mark of resident memory; a line such as "VmHWM:    5200 kB"
    // yields 5200. Without /proc the result is 0, which makes the child exit with 1 and the parent
    // report not measured.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                return line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
    }
    return 0;
}

void memory(const Options& options, const QString& folder)
{
    say(QStringLiteral("== Peak resident memory, one child process per call (load average %1)").arg(loadAverage()));
    const QDir dir(folder);
    // Indexed as [size][direction]: size 0 is the 1 MiB file and size 1 the --memory-size file;
    // direction 0 encrypts and direction 1 decrypts.
    std::optional<qint64> peaks[2][2];
    const qint64 sizes[2] = {kMiB, options.memoryMiB * kMiB};
    for (int s = 0; s < 2; ++s) {
        const QString plain = dir.filePath(QStringLiteral("memory.bin"));
        const QString container = dir.filePath(QStringLiteral("memory.zkep"));
        const QString back = dir.filePath(QStringLiteral("memory-back.bin"));
        writeRandomFile(plain, sizes[s]);
        peaks[s][0] = peakOfChild(QStringLiteral("encrypt"), plain, container);
        // Each input is removed once its call has read it, so at most two of these files are in
        // the folder at once.
        QFile::remove(plain);
        peaks[s][1] = peakOfChild(QStringLiteral("decrypt"), container, back);
        QFile::remove(container);
        QFile::remove(back);
    }
    const char* directions[2] = {"encrypt", "decrypt"};
    for (int d = 0; d < 2; ++d) {
        if (!peaks[0][d] || !peaks[1][d]) {
            say(QStringLiteral("  %1: not measured on this platform").arg(QLatin1String(directions[d])));
            addGoal(QStringLiteral("peak memory, %1").arg(QLatin1String(directions[d])), kNotMeasured,
                    QStringLiteral("<= 4096 KiB"), false);
            continue;
        }
        // Measures how much the peak grows with file size: 5200 KiB for 1 MiB and 5600 KiB for
        // 1024 MiB give +400 KiB, within the 4096 KiB goal.
        const qint64 diff = *peaks[1][d] - *peaks[0][d];
        say(QStringLiteral("  %1: 1 MiB file %2 KiB, %3 MiB file %4 KiB, difference %5 KiB [goal <= 4096 KiB: %6]")
                .arg(QLatin1String(directions[d]))
                .arg(*peaks[0][d])
                .arg(options.memoryMiB)
                .arg(*peaks[1][d])
                .arg(diff)
                .arg(verdict(diff <= 4096)));
        addGoal(QStringLiteral("peak memory, %1 MiB file against 1 MiB, %2")
                    .arg(options.memoryMiB)
                    .arg(QLatin1String(directions[d])),
                (diff >= 0 ? QStringLiteral("+") : QString()) + QStringLiteral("%1 KiB").arg(diff),
                QStringLiteral("<= 4096 KiB"), diff <= 4096);
    }
}

// `judged`: the per-file goal holds for this folder; elsewhere (a disk, where
// every output is flushed before its rename) the figures are for reference.
void smallFiles(const Options& options, const QString& folder, int count, bool judged)
{
    const QString fileSystem = QString::fromLatin1(QStorageInfo(folder).fileSystemType());
    say(QStringLiteral("== Many small files: %1 files of %2 bytes in %3 (%4; load average %5)")
            .arg(count)
            .arg(options.smallSize)
            .arg(folder, fileSystem, loadAverage()));
    QDir dir(folder);
    // The files go into a subfolder. Because dir has moved into that subfolder, removeRecursively
    // at the end deletes just it.
    dir.mkdir(QStringLiteral("small"));
    dir.cd(QStringLiteral("small"));
    QStringList plains;
    for (int i = 0; i < count; ++i) {
        plains << dir.filePath(QStringLiteral("f%1.txt").arg(i));
        writeRandomFile(plains.last(), options.smallSize);
    }
    // Each call is timed on its own, and the verifier alone (made and checked
    // as the two calls do) between them, so that both see the same machine;
    // medians keep a hiccup out.
    constexpr int kVerifierEvery = 20;
    // One verifier is made up front for the check timings. The verifier calls are timed on every
    // 20th file, starting with the first, so 1000 files give 50 timings and even a single file
    // gives one.
    const QString verifier = makeVerifier(kPassword);
    std::vector<double> enc, dec, make, check;
    for (int i = 0; i < plains.size(); ++i) {
        enc.push_back(secondsOf([&] { encrypt_file(kPassword, plains.at(i)); }));
        if (i % kVerifierEvery == 0) {
            make.push_back(secondsOf([&] { makeVerifier(kPassword); }));
        }
    }
    // The plaintexts are removed first, so the folder holds only the containers, each read back
    // from splitExtension(path).root + houzhui.
    for (const QString& path : plains) {
        QFile::remove(path);
    }
    for (int i = 0; i < plains.size(); ++i) {
        dec.push_back(secondsOf([&] { decrypt_file(kPassword, splitExtension(plains.at(i)).root + houzhui); }));
        if (i % kVerifierEvery == 0) {
            check.push_back(secondsOf([&] { checkVerifier(kPassword, verifier); }));
        }
    }
    constexpr double kGoalMs = 1.0;
    auto line = [&](const char* what, const std::vector<double>& files, const std::vector<double>& verifiers) {
        const double perFile = 1000.0 * median(files);
        const double mean = 1000.0 * std::accumulate(files.begin(), files.end(), 0.0) / double(files.size());
        const double perVerifier = 1000.0 * median(verifiers);
        // Both the median and the mean must be within 1 ms, so a few slow files that lift the mean
        // miss the goal even with a good median. With a median of 0.40 ms and a verifier time of
        // 0.10 ms, the printed share is 25 %.
        const bool met = std::max(perFile, mean) <= kGoalMs;
        say(QStringLiteral("  %1: %2 ms per file (median; mean %3 ms), of which the verifier %4 ms (%5 %)%6")
                .arg(QLatin1String(what))
                .arg(fixed(perFile, 3))
                .arg(fixed(mean, 3))
                .arg(fixed(perVerifier, 3))
                .arg(fixed(100.0 * perVerifier / perFile))
                .arg(judged ? QStringLiteral(" [goal <= %1 ms: %2]").arg(fixed(kGoalMs, 0), verdict(met))
                            : QStringLiteral(" [flushed to disk before the rename; for reference]")));
        addGoal(QStringLiteral("one %1-byte file, %2, %3 (median/mean)")
                    .arg(options.smallSize)
                    .arg(QLatin1String(what), fileSystem),
                QStringLiteral("%1/%2 ms").arg(fixed(perFile, 2), fixed(mean, 2)),
                judged ? QStringLiteral("<= %1 ms").arg(fixed(kGoalMs, 0)) : QString(), met);
    };
    line("encrypt", enc, make);
    line("decrypt", dec, check);
    dir.removeRecursively();
}

int peakChild(const QStringList& arguments)
{
    // Expects a direction, an input and an output. Any direction other than encrypt decrypts.
    if (arguments.size() != 3) {
        return 2;
    }
    try {
        if (arguments.at(0) == QLatin1String("encrypt")) {
            encrypt_file(kPassword, arguments.at(1), arguments.at(2));
        } else {
            decrypt_file(kPassword, arguments.at(1), arguments.at(2));
        }
    } catch (const QovError& e) {
        // The message reaches the parent through run(), which prints a failed child's standard
        // error.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const qint64 peak = ownPeakKiB();
    // Printed even when it is 0, but the exit code 1 then makes the parent discard it.
    std::printf("%lld\n", static_cast<long long>(peak));
    return peak > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Checked before the parser is built, so the child's arguments are never parsed as options;
    // --peak-child must be the first argument.
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("--peak-child")) {
        return peakChild(arguments.mid(2));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints throughput, peak memory and per-file figures of the engine."));
    parser.addHelpOption();
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Throughput file size in MiB (256)."),
                                  QStringLiteral("MiB"), QStringLiteral("256"));
    const QCommandLineOption folder(QStringLiteral("dir"),
                                    QStringLiteral("Folder for the files (/dev/shm where it exists, else temporary)."),
                                    QStringLiteral("folder"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Timed runs per tool (5)."),
                                  QStringLiteral("count"), QStringLiteral("5"));
    const QCommandLineOption memorySize(QStringLiteral("memory-size"),
                                        QStringLiteral("Large file of the memory figures in MiB (1024)."),
                                        QStringLiteral("MiB"), QStringLiteral("1024"));
    const QCommandLineOption smallCount(QStringLiteral("small-files"), QStringLiteral("Number of small files (1000)."),
                                        QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption diskCount(QStringLiteral("disk-files"),
                                       QStringLiteral("Number of small files on the disk folder (200)."),
                                       QStringLiteral("count"), QStringLiteral("200"));
    const QCommandLineOption diskFolder(QStringLiteral("disk-dir"),
                                        QStringLiteral("Disk folder of the small files that are flushed (/var/tmp)."),
                                        QStringLiteral("folder"));
    const QCommandLineOption smallSize(QStringLiteral("small-size"),
                                       QStringLiteral("Size of one small file in bytes (1024)."),
                                       QStringLiteral("bytes"), QStringLiteral("1024"));
    const QCommandLineOption noSpeed(QStringLiteral("no-openssl-speed"),
                                     QStringLiteral("Skip `openssl speed` (it takes some seconds)."));
    const QCommandLineOption openssl(QStringLiteral("openssl"), QStringLiteral("The openssl program (from PATH)."),
                                     QStringLiteral("path"));
    const QCommandLineOption only(
        QStringLiteral("only"),
        QStringLiteral("Sections to run, comma-separated: throughput, memory, small, disk (all)."),
        QStringLiteral("sections"), QStringLiteral("throughput,memory,small,disk"));
    parser.addOptions(
        {size, folder, runs, memorySize, smallCount, diskCount, diskFolder, smallSize, noSpeed, openssl, only});
    parser.process(app);

    Options options;
    // Values that do not parse read as 0 and, like negative ones, are raised to 1. Only the
    // small-file size may be 0, which gives empty files.
    options.sizeMiB = std::max<qint64>(1, parser.value(size).toLongLong());
    options.runs = std::max(1, parser.value(runs).toInt());
    options.memoryMiB = std::max<qint64>(1, parser.value(memorySize).toLongLong());
    options.smallFiles = std::max(1, parser.value(smallCount).toInt());
    options.diskFiles = std::max(1, parser.value(diskCount).toInt());
    options.smallSize = std::max<qint64>(0, parser.value(smallSize).toLongLong());
    options.opensslSpeed = !parser.isSet(noSpeed);
    options.sections = parser.value(only).split(QLatin1Char(','));
    // findExecutable returns an empty string when openssl is not on PATH, and that turns every
    // openssl comparison off.
    options.openssl =
        parser.isSet(openssl) ? parser.value(openssl) : QStandardPaths::findExecutable(QStringLiteral("openssl"));

    // The goals are set on tmpfs, where the file system adds least of its own.
    const QString shm = QStringLiteral("/dev/shm");
    // Without --dir: /dev/shm where it is a folder, else the system's temporary folder.
    const QString base =
        parser.isSet(folder) ? parser.value(folder) : (QFileInfo(shm).isDir() ? shm : QDir::tempPath());
    const QString varTmp = QStringLiteral("/var/tmp");
    const QString diskBase =
        parser.isSet(diskFolder) ? parser.value(diskFolder) : (QFileInfo(varTmp).isDir() ? varTmp : QDir::tempPath());
    // The XXXXXX becomes a unique suffix. The folder and everything in it are removed when `work`
    // goes out of scope at the end of main.
    QTemporaryDir work(QDir(base).filePath(QStringLiteral("zkep-bench-XXXXXX")));
    if (!work.isValid()) {
        say(QStringLiteral("cannot make a folder in %1").arg(base));
        return 1;
    }
    const QStorageInfo storage(work.path());
    say(QStringLiteral("folder: %1 (%2)").arg(work.path(), QString::fromLatin1(storage.fileSystemType())));
    say(QStringLiteral("MB is 10^6 bytes; times are wall clock"));
    try {
        // Sections always run in this order, whatever order --only lists them in.
        if (options.sections.contains(QLatin1String("throughput"))) {
            throughput(options, work.path());
        }
        if (options.sections.contains(QLatin1String("memory"))) {
            memory(options, work.path());
        }
        if (options.sections.contains(QLatin1String("small"))) {
            smallFiles(options, work.path(), options.smallFiles, true);
        }
        if (options.sections.contains(QLatin1String("disk"))) {
            // Made inside the section, so it is removed as soon as the disk figures are done.
            // Failing to make it ends the run without the table.
            QTemporaryDir diskWork(QDir(diskBase).filePath(QStringLiteral("zkep-bench-XXXXXX")));
            if (!diskWork.isValid()) {
                say(QStringLiteral("cannot make a folder in %1").arg(diskBase));
                return 1;
            }
            smallFiles(options, diskWork.path(), options.diskFiles, false);
        }
        printGoals();
    } catch (const QovError& e) {
        say(QStringLiteral("failed: ") + e.message());
        return 1;
    }
    return 0;
}
