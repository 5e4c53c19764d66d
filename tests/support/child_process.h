// Runs a piece of a test in a child process, for tests of what two processes
// do at once or of what a process that dies leaves behind.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace halvard::testing {

// Runs `body` in a child process; its exit status (-1 when it did not exit).
template <class Body>
int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` (returning a std::string) in a child process and gives back
// what it returned; "no child" when there was none.
template <class Body>
std::string InChildTelling(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return "no child";
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = body();
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return pid < 0 ? "no child" : out;
}

// The user tests run as a user without privileges: tests run as root, whom
// no permission stops.
constexpr uid_t kNobody = 65534;

// Runs `body` (returning a std::string) in a child process that has dropped
// to the user and group `uid`, and gives back what it returned; "no child"
// or "no drop" when that failed.
template <class Body>
std::string AsUser(uid_t uid, Body body) {
    return InChildTelling([&]() -> std::string {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            return "no drop";
        return body();
    });
}

// AsUser for the user kNobody.
template <class Body>
std::string AsNobody(Body body) {
    return AsUser(kNobody, body);
}

}  // namespace halvard::testing
