#pragma once

// Runs a piece of a test without the powers of root. Permission checks are
// what a user meets, but CI runs as root, for whom a write-protected file or a
// folder that cannot be entered is no obstacle. The body runs in a forked
// child that, when it is root, first becomes the user "nobody"; it must make
// its own files (a QTemporaryDir of its own), and it reports through the text
// it returns, which the parent compares.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// The text the body returned, or nothing when the child could not be made,
// could not give up root, or did not end normally.
inline std::optional<QByteArray> runUnprivileged(const std::function<QByteArray()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(2);
        }
        const QByteArray reply = body();
        const ssize_t written = ::write(channel[1], reply.constData(), static_cast<std::size_t>(reply.size()));
        ::_exit(written == reply.size() ? 0 : 3);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        return std::nullopt;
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return reply;
}
#endif
