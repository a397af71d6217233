// The file system failing in the middle of a call: the disk fills up, the
// input changes size while it is read, the container ends early. After each
// the input, a file that already had the output's name and the rest of the
// folder must be as they were, with no temporary file left.
//
// The disk and the input are made to fail in a child process, so that the
// test's own process keeps its limits: a file-size limit stands in for a full
// disk (CI runs as root, so permissions would prove nothing), and the child
// is traced so that the input is changed at an exact point of its reading.

#include "child.h"
#include "containertest.h"
#include "padding.h"
#include "qovencAndDec.h"
#include "qoverror.h"
#include "tracing.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/ptrace.h>
#include <sys/syscall.h>
#endif

namespace {

// In place of a read position: once the whole input has been read, before
// the first chunk is written.
constexpr qint64 kOnceRead = -2;

constexpr qint64 kPlainSize = 200000;                             // three full chunks and a part
constexpr qint64 kCipherSize = kPlainSize + 16 - kPlainSize % 16; // with its block of padding

enum class Damage { None, CutShort, BadPadding }; // of a container's last chunk

struct Outcome
{
    bool ran = false; // the child ended normally
    bool ok = false;  // the call returned
    QString message;  // the failure's text
};

#ifdef Q_OS_UNIX

// Runs `call` in a forked child after `prepare`; see ChildOptions for
// `control`.
Outcome callInChild(const std::function<void()>& prepare, const std::function<void()>& call,
                    const std::function<bool(pid_t)>& control = {})
{
    ChildOptions options;
    options.prepare = prepare;
    options.control = control;
    const ChildRun run = runInChild(options, [&] {
        char status = 'f';
        QByteArray message;
        try {
            call();
            status = 'o';
        } catch (const QovError& e) {
            message = e.what();
        } catch (...) {
            status = 'x';
        }
        return message.prepend(status);
    });
    Outcome outcome;
    outcome.ran = run.finished && !run.reply.isEmpty() && run.reply.at(0) != 'x';
    outcome.ok = outcome.ran && run.reply.at(0) == 'o';
    outcome.message = QString::fromUtf8(run.reply.mid(1));
    return outcome;
}

// Lets the process's files grow to `room` bytes at most, the stand-in for a
// full disk: a write past the limit fails with EFBIG instead of ending the
// process.
void limitFileSize(qint64 room)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
}

#endif

#ifdef Q_OS_LINUX

qint64 readPosition(pid_t pid, int fd)
{
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("pos:")) {
                return line.mid(4).trimmed().toLongLong();
            }
        }
    }
    return -1;
}

// What the tracer does to the child. The engine reads and writes on threads
// of its own, so every thread the child starts is traced.
struct TracePlan
{
    QString input;
    // At the first read of `input` that starts at this position or later,
    // before the read itself runs, `change` is called; -1: never.
    qint64 changeAt = -1;
    // Instead, `change` is called once the thread that reads `input` has
    // ended, before the writes held back go on (see holdWritesInto).
    bool changeOnceRead = false;
    std::function<void()> change;
    // Writes of threads other than the main one into this folder wait until
    // the thread that reads `input` has ended, so that what the reader meets
    // happens before the first chunk is written; empty: none wait. The files
    // of these tests fit the engine's ring of chunks whole, so the reader
    // never waits for the writer. (A wait of the reader is no sign of that:
    // it also waits for a lock that another thread holds for a moment.)
    QString holdWritesInto;
};

// Follows the child that asked to be traced, and the threads it starts, from
// system call to system call until the plan is carried out; then lets every
// thread run on untraced.
Trace traceChild(pid_t pid, const TracePlan& plan)
{
    const QByteArray input = QFileInfo(plan.input).canonicalFilePath().toLocal8Bit();
    const QByteArray holdFolder = QFileInfo(plan.holdWritesInto).canonicalFilePath().toLocal8Bit() + '/';
    const Trace start = startTrace(pid);
    if (start != Trace::Done) {
        return start;
    }

    QSet<pid_t> traced{pid};
    bool changed = plan.changeAt < 0 && !plan.changeOnceRead;
    bool released = plan.holdWritesInto.isEmpty();
    pid_t reader = 0;
    pid_t held = 0;
    // Once the plan is carried out, every thread is let go at its next stop.
    auto resume = [&](pid_t tid, int signal) {
        if (changed && released) {
            ::ptrace(PTRACE_DETACH, tid, nullptr, signal);
            traced.remove(tid);
        } else {
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, signal);
        }
    };
    pid_t tid = pid;
    int signal = 0;
    int status = 0;
    QElapsedTimer sinceLastStop;
    sinceLastStop.start();
    for (;;) {
        if (tid != 0) {
            resume(tid, signal);
            if (traced.isEmpty()) {
                return Trace::Done;
            }
        }
        signal = 0;
        tid = ::waitpid(-1, &status, __WALL | WNOHANG);
        if (tid == 0) {
            // A hold that keeps the child from ever ending would hang here.
            if (sinceLastStop.elapsed() > 60000) {
                return Trace::NotReached;
            }
            ::usleep(20);
            continue;
        }
        if (tid < 0) {
            return Trace::NotReached;
        }
        sinceLastStop.restart();
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            traced.remove(tid);
            if (tid == pid) {
                return Trace::NotReached; // ended before the plan was carried out
            }
            if (tid == reader && !released) {
                if (plan.changeOnceRead && !changed) {
                    plan.change();
                    changed = true;
                }
                released = true;
                if (held != 0) {
                    resume(held, 0);
                }
            }
            tid = 0;
            if (traced.isEmpty() && changed && released) {
                return Trace::Done;
            }
            continue;
        }
        traced.insert(tid);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) {
            unsigned long thread = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &thread) == 0) {
                traced.insert(static_cast<pid_t>(thread));
            }
            continue;
        }
        if (WSTOPSIG(status) == SIGSTOP) {
            continue; // a new thread's first stop
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // not ours: deliver it
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        const int fd = static_cast<int>(info.entry.args[0]);
        if (info.entry.nr == SYS_read && fdTarget(tid, fd) == input) {
            if (tid != pid) {
                reader = tid;
            }
            if (!changed && plan.changeAt >= 0 && readPosition(tid, fd) >= plan.changeAt) {
                plan.change();
                changed = true;
            }
        } else if (info.entry.nr == SYS_write && !released && held == 0 && tid != pid &&
                   fdTarget(tid, fd).startsWith(holdFolder)) {
            held = tid;
            tid = 0; // resumed when the reader has ended
        }
    }
}

#endif

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void diskFull_data();
    void diskFull();
    void inputChangesSize_data();
    void inputChangesSize();
    void failureOrder_data();
    void failureOrder();
    void containerCutOff_data();
    void containerCutOff();
    void noThreadCanStart();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFaults::diskFull_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<qint64>("room"); // bytes the output may take

    // A container's header is 27 bytes and an info of at most 999 digits, so
    // the rows for encrypting need not know its exact length.
    QTest::newRow("encrypt, no room at all") << true << qint64(0);
    QTest::newRow("encrypt, header cut") << true << qint64(20);
    QTest::newRow("encrypt, first chunk cut") << true << qint64(1000);
    QTest::newRow("encrypt, third chunk cut") << true << qint64(140000);
    QTest::newRow("encrypt, last chunk cut") << true << kCipherSize + 27 - 1;
    QTest::newRow("encrypt, room enough") << true << kCipherSize + 27 + 999;
    QTest::newRow("decrypt, no room at all") << false << qint64(0);
    QTest::newRow("decrypt, first chunk cut") << false << qint64(1000);
    QTest::newRow("decrypt, second chunk cut") << false << qint64(70000);
    QTest::newRow("decrypt, last byte missing") << false << kPlainSize - 1;
    QTest::newRow("decrypt, exactly enough") << false << kPlainSize;
}

void TestFaults::diskFull()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a file-size limit of the process");
#else
    QFETCH(bool, encrypt);
    QFETCH(qint64, room);

    // The container of a different plain text, and a plain file where the
    // decrypted output would go: each call has an older file to overwrite.
    const QString plain = path(QStringLiteral("a.txt"));
    const QString container = path(QStringLiteral("a.zkep"));
    QVERIFY(writeFile(plain, sample(kPlainSize, 'c')));
    encrypt_file(kPassword, plain);
    QVERIFY(writeFile(plain, sample(kPlainSize)));
    const QString output = encrypt ? container : plain;

    const auto before = snapshot(m_dir->path());
    const Outcome outcome =
        callInChild([room] { limitFileSize(room); }, [&] { runEngine(encrypt, encrypt ? plain : container); });
    QVERIFY2(outcome.ran, qPrintable(outcome.message));
    if (room >= (encrypt ? 27 + 999 + kCipherSize : kPlainSize)) {
        // The limit itself lets a call through that has the room it needs.
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(snapshot(m_dir->path()).keys(), before.keys());
        QVERIFY(snapshot(m_dir->path())[QFileInfo(output).fileName()] != before[QFileInfo(output).fileName()]);
        return;
    }
    QCOMPARE(outcome.message, errnoText(EFBIG) + QStringLiteral(": ") + output);
    QCOMPARE(snapshot(m_dir->path()), before);
#endif
}

void TestFaults::inputChangesSize_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<qint64>("at");      // read position in the input's content at which it changes, or kOnceRead
    QTest::addColumn<qint64>("newSize"); // of the content; -1: unchanged
    QTest::addColumn<int>("appended");   // bytes added after that

    const qint64 content = kPlainSize;
    QTest::newRow("encrypt, emptied before the first read") << true << qint64(0) << qint64(0) << 0;
    QTest::newRow("encrypt, one byte shorter after a chunk") << true << qint64(65536) << content - 1 << 0;
    QTest::newRow("encrypt, cut at the read position") << true << qint64(131072) << qint64(131072) << 0;
    QTest::newRow("encrypt, one byte longer before the first read") << true << qint64(0) << qint64(-1) << 1;
    QTest::newRow("encrypt, a chunk longer in the middle") << true << qint64(65536) << qint64(-1) << 65536;
    QTest::newRow("encrypt, one byte longer after the last chunk") << true << content << qint64(-1) << 1;
    QTest::newRow("encrypt, one byte longer once read, before it is written") << true << kOnceRead << qint64(-1) << 1;
    QTest::newRow("decrypt, ciphertext gone before the first read") << false << qint64(0) << qint64(0) << 0;
    QTest::newRow("decrypt, one block shorter after a chunk") << false << qint64(65536) << kCipherSize - 16 << 0;
    QTest::newRow("decrypt, one byte longer in the middle") << false << qint64(65536) << qint64(-1) << 1;
    QTest::newRow("decrypt, one block longer after the last chunk") << false << kCipherSize << qint64(-1) << 16;
    QTest::newRow("decrypt, one block longer once read, before it is written")
        << false << kOnceRead << qint64(-1) << 16;
}

void TestFaults::inputChangesSize()
{
#ifndef Q_OS_LINUX
    QSKIP("needs to trace the system calls of a child process");
#else
    QFETCH(bool, encrypt);
    QFETCH(qint64, at);
    QFETCH(qint64, newSize);
    QFETCH(int, appended);

    const QString plain = path(QStringLiteral("a.txt"));
    const QString container = path(QStringLiteral("a.zkep"));
    QVERIFY(writeFile(plain, sample(kPlainSize)));
    encrypt_file(kPassword, plain);
    QVERIFY(writeFile(plain, sample(kPlainSize, 'o'))); // the older file of the output's name when decrypting
    if (encrypt) {
        QVERIFY(writeFile(container, "an older container"));
    }
    const QString input = encrypt ? plain : container;
    const QByteArray original = readFile(input);
    // The header comes before the content in a container.
    const qint64 contentStart = encrypt ? 0 : headerLength(original);

    QByteArray changed = newSize < 0 ? original : original.left(static_cast<int>(contentStart + newSize));
    changed += QByteArray(appended, 'g');
    auto expected = snapshot(m_dir->path());
    expected[QFileInfo(input).fileName()] = changed;

    TracePlan plan;
    plan.input = input;
    if (at == kOnceRead) {
        plan.changeOnceRead = true;
        plan.holdWritesInto = m_dir->path();
    } else {
        plan.changeAt = contentStart + at;
    }
    plan.change = [&] {
        QFile file(input);
        if (file.open(QIODevice::ReadWrite)) {
            file.resize(newSize < 0 ? file.size() : contentStart + newSize);
            file.seek(file.size());
            file.write(QByteArray(appended, 'g'));
        }
    };
    Trace trace = Trace::NotReached;
    const Outcome outcome = callInChild(
        traceMe, [&] { runEngine(encrypt, input); },
        [&](pid_t pid) {
            trace = traceChild(pid, plan);
            return trace == Trace::Done;
        });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY2(trace == Trace::Done, "the child never reached the read");
    QVERIFY2(outcome.ran, qPrintable(outcome.message));
    QCOMPARE(outcome.message, MsgInputChanged);
    QCOMPARE(snapshot(m_dir->path()), expected);
#endif
}

void TestFaults::failureOrder_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<qint64>("changeAt"); // read position in the input's content at which it changes, or
                                          // kOnceRead; -1: never
    QTest::addColumn<qint64>("newSize");  // of the content from then on
    QTest::addColumn<qint64>("room");     // bytes the output may take
    QTest::addColumn<bool>("holdWrites"); // the first chunk is written only after the input has been read
    QTest::addColumn<QString>("message"); // empty: the disk is full

    // Whichever failure comes first in the file wins, also when a later one
    // happens first. The encrypting rows leave room for a header of any length.
    QTest::newRow("encrypt, disk full in chunk 1, input shrinks in chunk 3 first")
        << true << Damage::None << qint64(131072) << qint64(131172) << qint64(27 + 999 + 1000) << true << QString();
    QTest::newRow("encrypt, input shrinks in chunk 3, room for chunks 1 and 2")
        << true << Damage::None << qint64(131072) << qint64(131172) << qint64(27 + 999 + 131072) << false
        << MsgInputChanged;
    QTest::newRow("decrypt, disk full in chunk 1, last chunk cut short")
        << false << Damage::CutShort << qint64(-1) << qint64(-1) << qint64(1000) << true << QString();
    QTest::newRow("decrypt, last chunk cut short, room for the chunks before")
        << false << Damage::CutShort << qint64(-1) << qint64(-1) << qint64(196608) << false << kUnaligned;
    QTest::newRow("decrypt, disk full in chunk 3, bad padding in the last")
        << false << Damage::BadPadding << qint64(-1) << qint64(-1) << qint64(140000) << true << QString();
    QTest::newRow("decrypt, bad padding in the last chunk, room for the chunks before")
        << false << Damage::BadPadding << qint64(-1) << qint64(-1) << qint64(196608) << false << MsgPaddingIncorrect;
    QTest::newRow("decrypt, disk full in the last chunk, input grows past its end first")
        << false << Damage::None << kOnceRead << kCipherSize + 16 << kPlainSize - 1 << true << QString();
}

void TestFaults::failureOrder()
{
#ifndef Q_OS_LINUX
    QSKIP("needs to trace the system calls of a child process");
#else
    QFETCH(bool, encrypt);
    QFETCH(Damage, damage);
    QFETCH(qint64, changeAt);
    QFETCH(qint64, newSize);
    QFETCH(qint64, room);
    QFETCH(bool, holdWrites);
    QFETCH(QString, message);

    const QString plain = path(QStringLiteral("a.txt"));
    const QString container = path(QStringLiteral("a.zkep"));
    if (damage == Damage::BadPadding) {
        // The last block decrypts to a last byte of 0, which is no padding.
        QVERIFY(writeFile(container, damagedContainer(kPassword, sample(kPlainSize), QByteArray(15, 'x') + '\0')));
    } else {
        QVERIFY(writeFile(plain, sample(kPlainSize)));
        encrypt_file(kPassword, plain);
        if (damage == Damage::CutShort) {
            QByteArray bytes = readFile(container);
            bytes.chop(5);
            QVERIFY(writeFile(container, bytes));
        }
    }
    // Each call has an older file to overwrite.
    QVERIFY(writeFile(plain, sample(kPlainSize, 'o')));
    if (encrypt) {
        QVERIFY(writeFile(container, "an older container"));
    }
    const QString input = encrypt ? plain : container;
    const QString output = encrypt ? container : plain;
    const QByteArray original = readFile(input);
    const qint64 contentStart = encrypt ? 0 : headerLength(original);

    auto expected = snapshot(m_dir->path());
    TracePlan plan;
    plan.input = input;
    if (changeAt != -1) {
        const int changedSize = static_cast<int>(contentStart + newSize);
        plan.changeOnceRead = changeAt == kOnceRead;
        plan.changeAt = plan.changeOnceRead ? -1 : contentStart + changeAt;
        plan.change = [input, changedSize] { QFile(input).resize(changedSize); };
        QByteArray changed = original.left(changedSize);
        expected[QFileInfo(input).fileName()] = changed + QByteArray(changedSize - changed.size(), '\0');
    }
    if (holdWrites) {
        plan.holdWritesInto = m_dir->path();
    }
    const bool traced = changeAt != -1 || holdWrites;
    Trace trace = Trace::Done;
    const Outcome outcome = callInChild(
        [&] {
            limitFileSize(room);
            if (traced) {
                traceMe();
            }
        },
        [&] { runEngine(encrypt, input); },
        traced ? std::function<bool(pid_t)>([&](pid_t pid) {
            trace = traceChild(pid, plan);
            return trace == Trace::Done;
        })
               : std::function<bool(pid_t)>());
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY2(trace == Trace::Done, "the child never reached the read");
    QVERIFY2(outcome.ran, qPrintable(outcome.message));
    QCOMPARE(outcome.message, message.isEmpty() ? errnoText(EFBIG) + QStringLiteral(": ") + output : message);
    QCOMPARE(snapshot(m_dir->path()), expected);
#endif
}

void TestFaults::containerCutOff_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");  // empty: decrypting succeeds
    QTest::addColumn<QByteArray>("plain"); // what a success writes

    // 20 bytes give two cipher blocks. The first block alone decrypts to 16
    // bytes of "x", whose last byte is no padding length.
    const QByteArray plain(20, 'x');
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.txt")), plain));
    encrypt_file(kPassword, dir.filePath(QStringLiteral("a.txt")));
    const QByteArray whole = readFile(dir.filePath(QStringLiteral("a.zkep")));
    const int header = headerLength(whole);
    QCOMPARE(whole.size(), header + 32);

    for (int length = 0; length <= whole.size(); ++length) {
        QString message;
        QByteArray result;
        if (length < header) {
            message = MsgHeaderTooShort;
        } else if (length == header) {
            result = QByteArray(); // a container of an empty file
        } else if ((length - header) % 16 != 0) {
            message = kUnaligned;
        } else if (length == header + 16) {
            message = QStringLiteral("Padding is incorrect.");
        } else {
            result = plain;
        }
        QTest::addRow("%d bytes", length) << whole.left(length) << message << result;
    }
}

void TestFaults::containerCutOff()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(QByteArray, plain);

    const QString container = path(QStringLiteral("a.zkep"));
    const QString output = path(QStringLiteral("a.txt"));
    QVERIFY(writeFile(container, bytes));
    QVERIFY(writeFile(output, "the only copy of something else"));
    auto expected = snapshot(m_dir->path());

    QCOMPARE(failureOf([&] { decrypt_file(kPassword, container); }), message);
    if (message.isEmpty()) {
        expected[QStringLiteral("a.txt")] = plain;
    }
    QCOMPARE(snapshot(m_dir->path()), expected);
}

void TestFaults::noThreadCanStart()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a process limit");
#else
    // At a user's process limit the engine cannot start its threads; it must
    // then do the file on one thread. The limit does not bind root.
    ChildOptions options;
    options.unprivileged = true;
    options.prepare = forbidNewThreads;
    const ChildRun run = runInChild(options, []() -> QByteArray {
        if (threadCanStart()) {
            return "a thread started";
        }
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("a.txt"));
        const QString container = dir.filePath(QStringLiteral("a.zkep"));
        if (!dir.isValid() || !writeFile(plain, sample(kPlainSize))) {
            return "no fixture";
        }
        QString failure = failureOf([&] { encrypt_file(kPassword, plain); });
        const QByteArray containerBytes = readFile(container);
        if (failure.isEmpty() && QFile::remove(plain)) {
            failure = failureOf([&] { decrypt_file(kPassword, container); });
        }
        if (!failure.isEmpty()) {
            return failure.toUtf8();
        }
        return (readFile(plain) == sample(kPlainSize) ? "decrypted\n" : "decrypted to something else\n") +
               containerBytes;
    });
    QVERIFY(run.finished);
    if (run.reply == "a thread started") {
        QSKIP("the process limit does not bind here");
    }
    const QByteArray decrypted = "decrypted\n";
    QVERIFY2(run.reply.startsWith(decrypted), run.reply.left(200).constData());
    // The container is the one the threads would have made.
    QVERIFY(writeFile(path(QStringLiteral("a.zkep")), run.reply.mid(decrypted.size())));
    decrypt_file(kPassword, path(QStringLiteral("a.zkep")));
    QCOMPARE(readFile(path(QStringLiteral("a.txt"))), sample(kPlainSize));
#endif
}

QTEST_APPLESS_MAIN(TestFaults)
#include "tst_faults.moc"
