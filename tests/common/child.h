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
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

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
    // which is then killed.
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
            const ssize_t written = ::write(channel[1], reply.constData(), static_cast<std::size_t>(reply.size()));
            ::_exit(written == reply.size() ? 0 : 3);
        } catch (...) {
            ::_exit(kChildEscaped);
        }
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return run;
    }
    if (options.control && !options.control(pid)) {
        ::kill(pid, SIGKILL);
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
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
            run.reply.append(buffer, static_cast<int>(n));
        } else if (n == 0 || errno != EINTR) {
            break; // the whole reply, or no reply at all
        }
    }
    ::close(channel[0]);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A control that followed the child to its end may have reaped it.
    run.finished = !run.timedOut && reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}
#endif
