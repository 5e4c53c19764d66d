#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "beneath.h"
#include "errors.h"
#include "match.h"
#include "text.h"
#include "win.h"

namespace win {

namespace {

constexpr std::size_t kMaxComponent = kMaxComponentLength;
constexpr std::size_t kMaxLongPath = 32767;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool RefusedInName(char16_t c, bool wildcardsAllowed) {
    switch (c) {
        case u'<':
        case u'>':
        case u'"':
        case u'|':
        case u':':
            return true;
        case u'*':
        case u'?':
            return !wildcardsAllowed;
        default:
            return c < 32;
    }
}

bool Fail(DWORD error) {
    ::SetLastError(error);
    return false;
}

std::string Join(const std::string& folder, std::string_view name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p.append(name);
    return p;
}

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Applies "." and ".." to an absolute host path; ".." never climbs above "/".
std::string NormalizeHost(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

bool RealPath(const std::string& path, std::string& out) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    out = real;
    std::free(real);
    return true;
}

// Checks the text of a path and splits it into the drive letter and its
// components, with "." and ".." applied (to all components but the last
// when the last is a listing pattern).
bool Parse(LPCWSTR path, bool lastIsPattern, WCHAR& letter, std::vector<std::u16string>& parts) {
    if (!path || !path[0]) return Fail(ERROR_PATH_NOT_FOUND);
    // "\\?\C:\..." is the long form: Windows takes it past MAX_PATH, up to
    // 32,767 characters in all.
    std::size_t limit = MAX_PATH;
    if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') {
        path += 4;
        limit = kMaxLongPath - 3;
    }
    if (wcslen(path) >= limit) return Fail(ERROR_FILENAME_EXCED_RANGE);
    const char16_t first = FoldAscii(path[0]);
    if (first < u'a' || first > u'z' || path[1] != u':') return Fail(ERROR_PATH_NOT_FOUND);
    letter = path[0];

    std::vector<std::u16string> raw;
    for (LPCWSTR p = path + 2; *p;) {
        if (IsSeparator(*p)) {
            ++p;
            continue;
        }
        LPCWSTR start = p;
        while (*p && !IsSeparator(*p)) ++p;
        raw.emplace_back(start, p);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i].size() > kMaxComponent) return Fail(ERROR_FILENAME_EXCED_RANGE);
        const bool wildcards = lastIsPattern && i + 1 == raw.size();
        for (char16_t c : raw[i]) {
            if (RefusedInName(c, wildcards)) return Fail(ERROR_INVALID_NAME);
        }
    }
    parts.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (lastIsPattern && i + 1 == raw.size()) {
            parts.push_back(raw[i]);
        } else if (raw[i] == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (raw[i] != u".") {
            parts.push_back(raw[i]);
        }
    }
    return true;
}

bool SameFolded(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Finds `name` in host folder `folder`: the exact name, else the first name
// in sorted order that differs only in case. FALSE with errno: ENOENT when
// missing (a name too long for the host is missing too), ENAMETOOLONG when
// the path passes the host's limit, so that nothing below it can be reached.
bool LookUp(const std::string& folder, std::u16string_view name, std::string& hostName,
            struct stat& st) {
    const std::string exact = WindowsNameToHost(name);
    if (::lstat(Join(folder, exact).c_str(), &st) == 0) {
        hostName = exact;
        return true;
    }
    if (errno == ENAMETOOLONG && exact.size() <= NAME_MAX) return false;
    if (errno != ENOENT && errno != ENAMETOOLONG) return false;

    HostDir dir(::opendir(folder.c_str()));
    if (!dir) return false;
    bool found = false;
    std::u16string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        const std::u16string wide = HostNameToWindows(candidate);
        if (!SameFolded(wide, name)) continue;
        if (!found || wide < best || (wide == best && candidate < hostName)) {
            found = true;
            best = wide;
            hostName = candidate;
        }
    }
    dir.reset();
    if (!found || ::lstat(Join(folder, hostName).c_str(), &st) != 0) {
        errno = ENOENT;
        return false;
    }
    return true;
}

enum class LinkResult { Inside, Missing, Error };

// Follows the link at host path `link` (in folder `folder`). Inside: `target`
// is the real path of an existing target inside the root. Missing: the target
// does not exist but would lie inside the root; `target` is where it would
// be. Error: the last-error code is set (5 for a target outside the root).
LinkResult FollowLink(const std::string& link, const std::string& folder, const std::string& root,
                      std::string& target) {
    if (RealPath(link, target)) {
        if (!IsInsideRoot(target, root)) {
            Fail(ERROR_ACCESS_DENIED);
            return LinkResult::Error;
        }
        return LinkResult::Inside;
    }
    if (errno == ELOOP) {
        Fail(ERROR_CANT_RESOLVE_FILENAME);
        return LinkResult::Error;
    }
    if (errno != ENOENT) {
        SetLastErrorFromErrno(errno);
        return LinkResult::Error;
    }
    // A dangling link: judge where its text points, then place the missing
    // target under the real path of its folder so that creating it cannot
    // leave the root through another link.
    char text[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) {
        Fail(ERROR_ACCESS_DENIED);
        return LinkResult::Error;
    }
    const std::string value(text, static_cast<std::size_t>(n));
    const std::string lexical = NormalizeHost(value[0] == '/' ? value : Join(folder, value));
    if (!IsInsideRoot(lexical, root)) {
        Fail(ERROR_ACCESS_DENIED);
        return LinkResult::Error;
    }
    std::string realFolder;
    if (!RealPath(DirName(lexical), realFolder)) {
        Fail(ERROR_PATH_NOT_FOUND);
        return LinkResult::Error;
    }
    if (!IsInsideRoot(realFolder, root)) {
        Fail(ERROR_ACCESS_DENIED);
        return LinkResult::Error;
    }
    target = Join(realFolder, BaseName(lexical));
    return LinkResult::Missing;
}

// The real path of a drive's root and a descriptor of it, found once per
// drive map: every resolution starts there.
struct RootInfo {
    std::string real;
    int fd = -1;
};

// Kept in a function so that paths resolved while other files' statics
// are built find it built too.
struct RootCache {
    std::mutex mutex;
    std::map<const DriveMap*, RootInfo> roots;  // maps are never freed, only retired

    // The library can be loaded and unloaded many times in one process:
    // each unload gives back the descriptors it opened.
    ~RootCache() {
        for (auto& [drive, info] : roots) {
            if (info.fd >= 0) ::close(info.fd);
        }
    }
};

RootCache& Roots() {
    static RootCache cache;
    return cache;
}

bool DriveRoot(const DriveMap* drive, RootInfo& out) {
    RootCache& cache = Roots();
    std::lock_guard lock(cache.mutex);
    auto it = cache.roots.find(drive);
    if (it == cache.roots.end()) {
        RootInfo info;
        if (!RealPath(drive->root, info.real)) return false;
        info.fd = ::open(info.real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        it = cache.roots.emplace(drive, std::move(info)).first;
    }
    out = it->second;
    return true;
}

// The common case in one call: the exact names exist and no component is a
// symbolic link. The kernel checks both, and that nothing leaves the root.
// FALSE with errno (ELOOP for a link on the way or at the end) sends the
// caller to the component-by-component walk.
bool ResolveExact(const RootInfo& root, const std::vector<std::u16string>& parts,
                  ResolvedPath& out) {
    if (root.fd < 0) {
        errno = ENOENT;
        return false;
    }
    std::string relative;
    for (const auto& part : parts) {
        if (!relative.empty()) relative += '/';
        relative += WindowsNameToHost(part);
    }
    const int fd = OpenBeneath(root.fd, relative, O_PATH | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 &&
                    !S_ISLNK(st.st_mode);
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : error;
        return false;
    }
    out.st = st;
    out.exists = true;
    out.host = Join(root.real, relative);
    out.parent = DirName(out.host);
    out.hostName = BaseName(out.host);
    return true;
}

bool Walk(WCHAR letter, const std::vector<std::u16string>& parts, FollowLast follow,
          ResolvedPath& out) {
    out = ResolvedPath{};
    out.drive = FindDrive(letter);
    RootInfo root;
    if (!out.drive || out.drive->root.empty() || !DriveRoot(out.drive, root)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    out.root = root.real;
    out.rootFd = root.fd;
    if (!parts.empty() && ResolveExact(root, parts, out)) return true;
    if (parts.empty()) {
        if (::stat(out.root.c_str(), &out.st) != 0) return Fail(ERROR_PATH_NOT_FOUND);
        out.host = out.parent = out.root;
        out.isRoot = out.exists = true;
        return true;
    }

    std::string folder = out.root;  // always a real path: no links in it
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::string hostName;
        struct stat st {};
        if (!LookUp(folder, parts[i], hostName, st)) {
            if (errno != ENOENT) {  // a path past the host's limit is 206, not missing
                SetLastErrorFromErrno(errno);
                return false;
            }
            if (!last) return Fail(ERROR_PATH_NOT_FOUND);
            out.hostName = WindowsNameToHost(parts[i]);
            out.parent = folder;
            out.host = Join(folder, out.hostName);
            return true;
        }
        std::string path = Join(folder, hostName);
        std::string parent = folder;
        if (S_ISLNK(st.st_mode)) {
            if (last && follow == FollowLast::No) {
                out.isLink = out.exists = true;
                out.st = st;
                out.hostName = hostName;
                out.parent = folder;
                out.host = path;
                return true;
            }
            std::string target;
            switch (FollowLink(path, folder, out.root, target)) {
                case LinkResult::Error:
                    return false;
                case LinkResult::Missing:
                    if (!last) return Fail(ERROR_PATH_NOT_FOUND);
                    out.host = target;
                    out.parent = DirName(target);
                    out.hostName = BaseName(target);
                    return true;
                case LinkResult::Inside:
                    break;
            }
            if (::stat(target.c_str(), &st) != 0) {
                SetLastErrorFromErrno(errno);
                return false;
            }
            path = target;
            parent = DirName(target);
            hostName = BaseName(target);
        }
        if (last) {
            out.exists = true;
            out.st = st;
            out.host = path;
            out.parent = parent;
            out.hostName = path == out.root ? "" : hostName;
            out.isRoot = path == out.root;
            return true;
        }
        if (!S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
        folder = path;
    }
    return true;  // not reached: the last component returns above
}

// Host path `path`, which lies inside `root`, relative to it ("." for the
// root itself), as OpenBeneath takes it.
std::string RelativeToRoot(const std::string& path, const std::string& root) {
    std::string relative = path.substr(root.size());
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    return relative.empty() ? "." : relative;
}

}  // namespace

HostPlace::~HostPlace() {
    if (folder_ >= 0) ::close(folder_);
}

bool HostPlace::Open(const ResolvedPath& target) {
    if (target.rootFd < 0 || !IsInsideRoot(target.parent, target.root)) return Fail(ERROR_ACCESS_DENIED);
    if (folder_ >= 0) ::close(folder_);
    folder_ = OpenBeneath(target.rootFd, RelativeToRoot(target.parent, target.root), O_PATH | O_DIRECTORY, 0);
    if (folder_ < 0) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : PlaceError(errno));
    name_ = target.isRoot || target.hostName.empty() ? "." : target.hostName;
    return true;
}

int HostPlace::OpenTarget(int flags, mode_t mode) const {
    return OpenBeneath(folder_, name_, flags, mode);
}

int OpenInFolder(int folderFd, const std::string& name, int flags) {
    return OpenBeneath(folderFd, name, flags | O_NOFOLLOW, 0);
}

void ForgetDriveRoots() {
    RootCache& cache = Roots();
    std::lock_guard lock(cache.mutex);
    for (auto& [drive, info] : cache.roots) {
        if (info.fd >= 0) ::close(info.fd);
    }
    cache.roots.clear();
}

int OpenResolvedTarget(const ResolvedPath& target, int flags) {
    if (target.rootFd < 0 || !IsInsideRoot(target.host, target.root)) {
        errno = EXDEV;
        return -1;
    }
    return OpenBeneath(target.rootFd, RelativeToRoot(target.host, target.root), flags, 0);
}

DWORD PlaceError(int error) {
    if (error == ELOOP || error == EXDEV) return ERROR_ACCESS_DENIED;
    if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ErrorFromErrno(error);
}

bool IsWindowsName(std::u16string_view name) {
    for (char16_t c : name) {
        if (c == u'\\' || RefusedInName(c, false)) return false;
    }
    return true;
}

bool IsInsideRoot(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.substr(0, root.size()) == root &&
           (path.size() == root.size() || path[root.size()] == '/');
}

bool LinkLeadsToFolderInside(const std::string& link, const std::string& root) {
    std::string target;
    struct stat st {};
    return RealPath(link, target) && IsInsideRoot(target, root) &&
           ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ResolveExactly(LPCWSTR winPath, ResolvedPath& out) {
    WCHAR letter = 0;
    std::vector<std::u16string> parts;
    if (!Parse(winPath, false, letter, parts)) return false;
    out = ResolvedPath{};
    out.drive = FindDrive(letter);
    RootInfo root;
    if (!out.drive || out.drive->root.empty() || !DriveRoot(out.drive, root))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (parts.empty()) return Walk(letter, parts, FollowLast::No, out);  // the root itself
    out.root = root.real;
    out.rootFd = root.fd;
    if (ResolveExact(root, parts, out)) return true;
    switch (errno) {
        case ENOENT:
            return Fail(ERROR_FILE_NOT_FOUND);
        case ENOTDIR:
            return Fail(ERROR_PATH_NOT_FOUND);
        default:
            return Fail(PlaceError(errno));  // a link on the way is 5
    }
}

bool ResolvePath(LPCWSTR winPath, ResolvedPath& out, FollowLast follow) {
    WCHAR letter = 0;
    std::vector<std::u16string> parts;
    return Parse(winPath, false, letter, parts) && Walk(letter, parts, follow, out);
}

bool ResolveExisting(LPCWSTR winPath, ResolvedPath& out, FollowLast follow) {
    if (!ResolvePath(winPath, out, follow)) return false;
    if (!out.exists) return Fail(ERROR_FILE_NOT_FOUND);
    return true;
}

int OpenPatternFolder(LPCWSTR pattern, ResolvedPath& folder, std::u16string& mask) {
    WCHAR letter = 0;
    std::vector<std::u16string> parts;
    if (!Parse(pattern, true, letter, parts)) return -1;
    if (parts.size() > 1) {
        // The common case in one call: the folder by its exact names, no
        // link on the way or at the end, opened beneath the drive's root.
        folder = ResolvedPath{};
        folder.drive = FindDrive(letter);
        RootInfo root;
        if (folder.drive && !folder.drive->root.empty() && DriveRoot(folder.drive, root) &&
            root.fd >= 0) {
            std::string relative;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                if (!relative.empty()) relative += '/';
                relative += WindowsNameToHost(parts[i]);
            }
            const int fd = OpenBeneath(root.fd, relative, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
            if (fd >= 0) {
                mask = parts.back();
                folder.root = root.real;
                folder.rootFd = root.fd;
                folder.exists = true;
                folder.st.st_mode = S_IFDIR;
                folder.host = Join(root.real, relative);
                folder.parent = DirName(folder.host);
                folder.hostName = BaseName(folder.host);
                return fd;
            }
        }
    }
    // Any other case, and the reason of a failure, as the resolution gives them.
    if (!ResolvePattern(pattern, folder, mask)) return -1;
    const int fd = OpenResolvedTarget(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) ::SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : PlaceError(errno));
    return fd;
}

bool ResolvePattern(LPCWSTR pattern, ResolvedPath& folder, std::u16string& mask) {
    WCHAR letter = 0;
    std::vector<std::u16string> parts;
    if (!Parse(pattern, true, letter, parts)) return false;
    if (parts.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    mask = parts.back();
    parts.pop_back();
    if (!Walk(letter, parts, FollowLast::Yes, folder)) return false;
    if (!folder.exists || !S_ISDIR(folder.st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    return true;
}

}  // namespace win
