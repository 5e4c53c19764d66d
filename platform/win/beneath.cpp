#include "beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace win {

namespace {

// Set once openat2 is known to be refused as a call: from then on every
// opening walks one name at a time. Never cleared, since neither a kernel
// nor a filter gives a call back; the call working is never remembered, since
// a filter can be put on the process at any time.
std::atomic<bool> callRefused{false};

int OpenAt2(int dirFd, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

// TRUE when openat2's failure with `error` is the call refused rather than
// an answer about the path: the plain opening of the folder it was given,
// which the caller holds, fails too with EPERM or ENOSYS. Any other EPERM
// (a file the host will not open so) keeps its meaning.
bool CallRefused(int dirFd, int error) {
    if (error != EPERM && error != ENOSYS) return false;
    const int fd = OpenAt2(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    if (errno != EPERM && errno != ENOSYS) return false;
    callRefused.store(true, std::memory_order_relaxed);
    return true;
}

// After an opening of `name` in `folder` that did not follow a link failed
// with `error`: ELOOP when the name is a link that openat2 would have been
// asked to go through (the host says ENOTDIR where a folder was asked for),
// else `error`.
int LinkOr(int folder, const char* name, int error) {
    struct stat st {};
    if (error == ENOTDIR && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
}

// Closes `fd` unless it is the caller's, keeping errno.
void CloseOwn(int fd, int callers) {
    if (fd == callers) return;
    const int error = errno;
    ::close(fd);
    errno = error;
}

// OpenBeneath, one name at a time: each folder on the way is opened in the
// one before it, never through a link, so the walk cannot leave `dirFd`.
int OneNameAtATime(int dirFd, const std::string& relative, int flags, mode_t mode) {
    if (!relative.empty() && relative[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    std::vector<std::string> names;
    for (std::size_t pos = 0; pos <= relative.size();) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) slash = relative.size();
        if (slash > pos) names.push_back(relative.substr(pos, slash - pos));
        pos = slash + 1;
    }
    if (names.empty()) {
        errno = ENOENT;
        return -1;
    }
    const bool asItself = (flags & O_NOFOLLOW) != 0;  // a link at the end
    int folder = dirFd;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const char* name = names[i].c_str();
        if (names[i] == "..") {
            CloseOwn(folder, dirFd);
            errno = EXDEV;
            return -1;
        }
        const bool last = i + 1 == names.size();
        const int next =
            last ? ::openat(folder, name, flags | O_NOFOLLOW, mode)
                 : ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link at the end is the caller's to take as the host does
            // when it asked for O_NOFOLLOW; any other link is refused.
            if (!last || !asItself) errno = LinkOr(folder, name, errno);
            CloseOwn(folder, dirFd);
            return -1;
        }
        CloseOwn(folder, dirFd);
        folder = next;
    }
    // O_PATH opens a link at the end as itself: given only to a caller
    // that asked for O_NOFOLLOW, as openat2 gives it.
    struct stat st {};
    if ((flags & O_PATH) && !asItself && ::fstat(folder, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(folder);
        errno = ELOOP;
        return -1;
    }
    return folder;
}

}  // namespace

int OpenBeneath(int dirFd, const std::string& relative, int flags, mode_t mode) {
    flags |= O_CLOEXEC;
    if (!callRefused.load(std::memory_order_relaxed)) {
        const int fd = OpenAt2(dirFd, relative.c_str(), flags, mode);
        if (fd >= 0) return fd;
        const int error = errno;
        if (!CallRefused(dirFd, error)) {
            errno = error;
            return -1;
        }
    }
    return OneNameAtATime(dirFd, relative, flags, mode);
}

}  // namespace win
