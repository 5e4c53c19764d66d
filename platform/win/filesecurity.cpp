/*
 * Maps the Windows security-descriptor calls onto host permission bits. GetFileSecurityW reads the
 * low nine mode bits of the resolved path without following a final link. SetMode checks a
 * descriptor and applies it through an O_PATH descriptor opened by HostPlace. The two public
 * setters share SetMode and differ only in which refusals count as success. Every failure returns
 * FALSE with the last-error code set, through Fail or the path helpers.
 */
#include "filesecurity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fileowner.h"
#include "paths.h"
#include "win.h"

namespace win {

namespace {

// Sets the last-error code and returns FALSE, so each failing branch can end in one return
// statement.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL GetFileSecurityW(LPCWSTR path, DWORD information, SECURITY_DESCRIPTOR* sd, DWORD length,
                      DWORD* needed) {
    if (information != DACL_SECURITY_INFORMATION || !sd) return Fail(ERROR_INVALID_PARAMETER);
    // The size is reported before the length check, so a call with length 0 fails with 122 and
    // still tells the caller the size to pass.
    if (needed) *needed = sizeof(SECURITY_DESCRIPTOR);
    if (length < sizeof(SECURITY_DESCRIPTOR)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    sd->Revision = 1;
    // Only the permission bits are kept; the file type and the setuid, setgid and sticky bits are
    // dropped, so st_mode 0100644 gives Mode 0644.
    sd->Mode = static_cast<DWORD>(target.st.st_mode & 0777);
    return TRUE;
}

namespace {

// SetFileSecurityW; when the change is refused to this user (5), also
// tells whether the file shows the mount's owner rather than this user's.
BOOL SetMode(LPCWSTR path, DWORD information, const SECURITY_DESCRIPTOR* sd, bool& mountsOwner) {
    // Reset first, so the flag reads false after every early failure.
    mountsOwner = false;
    // A Mode such as 04755 sets bits above 0777 and is refused with 87.
    if (information != DACL_SECURITY_INFORMATION || !sd || sd->Revision != 1 ||
        (sd->Mode & ~0777u)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    if (target.isLink) return Fail(ERROR_ACCESS_DENIED);
    // chmod follows links: the target is opened without following one, and
    // changed through its descriptor.
    HostPlace place;
    if (!place.Open(target)) return FALSE;
    const int fd = place.OpenTarget(O_PATH);
    if (fd < 0) return Fail(PlaceError(errno));
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int done = ::chmod(self.c_str(), static_cast<mode_t>(sd->Mode));
    // errno is saved before fstat and close can overwrite it.
    const int error = errno;
    struct stat shown {};
    // Set only when chmod failed with EPERM on a regular file whose owner IsMountsOwner accepts.
    mountsOwner = done != 0 && error == EPERM && ::fstat(fd, &shown) == 0 &&
                  S_ISREG(shown.st_mode) && IsMountsOwner(shown.st_uid);
    ::close(fd);
    // FAT through FUSE has no mode to change at all.
    if (done != 0)
        return Fail(error == ENOSYS || error == EOPNOTSUPP ? ERROR_NOT_SUPPORTED
                                                           : PlaceError(error));
    return TRUE;
}

}  // namespace

BOOL SetFileSecurityW(LPCWSTR path, DWORD information, const SECURITY_DESCRIPTOR* sd) {
    bool mountsOwner = false;
    return SetMode(path, information, sd, mountsOwner);
}

BOOL SetFileSecurityWhereKept(LPCWSTR path, const SECURITY_DESCRIPTOR* sd) {
    bool mountsOwner = false;
    // Either refusal case counts as success; every other error, including 87 from a malformed
    // descriptor, is passed on as FALSE.
    if (SetMode(path, DACL_SECURITY_INFORMATION, sd, mountsOwner)) return TRUE;
    const DWORD error = ::GetLastError();
    return error == ERROR_NOT_SUPPORTED || (error == ERROR_ACCESS_DENIED && mountsOwner);
}

// Revision 1 with mode 0600: read and write for the owner, nothing for the group or others.
SECURITY_DESCRIPTOR OwnerOnlySecurityDescriptor() { return SECURITY_DESCRIPTOR{1, 0600}; }

}  // namespace win
