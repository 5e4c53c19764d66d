// The shell's path helpers, working on the text of Windows paths.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "match.h"
#include "paths.h"
#include "win.h"

namespace win {

// Matches `name` against a wildcard pattern ("*" any run, "?" one unit), with letters compared
// through FoldAscii. For "a*c" on "abXc": "a" matches, "c" fails on "b" and then on "X" as the
// star's run grows, then "c" matches and the pattern is used up.
bool MatchPattern(std::u16string_view name, std::u16string_view pattern) {
    if (pattern == u"*.*") return true;  // DOS heritage: also names without a dot
    constexpr std::size_t kNone = std::u16string_view::npos;
    std::size_t n = 0, p = 0;
    std::size_t star = kNone;  // position of the last "*" seen in the pattern
    std::size_t resume = 0;    // where in the name that "*" currently ends
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++n;
            ++p;
        } else if (star != kNone) {
            // Let the last "*" swallow one more unit and retry from there;
            // earlier stars never need to change, which keeps this linear
            // per star instead of exponential.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
    if (!path) return nullptr;
    LPCWSTR name = path;
    for (LPCWSTR p = path; *p; ++p) {
        // A separator followed by the end or by another backslash is ignored: "C:\dir\" gives
        // "dir\", and "C:file" gives "file".
        if ((*p == u'\\' || *p == u':') && p[1] != 0 && p[1] != u'\\') name = p + 1;
    }
    return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
    if (!path) return nullptr;
    LPCWSTR dot = nullptr;
    LPCWSTR p = path;
    for (; *p; ++p) {
        // A backslash or space drops any extension seen so far: "a.b\c" and "a.b c" have none,
        // while "x.tar.gz" gives ".gz".
        if (*p == u'\\' || *p == u' ') {
            dot = nullptr;
        } else if (*p == u'.') {
            dot = p;
        }
    }
    // With no extension the result points at the terminator, so a non-null path never gives null.
    return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR patterns) {
    if (!file || !patterns) return FALSE;
    const std::u16string_view name(file);
    for (LPCWSTR p = patterns; *p;) {
        while (*p == u' ') ++p;
        LPCWSTR start = p;
        while (*p && *p != u';') ++p;
        if (p > start && MatchPattern(name, std::u16string_view(start, p - start))) return TRUE;
        if (*p == u';') ++p;
    }
    return FALSE;
}

BOOL PathIsDirectoryEmptyW(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolveExisting(path, target) || !S_ISDIR(target.st.st_mode)) return FALSE;
    HostPlace place;
    if (!place.Open(target)) return FALSE;
    const int fd = place.OpenTarget(O_RDONLY | O_DIRECTORY);
    // On success fdopendir owns the descriptor and closedir closes it, so it is closed by hand
    // only when fdopendir fails.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return FALSE;
    }
    bool empty = true;
    // Stops at the first entry other than "." and "..".
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty ? TRUE : FALSE;
}

BOOL PathFileExistsW(LPCWSTR path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? TRUE : FALSE;
}

// Roots are "\", "X:", "X:\" and "\\server\share" with or without a final backslash; "\\server"
// alone is not one.
BOOL PathIsRootW(LPCWSTR path) {
    if (!path) return FALSE;
    if (path[0] == u'\\' && path[1] == 0) return TRUE;
    const char16_t letter = FoldAscii(path[0]);
    if (letter >= u'a' && letter <= u'z' && path[1] == u':') {
        return (path[2] == 0 || (path[2] == u'\\' && path[3] == 0)) ? TRUE : FALSE;
    }
    if (path[0] == u'\\' && path[1] == u'\\') {
        // "\\server\share", with or without a final "\".
        LPCWSTR p = path + 2;
        LPCWSTR server = p;
        while (*p && *p != u'\\') ++p;
        if (p == server || *p != u'\\') return FALSE;
        LPCWSTR share = ++p;
        while (*p && *p != u'\\') ++p;
        if (p == share) return FALSE;
        return (*p == 0 || (p[0] == u'\\' && p[1] == 0)) ? TRUE : FALSE;
    }
    return FALSE;
}

}  // namespace win

namespace win {

// Cuts the path at its last backslash but keeps a root's own backslash: "C:\dir\file" becomes
// "C:\dir", "C:\file" becomes "C:\", and "\\server\share" becomes "\\server". Gives FALSE when
// nothing would be removed, as for "C:\".
BOOL PathRemoveFileSpecW(LPWSTR path) {
    if (!path || !*path) return FALSE;
    std::size_t length = 0;
    std::size_t lastSlash = std::u16string_view::npos;
    for (; path[length]; ++length) {
        if (path[length] == u'\\') lastSlash = length;
    }
    const bool hasDrive = length >= 2 && path[1] == u':';
    std::size_t keep;
    if (lastSlash == std::u16string_view::npos) {
        keep = hasDrive ? 2 : 0;  // "C:file" keeps "C:", "file" keeps nothing
    } else if (lastSlash == 0 || (hasDrive && lastSlash == 2)) {
        keep = lastSlash + 1;  // the root's own backslash stays
    } else if (lastSlash == 1 && path[0] == u'\\') {
        return FALSE;  // "\\server": nothing that can be removed
    } else {
        keep = lastSlash;
    }
    // keep equal to length means the path already is what would remain.
    if (keep >= length) return FALSE;
    path[keep] = 0;
    return TRUE;
}

LPWSTR PathAddBackslashW(LPWSTR path) {
    if (!path) return nullptr;
    std::size_t length = 0;
    while (path[length]) ++length;
    // Returns a pointer to the terminator; an empty path, or one that already ends in a backslash,
    // is left as it is.
    if (length == 0 || path[length - 1] == u'\\') return path + length;
    // The backslash and the terminator must both fit in MAX_PATH units: a length of 258 is
    // extended, while 259 gives nullptr.
    if (length + 1 >= MAX_PATH) return nullptr;
    path[length] = u'\\';
    path[length + 1] = 0;
    return path + length + 1;
}

}  // namespace win
