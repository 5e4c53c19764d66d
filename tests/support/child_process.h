// Runs a piece of a test in a child process, for tests of what two processes
// do at once or of what a process that dies leaves behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace halvard::testing
