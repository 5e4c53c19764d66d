/*
 * Intercepts renameat2, renameat, linkat, unlinkat and chmod by defining them with C linkage in
 * the test binary, so the program's calls reach these wrappers before the C library. Each wrapper
 * reads process-wide atomic settings that the HostFaults setters store. Depending on those
 * settings, it either fails with errno set or forwards the call to the next definition, found
 * through dlsym(RTLD_NEXT). linkat can also copy the file instead of linking it, or end the
 * process after a successful link. Reset clears every setting at once, for all threads.
 */
#include "host_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> noReplaceUnsupported{false};
std::atomic<bool> linksUnsupported{false};
std::atomic<bool> linksCopy{false};
std::atomic<int> failWith{0};
std::atomic<int> exitAfterLink{0};
std::atomic<int> failModeWith{0};

// The host's own function `name`, past these wrappers.
template <class Function>
Function Real(const char* name) {
    // RTLD_NEXT looks past this object in symbol search order, so the result is the next
    // definition rather than this wrapper itself.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Follows the C library's failure convention of setting errno and returning -1.
int Failed(int error) {
    errno = error;
    return -1;
}

// A link as a share shows it: the new name holds the same bytes, but is
// another file, with another number. Fails as linkat does on a taken name.
int CopyAsLink(int fromFolder, const char* from, int toFolder, const char* to) {
    // With O_NOFOLLOW, a symbolic link as the source fails to open instead of its target being
    // copied.
    const int source = ::openat(fromFolder, from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return -1;
    struct stat st {};
    // O_EXCL makes an existing name fail with EEXIST, as linkat does. The permission bits of the
    // source are kept.
    const int target = ::fstat(source, &st) == 0
                           ? ::openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                      st.st_mode & 07777)
                           : -1;
    bool copied = target >= 0;
    char buffer[4096];
    // Stops at end of file when read returns 0. A read error or a short write ends the loop with
    // copied false.
    for (ssize_t got; copied && (got = ::read(source, buffer, sizeof buffer)) != 0;)
        copied = got > 0 && ::write(target, buffer, static_cast<size_t>(got)) == got;
    // Saved before the closes, which may overwrite errno.
    const int error = errno;
    ::close(source);
    if (target >= 0) ::close(target);
    if (copied) return 0;
    if (target >= 0) ::unlinkat(toFolder, to, 0);  // no half copy stays
    errno = error;
    return -1;
}

}  // namespace

namespace halvard::testing {

void HostFaults::NoReplaceUnsupported(bool on) { noReplaceUnsupported = on; }
void HostFaults::LinksUnsupported(bool on) { linksUnsupported = on; }
void HostFaults::LinksGetOtherNumbers(bool on) { linksCopy = on; }
void HostFaults::FailNameChanges(int error) { failWith = error; }
void HostFaults::ExitAfterNextLink(int status) { exitAfterLink = status; }
void HostFaults::FailModeChanges(int error) { failModeWith = error; }
void HostFaults::Reset() {
    noReplaceUnsupported = false;
    linksUnsupported = false;
    linksCopy = false;
    failWith = 0;
    exitAfterLink = 0;
    failModeWith = 0;
}

}  // namespace halvard::testing

extern "C" {

int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
              unsigned int flags) noexcept {
    using Function = int (*)(int, const char*, int, const char*, unsigned int);
    // Resolved once, on the first call.
    static const Function real = Real<Function>("renameat2");
    // Checked first, so a set error overrides every other setting.
    if (const int error = failWith.load()) return Failed(error);
    // Only calls that carry RENAME_NOREPLACE are refused; plain renames still go through.
    if ((flags & RENAME_NOREPLACE) && noReplaceUnsupported) return Failed(EINVAL);
    return real(fromFolder, from, toFolder, to, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    using Function = int (*)(int, const char*, int, const char*);
    static const Function real = Real<Function>("renameat");
    if (const int error = failWith.load()) return Failed(error);
    return real(fromFolder, from, toFolder, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    using Function = int (*)(int, const char*, int, const char*, int);
    static const Function real = Real<Function>("linkat");
    if (const int error = failWith.load()) return Failed(error);
    if (linksUnsupported) return Failed(EPERM);
    // Copies only when flags is 0; AT_SYMLINK_FOLLOW and other flags still reach the real linkat.
    const int result = linksCopy && flags == 0 ? CopyAsLink(fromFolder, from, toFolder, to)
                                               : real(fromFolder, from, toFolder, to, flags);
    // Runs only after a successful link. _exit skips atexit handlers and stdio flushing, so the
    // process ends as if it were killed.
    if (const int status = exitAfterLink.load(); status != 0 && result == 0) _exit(status);
    return result;
}

int unlinkat(int folder, const char* name, int flags) noexcept {
    using Function = int (*)(int, const char*, int);
    static const Function real = Real<Function>("unlinkat");
    if (const int error = failWith.load()) return Failed(error);
    return real(folder, name, flags);
}

int chmod(const char* path, mode_t mode) noexcept {
    using Function = int (*)(const char*, mode_t);
    static const Function real = Real<Function>("chmod");
    // Uses its own setting, so FailNameChanges leaves chmod untouched.
    if (const int error = failModeWith.load()) return Failed(error);
    return real(path, mode);
}

}  // extern "C"
