// A file held by a writer that runs elsewhere, as a save still running in
// another PID namespace (or on another host sharing the folder) holds its
// temporary file: a child process enters a PID namespace of its own, where
// its process number means nothing here, and holds the file until the
// holder is let go: by an exclusive open-file-description lock on the whole
// file, or as other programs lock theirs, a flock() or a record lock of a
// few bytes away from the first; or by a lease, as a file server holds the
// files its clients have open (read: broken by an opening for writing;
// write: by any opening). Signalled that its lease is being broken, the
// holder keeps it, as a server does while it asks its client to let go, and
// tells at the end whether anyone broke it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace halvard::testing {

class HeldElsewhere {
public:
    enum class Kind { OpenFileDescription, Flock, RecordAway, ReadLease, WriteLease };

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
                const bool lease = kind == Kind::ReadLease || kind == Kind::WriteLease;
                const int fd = open(file.c_str(), (kind == Kind::ReadLease ? O_RDONLY : O_RDWR) |
                                                      O_NOFOLLOW | O_CLOEXEC);
                // A break of the lease signals its holder: noted, and the
                // lease kept until the end, as a server waits for its client.
                static volatile sig_atomic_t broken = 0;
                struct sigaction noted {};
                noted.sa_handler = [](int) { broken = 1; };
                sigaction(SIGIO, &noted, nullptr);
                const int leaseType = kind == Kind::ReadLease ? F_RDLCK : F_WRLCK;
                struct flock range {};
                range.l_type = F_WRLCK;
                range.l_whence = SEEK_SET;
                if (kind == Kind::RecordAway) {
                    range.l_start = 100;
                    range.l_len = 10;
                }
                const bool locked = kind == Kind::Flock        ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                    : kind == Kind::RecordAway ? fcntl(fd, F_SETLK, &range) == 0
                                    : lease ? fcntl(fd, F_SETLEASE, leaseType) == 0
                                            : fcntl(fd, F_OFD_SETLK, &range) == 0;
                const char held = fd >= 0 && locked ? 1 : 0;
                if (write(ready[1], &held, 1) != 1) _exit(1);
                for (char end;;) {
                    const ssize_t n = read(stop[0], &end, 1);
                    if (n == 0 || (n < 0 && errno != EINTR)) break;
                }
                const char kept = !broken && (!lease || fcntl(fd, F_GETLEASE) == leaseType);
                if (write(ready[1], &kept, 1) != 1) _exit(1);
                _exit(0);
            }
            int status = 0;
            if (holder > 0) waitpid(holder, &status, 0);
            _exit(0);
        }
        close(ready[1]);
        close(stop[0]);
        stop_ = stop[1];
        ready_ = ready[0];
        char held = 0;
        held_ = child_ > 0 && read(ready_, &held, 1) == 1 && held == 1;
    }
    ~HeldElsewhere() { Release(); }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool Held() const { return held_; }
    // Lets the file go, as the writer's end does. True when the holder kept
    // its hold to the end: a lease that no one broke.
    bool Release() {
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
        char kept = 0;
        if (ready_ >= 0) kept_ = held_ && read(ready_, &kept, 1) == 1 && kept == 1;
        if (ready_ >= 0) close(ready_);
        ready_ = -1;
        if (child_ > 0) waitpid(child_, nullptr, 0);
        child_ = -1;
        held_ = false;
        return kept_;
    }

private:
    pid_t child_ = -1;
    int stop_ = -1;
    int ready_ = -1;
    bool held_ = false;
    bool kept_ = false;
};

}  // namespace halvard::testing
