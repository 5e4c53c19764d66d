/*
 * Describes one host file for the Windows side with a single statx call on `path` relative to
 * `dirFd`: the mode bits, the name and the owner's write bit become Windows attributes, and the
 * host times become FILETIMEs. Links are described as links and are never followed.
 */
#include "hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "win.h"

namespace win {

namespace {
FILETIME FromStatx(const struct statx_timestamp& t) {
    return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}
}  // namespace

bool StatHost(int dirFd, const char* path, std::string_view name, bool linkToFolder,
              HostFileData& out) {
    struct statx stx {};
    // An empty path, together with AT_EMPTY_PATH, makes statx describe `dirFd` itself.
    // AT_SYMLINK_NOFOLLOW keeps a link reported as the link rather than as its target.
    const int flags = AT_SYMLINK_NOFOLLOW | (path[0] == 0 ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;

    out = HostFileData{};
    const mode_t mode = stx.stx_mode;
    out.isFolder = S_ISDIR(mode);
    out.isLink = S_ISLNK(mode);
    out.isFile = S_ISREG(mode);
    DWORD attributes = 0;
    if (out.isLink) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        if (linkToFolder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        if (out.isFolder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
        // Tests run as root, so the owner's write bit is the only sign of a
        // read-only file that survives.
        if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // A name such as ".profile" is marked hidden, but a folder's own "." and ".." entries are not.
    if (name.size() > 0 && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // Attributes are never reported as zero: a writable regular file named "a.txt" gets the
    // archive attribute alone.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_ARCHIVE;
    out.attributes = attributes;

    out.lastAccess = FromStatx(stx.stx_atime);
    out.lastWrite = FromStatx(stx.stx_mtime);
    // When the host gives no birth time (STATX_BTIME is missing from stx_mask), the modification
    // time stands in for it.
    out.creation = (stx.stx_mask & STATX_BTIME) ? FromStatx(stx.stx_btime) : out.lastWrite;
    out.size = (out.isFolder || out.isLink) ? 0 : stx.stx_size;
    out.index = stx.stx_ino;
    out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.links = stx.stx_nlink;
    return true;
}

}  // namespace win
