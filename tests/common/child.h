#pragma once

// Runs a piece of a test in a forked child that reports through the text it
// returns. A child keeps what it does to its own process (limits, a changed
// user, being traced) away from the test's process, and a child that blocks
// can be killed where a call in the test itself would hang the suite.
//
// CI runs as root, for whom a write-protected file or a folder that cannot be
// entered is no obstacle; a child that is to meet the permission checks of a
// user gives up root first, and must then make its own files (a
// QTemporaryDir of its own).

#include <QByteArray>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/pidfd.h>
#endif

// Long enough for any call of the tests, short enough that one that blocks
// fails its test instead of the suite's own limit.
constexpr int kChildTimeLimit = 20;

// Exit status of a child whose prepare step or body let an exception out.
constexpr int kChildEscaped = 5;

// The user and the group "nobody", whom a child that gives up root becomes.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct ChildOptions
{
    // When root, the child becomes the user "nobody" before anything else.
    bool unprivileged = false;
    // Seconds the child has to give its whole reply and end, counted from
    // its start; a child still running then is killed. There is no child
    // without a limit: one that blocks would hold up the whole suite.
    int seconds = kChildTimeLimit;
    // Runs in the child before the body (after giving up root).
    std::function<void()> prepare;
    // Runs in the parent as soon as the child exists (a child that asked to
    // be traced waits for it); it returns false to give up on the child,
    // which is then killed. It may wait for the child's end: the child is
    // killed at its limit meanwhile, and that end comes then.
    std::function<bool(pid_t)> control;
};

// A preparation: the user's process limit drops to 0, so that the child can
// start no thread. The limit binds a user, not root: give up root with it.
inline void forbidNewThreads()
{
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    processes.rlim_cur = 0;
    ::setrlimit(RLIMIT_NPROC, &processes);
}

// Whether this process can start a thread now.
inline bool threadCanStart()
{
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

struct ChildRun
{
    bool finished = false; // the child ended normally, with its whole reply, within the limit
    bool timedOut = false;
    QByteArray reply;
};

// Kills a child at its limit, on a thread of its own, whatever the parent is
// doing meanwhile: a control that follows the child waits for its end
// without any limit of its own (a tracer waits in waitid).
class ChildDeadline
{
public:
    ChildDeadline(pid_t pid, std::chrono::steady_clock::time_point deadline) : m_pid(pid)
    {
#ifdef Q_OS_LINUX
        // Held by a descriptor, so that a kill never reaches another process
        // that took the number after a control collected the child.
        m_pidfd = ::pidfd_open(pid, 0);
#endif
        try {
            m_watch = std::thread([this, deadline] {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_changed.wait_until(lock, deadline, [this] { return m_over; })) {
                    m_expired = true;
                    kill();
                }
            });
        } catch (const std::system_error&) {
            // A child without a limit could hold up the suite.
            m_expired = true;
            kill();
        }
    }
    ~ChildDeadline()
    {
        stop();
        if (m_pidfd >= 0) {
            ::close(m_pidfd);
        }
    }
    ChildDeadline(const ChildDeadline&) = delete;
    ChildDeadline& operator=(const ChildDeadline&) = delete;

    void kill() const
    {
#ifdef Q_OS_LINUX
        if (m_pidfd >= 0) {
            ::pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
            return;
        }
#endif
        ::kill(m_pid, SIGKILL);
    }
    // Whether the limit was reached; once it is stopped, for good.
    bool expired()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_expired;
    }
    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_changed.notify_all();
        if (m_watch.joinable()) {
            m_watch.join();
        }
    }

private:
    const pid_t m_pid;
    int m_pidfd = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_over = false;
    bool m_expired = false;
    std::thread m_watch;
};

// The reply goes behind its length: a child that ends before it has written
// it all, by whatever exit, has given none.
constexpr int kReplyLengthSize = static_cast<int>(sizeof(qint64));

inline bool writeWhole(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

inline ChildRun runInChild(const ChildOptions& options, const std::function<QByteArray()>& body)
{
    ChildRun run;
    int channel[2];
    if (::pipe(channel) != 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        if (options.unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(2);
        }
        // Nothing may leave this block: an exception that got out would run
        // the rest of the test program in the child, whose end then passed
        // for a normal finish.
        try {
            if (options.prepare) {
                options.prepare();
            }
            const QByteArray reply = body();
            QByteArray framed(kReplyLengthSize, '\0');
            const qint64 length = reply.size();
            std::memcpy(framed.data(), &length, sizeof length);
            ::_exit(writeWhole(channel[1], framed + reply) ? 0 : 3);
        } catch (...) {
            ::_exit(kChildEscaped);
        }
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return run;
    }
    ChildDeadline limit(pid, deadline);
    if (options.control && !options.control(pid)) {
        limit.kill();
    }
    QByteArray received;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            limit.kill();
            break;
        }
        pollfd ready{channel[0], POLLIN, 0};
        const int rc = ::poll(&ready, 1, static_cast<int>(left));
        if (rc == 0 || (rc < 0 && errno == EINTR)) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = rc > 0 ? ::read(channel[0], buffer, sizeof buffer) : -1;
        if (n > 0) {
            received.append(buffer, static_cast<int>(n));
        } else if (n == 0 || errno != EINTR) {
            break; // the child closed its end: it ended, with or without its reply
        }
    }
    ::close(channel[0]);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    limit.stop();
    run.timedOut = run.timedOut || limit.expired();

    qint64 length = -1;
    if (received.size() >= kReplyLengthSize) {
        std::memcpy(&length, received.constData(), sizeof length);
        run.reply = received.mid(kReplyLengthSize);
    }
    // A control that followed the child to its end may have reaped it.
    run.finished =
        !run.timedOut && reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && length == run.reply.size();
    return run;
}
#endif
