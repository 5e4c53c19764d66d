#include "leases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "paths.h"
#include "win.h"

namespace win {

namespace {

// The kernel's table of locks: about 60 bytes a lock, so a million locks
// fit; a longer one is not read to its end, and the look fails.
constexpr std::size_t kLocksMost = 64u << 20;
constexpr std::size_t kMountsMost = 16u << 20;
constexpr std::size_t kFdInfoMost = 1u << 20;
// Longer than any line of these files (a mount line holds two paths and
// its options).
constexpr std::size_t kLongestLine = 16u << 10;
constexpr std::size_t kPiece = 64u << 10;

enum class Read { Done, Stopped, Failed };

// Calls `take(line)` for each line of the /proc file `path` (without its
// line feed) until it answers false, reading in pieces and holding at most
// one line. Failed (with errno) when the file cannot be read, is longer
// than `most` bytes (EFBIG) or holds a line past kLongestLine (EOVERFLOW).
template <class Take>
Read EachLine(const char* path, std::size_t most, Take take) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Read::Failed;
    std::vector<char> piece(kPiece);
    std::string line;
    std::size_t total = 0;
    Read result = Read::Done;
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = Read::Failed;
            break;
        }
        if (got == 0) {
            if (!line.empty() && !take(std::string_view(line))) result = Read::Stopped;
            break;
        }
        total += static_cast<std::size_t>(got);
        if (total > most) {
            errno = EFBIG;
            result = Read::Failed;
            break;
        }
        bool stop = false;
        for (std::string_view rest(piece.data(), static_cast<std::size_t>(got)); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            line.append(rest.substr(0, end));
            if (line.size() > kLongestLine) {
                errno = EOVERFLOW;
                result = Read::Failed;
                stop = true;
                break;
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
            if (!take(std::string_view(line))) {
                result = Read::Stopped;
                stop = true;
                break;
            }
            line.clear();
        }
        if (stop) break;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

// The next field of `line` (fields are parted by blanks), taken off it.
std::string_view NextField(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t");
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

template <class Number>
bool ParseNumber(std::string_view text, Number& out, int base) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

struct Device {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const Device&) const = default;
};

// "major:minor" in `base`, and with `rest` what follows a further colon.
bool ParseDevice(std::string_view text, int base, Device& out, std::string_view* rest = nullptr) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view minor = text.substr(colon + 1);
    if (rest) {
        const std::size_t second = minor.find(':');
        if (second == std::string_view::npos) return false;
        *rest = minor.substr(second + 1);
        minor = minor.substr(0, second);
    } else if (minor.find(':') != std::string_view::npos) {
        return false;
    }
    return ParseNumber(text.substr(0, colon), out.major, base) &&
           ParseNumber(minor, out.minor, base);
}

// The device that the kernel's tables give the files of the mount holding
// `fd`: st_dev is another one on some file systems (a btrfs subvolume, an
// overlay). False when it cannot be told.
bool MountDevice(int fd, Device& out) {
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    std::string id;
    EachLine(info.c_str(), kFdInfoMost, [&](std::string_view line) {
        if (!line.starts_with("mnt_id:")) return true;
        line.remove_prefix(7);
        id = std::string(NextField(line));
        return false;
    });
    if (id.empty()) return false;
    bool found = false;
    EachLine("/proc/self/mountinfo", kMountsMost, [&](std::string_view line) {
        if (NextField(line) != id) return true;
        NextField(line);  // the parent mount
        found = ParseDevice(NextField(line), 10, out);
        return false;
    });
    return found;
}

}  // namespace

DWORD LeaseOnOpenFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
    std::vector<Device> devices{{::major(st.st_dev), ::minor(st.st_dev)}};
    Device mount;
    if (MountDevice(fd, mount) && !(mount == devices[0])) devices.push_back(mount);
    // A line: "<n>: LEASE  ACTIVE    READ  <pid> <major>:<minor>:<inode> 0 EOF",
    // major and minor in hex; a waiter's line has "->" after the number.
    bool leased = false;
    const Read read = EachLine("/proc/locks", kLocksMost, [&](std::string_view line) {
        NextField(line);  // its number
        if (NextField(line) != "LEASE") return true;
        if (NextField(line) == "BREAKER") return true;  // one waiting for the break
        NextField(line);                                // the kind of lease
        NextField(line);                                // the holder's process
        Device device;
        std::string_view inodeText;
        std::uint64_t inode = 0;
        if (!ParseDevice(NextField(line), 16, device, &inodeText) ||
            !ParseNumber(inodeText, inode, 10) || inode != st.st_ino)
            return true;
        for (const Device& d : devices) leased = leased || d == device;
        return !leased;
    });
    // No table to read: this system cannot tell.
    if (read == Read::Failed) return errno == ENOENT ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno);
    return leased ? ERROR_LOCK_VIOLATION : 0;
}

DWORD LeaseOnFile(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolvePath(path, target, FollowLast::No)) return ::GetLastError();
    if (!target.exists || target.isLink) return 0;
    HostPlace place;
    if (!place.Open(target)) return ::GetLastError();
    // A descriptor of the file that is no opening of it: it breaks no lease.
    const int fd = place.OpenTarget(O_PATH);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? 0 : PlaceError(errno);
    const DWORD held = LeaseOnOpenFile(fd);
    ::close(fd);
    return held;
}

}  // namespace win
