// A file held by a writer that runs elsewhere, as a save still running in
// another PID namespace (or on another host sharing the folder) holds its
// temporary file: a child process enters a PID namespace of its own, where
// its process number means nothing here, and holds an exclusive
// open-file-description lock on the file until the holder is let go.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace halvard::testing {

class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::filesystem::path& file) {
        int ready[2], stop[2];
        if (pipe(ready) != 0 || pipe(stop) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(stop[1]);
            unshare(CLONE_NEWPID);  // where the machine refuses, the pid is still another's
            const pid_t holder = fork();
            if (holder == 0) {
                const int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
                struct flock whole {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                const char held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 1 : 0;
                if (write(ready[1], &held, 1) != 1) _exit(1);
                char end;
                while (read(stop[0], &end, 1) > 0) {
                }
                _exit(0);
            }
            int status = 0;
            if (holder > 0) waitpid(holder, &status, 0);
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        char held = 0;
        held_ = child_ > 0 && read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
    }
    ~HeldElsewhere() { Release(); }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool Held() const { return held_; }
    // Lets the file go, as the writer's end does.
    void Release() {
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
        if (child_ > 0) waitpid(child_, nullptr, 0);
        child_ = -1;
        held_ = false;
    }

private:
    pid_t child_ = -1;
    int stop_ = -1;
    bool held_ = false;
};

}  // namespace halvard::testing
