// A file held by a writer that runs elsewhere, as a save still running in
// another PID namespace (or on another host sharing the folder) holds its
// temporary file: a child process enters a PID namespace of its own, where
// its process number means nothing here, and holds an exclusive lock on the
// file until the holder is let go: an open-file-description lock on the
// whole file, or as other programs lock theirs, a flock() or a record lock
// of a few bytes away from the first.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace halvard::testing {

class HeldElsewhere {
public:
    enum class Kind { OpenFileDescription, Flock, RecordAway };

    explicit HeldElsewhere(const std::filesystem::path& file,
                           Kind kind = Kind::OpenFileDescription) {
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
                struct flock range {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                if (kind == Kind::RecordAway) {
                    range.l_start = 100;
                    range.l_len = 10;
                }
                const bool locked = kind == Kind::Flock ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                    : kind == Kind::RecordAway
                                        ? fcntl(fd, F_SETLK, &range) == 0
                                        : fcntl(fd, F_OFD_SETLK, &range) == 0;
                const char held = fd >= 0 && locked ? 1 : 0;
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
