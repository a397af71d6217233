// The file system failing in the middle of a call: the disk fills up, the
// input changes size while it is read, the container ends early. After each
// the input, a file that already had the output's name and the rest of the
// folder must be as they were, with no temporary file left.
//
// The disk and the input are made to fail in a child process, so that the
// test's own process keeps its limits: a file-size limit stands in for a full
// disk (CI runs as root, so permissions would prove nothing), and the child
// is traced so that the input is changed at an exact point of its reading.

#include "filetest.h"
#include "qovencAndDec.h"
#include "qoverror.h"
#include "scrambler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

constexpr qint64 kPlainSize = 200000; // three full chunks and a part

struct Outcome
{
    bool ran = false; // the child ended normally
    bool ok = false;  // the call returned
    QString message;  // the failure's text
};

#ifdef Q_OS_UNIX

// Runs `call` in a forked child after `prepare`. `control`, when given, runs
// in the parent as soon as the child exists (a child that asked to be traced
// waits for it); it returns false to give up on the child.
Outcome runInChild(const std::function<void()>& prepare, const std::function<void()>& call,
                   const std::function<bool(pid_t)>& control = {})
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        prepare();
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
        message.prepend(status);
        const ssize_t written = ::write(channel[1], message.constData(), static_cast<std::size_t>(message.size()));
        ::_exit(written == message.size() ? 0 : 3);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return {};
    }
    if (control && !control(pid)) {
        ::kill(pid, SIGKILL);
    }
    QByteArray reply;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            reply.append(buffer, static_cast<int>(n));
        }
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    outcome.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !reply.isEmpty() && reply.at(0) != 'x';
    outcome.ok = outcome.ran && reply.at(0) == 'o';
    outcome.message = QString::fromUtf8(reply.mid(1));
    return outcome;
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

// Exit status of a child that the system does not let us trace.
constexpr int kUntraceable = 4;

enum class Trace { Changed, NotReached, Refused };

// Follows the traced child from system call to system call. At the first
// read of `file` that starts at `position` or later, before the read itself
// runs, calls `change` and lets the child run on untraced.
Trace changeAtRead(pid_t pid, const QString& file, qint64 position, const std::function<void()>& change)
{
    const QByteArray target = QFileInfo(file).canonicalFilePath().toLocal8Bit();
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return Trace::NotReached;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUntraceable) {
        return Trace::Refused;
    }
    if (!WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        return Trace::NotReached;
    }
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0 || ::waitpid(pid, &status, 0) != pid ||
            !WIFSTOPPED(status)) {
            return Trace::NotReached;
        }
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status); // not ours: deliver it
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_read) {
            continue;
        }
        const int fd = static_cast<int>(info.entry.args[0]);
        char link[4096];
        const QByteArray fdPath = QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd).toLocal8Bit();
        const ssize_t length = ::readlink(fdPath.constData(), link, sizeof link);
        if (length <= 0 || QByteArray(link, static_cast<int>(length)) != target || readPosition(pid, fd) < position) {
            continue;
        }
        change();
        return ::ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0 ? Trace::Changed : Trace::NotReached;
    }
}

#endif

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void diskFull_data();
    void diskFull();
    void inputChangesSize_data();
    void inputChangesSize();
    void containerCutOff_data();
    void containerCutOff();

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
    const qint64 cipher = kPlainSize + 16 - kPlainSize % 16;
    QTest::newRow("encrypt, no room at all") << true << qint64(0);
    QTest::newRow("encrypt, header cut") << true << qint64(20);
    QTest::newRow("encrypt, first chunk cut") << true << qint64(1000);
    QTest::newRow("encrypt, third chunk cut") << true << qint64(140000);
    QTest::newRow("encrypt, last chunk cut") << true << cipher + 27 - 1;
    QTest::newRow("encrypt, room enough") << true << cipher + 27 + 999;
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
    const Outcome outcome = runInChild(
        [room] {
            // A write past the limit fails with EFBIG instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
        },
        [&] {
            if (encrypt) {
                encrypt_file(kPassword, plain);
            } else {
                decrypt_file(kPassword, container);
            }
        });
    QVERIFY2(outcome.ran, qPrintable(outcome.message));
    if (room >= (encrypt ? 27 + 999 + kPlainSize + 16 - kPlainSize % 16 : kPlainSize)) {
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
    QTest::addColumn<qint64>("at");      // read position in the input's content at which it changes
    QTest::addColumn<qint64>("newSize"); // of the content; -1: unchanged
    QTest::addColumn<int>("appended");   // bytes added after that

    const qint64 content = kPlainSize;
    const qint64 cipher = kPlainSize + 16 - kPlainSize % 16;
    QTest::newRow("encrypt, emptied before the first read") << true << qint64(0) << qint64(0) << 0;
    QTest::newRow("encrypt, one byte shorter after a chunk") << true << qint64(65536) << content - 1 << 0;
    QTest::newRow("encrypt, cut at the read position") << true << qint64(131072) << qint64(131072) << 0;
    QTest::newRow("encrypt, one byte longer before the first read") << true << qint64(0) << qint64(-1) << 1;
    QTest::newRow("encrypt, a chunk longer in the middle") << true << qint64(65536) << qint64(-1) << 65536;
    QTest::newRow("encrypt, one byte longer after the last chunk") << true << content << qint64(-1) << 1;
    QTest::newRow("decrypt, ciphertext gone before the first read") << false << qint64(0) << qint64(0) << 0;
    QTest::newRow("decrypt, one block shorter after a chunk") << false << qint64(65536) << cipher - 16 << 0;
    QTest::newRow("decrypt, one byte longer in the middle") << false << qint64(65536) << qint64(-1) << 1;
    QTest::newRow("decrypt, one block longer after the last chunk") << false << cipher << qint64(-1) << 16;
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
    const qint64 contentStart = encrypt ? 0 : 27 + original.mid(24, 3).toInt();

    QByteArray changed = newSize < 0 ? original : original.left(static_cast<int>(contentStart + newSize));
    changed += QByteArray(appended, 'g');
    auto expected = snapshot(m_dir->path());
    expected[QFileInfo(input).fileName()] = changed;

    Trace trace = Trace::NotReached;
    const Outcome outcome = runInChild(
        [] {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
                ::_exit(kUntraceable);
            }
            ::raise(SIGSTOP);
        },
        [&] {
            if (encrypt) {
                encrypt_file(kPassword, plain);
            } else {
                decrypt_file(kPassword, container);
            }
        },
        [&](pid_t pid) {
            trace = changeAtRead(pid, input, contentStart + at, [&] {
                QFile file(input);
                if (file.open(QIODevice::ReadWrite)) {
                    file.resize(newSize < 0 ? file.size() : contentStart + newSize);
                    file.seek(file.size());
                    file.write(QByteArray(appended, 'g'));
                }
            });
            return trace == Trace::Changed;
        });
    if (trace == Trace::Refused) {
        QSKIP("this system does not let a process trace its child");
    }
    QVERIFY2(trace == Trace::Changed, "the child never reached the read");
    QVERIFY2(outcome.ran, qPrintable(outcome.message));
    QCOMPARE(outcome.message, MsgInputChanged);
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
    const int header = 27 + whole.mid(24, 3).toInt();
    QCOMPARE(whole.size(), header + 32);

    const QString unaligned = QStringLiteral("Data must be padded to 16 byte boundary in CBC mode");
    for (int length = 0; length <= whole.size(); ++length) {
        QString message;
        QByteArray result;
        if (length < header) {
            message = MsgHeaderTooShort;
        } else if (length == header) {
            result = QByteArray(); // a container of an empty file
        } else if ((length - header) % 16 != 0) {
            message = unaligned;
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

    QString failure;
    try {
        decrypt_file(kPassword, container);
    } catch (const QovError& e) {
        failure = e.message();
    }
    QCOMPARE(failure, message);
    if (message.isEmpty()) {
        expected[QStringLiteral("a.txt")] = plain;
    }
    QCOMPARE(snapshot(m_dir->path()), expected);
}

QTEST_APPLESS_MAIN(TestFaults)
#include "tst_faults.moc"
