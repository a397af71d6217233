#pragma once

// Following the system calls of a forked child: the child asks to be traced
// as the first thing it does, and the parent takes over at its stop. Where
// the system forbids tracing, the child says so by its exit status and the
// test is skipped.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

enum class Trace { Done, NotReached, Refused };

// Exit status of a child that the system does not let us trace.
constexpr int kUntraceable = 4;

// The first thing a child to be traced does; the tracer takes over at the stop.
inline void traceMe()
{
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        ::_exit(kUntraceable);
    }
    ::raise(SIGSTOP);
}

// Waits for the stop of a child that called traceMe() and traces it, and
// every thread it starts, at each system call; the child stays stopped until
// the tracer lets it go on. A child that ended instead is left to its parent
// to collect. Done: the child is traced.
inline Trace startTrace(pid_t pid)
{
    siginfo_t first{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &first, WEXITED | WSTOPPED | WNOWAIT) != 0) {
        return Trace::NotReached;
    }
    if (first.si_code == CLD_EXITED || first.si_code == CLD_KILLED || first.si_code == CLD_DUMPED) {
        return first.si_code == CLD_EXITED && first.si_status == kUntraceable ? Trace::Refused : Trace::NotReached;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE) !=
            0) {
        return Trace::NotReached;
    }
    return Trace::Done;
}

// What descriptor `fd` of thread `tid` stands for: a path, "pipe:[…]" and
// the like, or nothing when it is not open.
inline QByteArray fdTarget(pid_t tid, int fd)
{
    char link[4096];
    const QByteArray fdPath = QStringLiteral("/proc/%1/fd/%2").arg(tid).arg(fd).toLocal8Bit();
    const ssize_t length = ::readlink(fdPath.constData(), link, sizeof link);
    return length > 0 ? QByteArray(link, static_cast<int>(length)) : QByteArray();
}

#endif
