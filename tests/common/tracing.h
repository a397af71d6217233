#pragma once

// Following the system calls of a forked child: the child asks to be traced
// as the first thing it does, and the parent takes over at its stop. Where
// the system forbids tracing, the child says so by its exit status and the
// test is skipped.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_LINUX
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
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

// The text at `address` in thread `tid`: a path that a system call is given.
inline QByteArray peekText(pid_t tid, quint64 address)
{
    QByteArray text;
    for (int i = 0; i < 4096; i += static_cast<int>(sizeof(long))) {
        errno = 0;
        const long word =
            ::ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(address + static_cast<quint64>(i)), nullptr);
        if (errno != 0) {
            break;
        }
        char bytes[sizeof word];
        std::memcpy(bytes, &word, sizeof word);
        for (const char c : bytes) {
            if (c == 0) {
                return text;
            }
            text += c;
        }
    }
    return text;
}

// Whether the traced call is an open that asks for a file without a name
// (O_TMPFILE), which some file systems refuse.
inline bool opensUnnamedFile(const __ptrace_syscall_info& info)
{
    return info.entry.nr == SYS_openat && (info.entry.args[2] & O_TMPFILE) == O_TMPFILE;
}

// Whether this machine's tracer can make a system call fail without running
// it (failSyscall below): the registers that say so differ by processor.
#if defined(__x86_64__)
constexpr bool kCanFailSyscalls = true;
#else
constexpr bool kCanFailSyscalls = false;
#endif

// At the entry of a system call of the stopped thread `tid`: the call does
// not run. At its exit: it returns `result`.
inline bool skipSyscall(pid_t tid)
{
#if defined(__x86_64__)
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
        return false;
    }
    regs.orig_rax = static_cast<unsigned long long>(-1); // no such call
    return ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
    Q_UNUSED(tid);
    return false;
#endif
}
inline bool setSyscallResult(pid_t tid, long result)
{
#if defined(__x86_64__)
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) {
        return false;
    }
    regs.rax = static_cast<unsigned long long>(result);
    return ::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
    Q_UNUSED(tid);
    Q_UNUSED(result);
    return false;
#endif
}

// Follows every thread of the child `pid` that called traceMe() to the
// child's end and calls `atEntry` at each system call it makes, before the
// call runs. Where `atEntry` returns an errno value, the call does not run
// and fails with that value (see kCanFailSyscalls); 0 lets it run. The ended
// child is left to its parent to collect.
inline Trace traceAndFailSyscalls(pid_t pid, const std::function<int(pid_t, const __ptrace_syscall_info&)>& atEntry)
{
    const Trace start = startTrace(pid);
    if (start != Trace::Done) {
        return start;
    }
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, 0) != 0) {
        return Trace::NotReached;
    }
    std::map<pid_t, int> failing; // threads in a call that is to fail, with its errno value
    for (;;) {
        // Each event is looked at before it is collected, so that the
        // child's own end is not.
        siginfo_t next{};
        if (::waitid(P_ALL, 0, &next, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) {
            return Trace::NotReached;
        }
        const pid_t tid = next.si_pid;
        const bool ended = next.si_code == CLD_EXITED || next.si_code == CLD_KILLED || next.si_code == CLD_DUMPED;
        if (ended && tid == pid) {
            return Trace::Done;
        }
        int status = 0;
        if (::waitpid(tid, &status, __WALL) != tid) {
            return Trace::NotReached;
        }
        if (ended) {
            continue;
        }
        int signal = 0;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0) {
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    const int error = atEntry(tid, info);
                    if (error != 0 && skipSyscall(tid)) {
                        failing[tid] = error;
                    }
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && failing.count(tid) != 0) {
                    setSyscallResult(tid, -failing[tid]);
                    failing.erase(tid);
                }
            }
        } else if (stop != SIGTRAP && stop != SIGSTOP) {
            signal = stop; // not ours (a new thread's first stop, a clone event): deliver it
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, signal);
    }
}

// traceAndFailSyscalls() for a tracer that only watches.
inline Trace traceSyscalls(pid_t pid, const std::function<void(pid_t, const __ptrace_syscall_info&)>& atEntry)
{
    return traceAndFailSyscalls(pid, [&](pid_t tid, const __ptrace_syscall_info& info) {
        atEntry(tid, info);
        return 0;
    });
}

#endif
