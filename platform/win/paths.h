// Internal: from Windows paths to host paths.
//
// A path "X:\a\b" (or "X:/a/b"; "X:" alone is the root) resolves component
// by component under the host folder of drive X: the exact name first, then
// a match without regard to case (A-Z only; among several, the first in
// sorted order). "." and ".." are applied to the text first and never climb
// above the root. A symbolic link met on the way is followed only when its
// target stays inside the drive's root; otherwise the path fails with 5.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "PXWinTypes.h"
#include "machine.h"

namespace win {

// The most characters of one name in a path.
constexpr std::size_t kMaxComponentLength = 255;

struct ResolvedPath {
    const DriveMap* drive = nullptr;
    int rootFd = -1;       // the drive's root, open for as long as the process runs
    std::string root;      // real host path of the drive's root (no links, no trailing "/")
    std::string host;      // host path of the target; where it would be created when missing
    std::string parent;    // host path of the folder holding the target (the root for the root)
    std::string hostName;  // host name of the target ("" for the root)
    bool isRoot = false;
    bool exists = false;
    bool isLink = false;  // the target is a symbolic link left unfollowed
    struct stat st {};    // the target's host data when it exists (of the link itself when isLink)
};

enum class FollowLast { Yes, No };

// Resolves `winPath`. TRUE when everything up to the last component resolves:
// `out.exists` then says whether the target exists. FALSE with the last-error
// code set otherwise: 3 (no such drive, relative path, a folder on the way
// missing or not a folder), 5 (a link leading out of the root), 123 (a
// character Windows refuses in names, wildcards included), 206 (260 or more
// characters, or a component longer than 255, or a host path past the
// host's limit of 4,096 bytes).
// With FollowLast::No a last component that is a link is not followed.
bool ResolvePath(LPCWSTR winPath, ResolvedPath& out, FollowLast follow = FollowLast::Yes);

// Resolves `winPath` to an existing target by its exact names, through no
// symbolic link (the last component included): no match without regard to
// case, no link followed even inside the drive. FALSE with the last-error
// code: 2 (nothing by that exact name), 3 (a folder on the way is a file,
// or no such drive), 5 (a link on the way or at the end), or those of
// ResolvePath's checks of the text.
bool ResolveExactly(LPCWSTR winPath, ResolvedPath& out);

// ResolvePath, failing with 2 when the target is missing.
bool ResolveExisting(LPCWSTR winPath, ResolvedPath& out, FollowLast follow = FollowLast::Yes);

// Splits a listing pattern "X:\folder\pattern" into its folder, resolved as
// ResolveExisting does (3 when it is missing or not a folder), and its last
// component, which may hold the wildcards * and ?. FALSE with the last-error
// code set; 2 when there is no last component.
bool ResolvePattern(LPCWSTR pattern, ResolvedPath& folder, std::u16string& mask);

// Opens the folder of listing pattern `pattern` for reading its names, as
// ResolvePattern and OpenResolvedTarget do one after the other, `folder` and
// `mask` filled as ResolvePattern fills them (but `folder.st`, which holds
// only the kind of a folder when its exact names open it at once). The
// descriptor, which the caller owns, or -1 with the last-error code set (3
// for a folder that is gone since it was resolved).
int OpenPatternFolder(LPCWSTR pattern, ResolvedPath& folder, std::u16string& mask);

// Where the final host call on a resolved path acts: the folder holding the
// target, opened again from the drive's root by the kernel, beneath the root
// and through no symbolic link, and the target's name in it ("." for the
// root). The text of the path is never walked again: a folder swapped for a
// link after ResolvePath looked at it makes the opening fail, and once open,
// the folder is the one that was inside the root whatever its path becomes.
// Every call that opens, creates, renames, deletes or changes a file goes
// through one.
class HostPlace {
public:
    HostPlace() = default;
    ~HostPlace();
    HostPlace(const HostPlace&) = delete;
    HostPlace& operator=(const HostPlace&) = delete;

    int Folder() const { return folder_; }
    const char* Name() const { return name_.c_str(); }

    // Opens the place of `target`. FALSE with the last-error code set: 3 when
    // the folder is gone, 5 when a link stands on the way.
    bool Open(const ResolvedPath& target);
    // Opens the target itself, with open flags `flags` (mode `mode` when
    // they create it), following no link. -1 with errno otherwise (ELOOP
    // for a link).
    int OpenTarget(int flags, mode_t mode = 0) const;

private:
    int folder_ = -1;
    std::string name_;
};

// The target itself opened from the drive's root in one call (OpenBeneath), with the
// guarantees of a HostPlace (beneath the root, through no symbolic link, the
// last component included), for a caller that needs no handle on its parent.
// -1 with errno otherwise (EXDEV when the target's path lies outside the root).
int OpenResolvedTarget(const ResolvedPath& target, int flags);

// Opens `name`, one host name, in the folder open as `folderFd`, with open
// flags `flags`, in one call (OpenBeneath) that never leaves the folder and follows
// no symbolic link (the name itself included: with O_PATH a link is opened
// as itself, for the caller to refuse). -1 with errno otherwise (ELOOP for a
// link).
int OpenInFolder(int folderFd, const std::string& name, int flags);

// Closes the descriptors of the drives' roots kept for resolution, which
// are opened again on next use: for a machine map replaced by another, whose
// drives would otherwise keep theirs for as long as the process runs.
void ForgetDriveRoots();

// The Windows error of a failed host call made through a HostPlace: a link
// found where a folder or the target was checked is 5.
DWORD PlaceError(int error);

// A host folder's listing, closed however the code reading it ends.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using HostDir = std::unique_ptr<DIR, DirCloser>;

// TRUE when Windows can hold `name` as one file name: no character that a
// path refuses with 123 (wildcards included) and no "\\". Listings leave out
// host names that fail this, since no Windows path could name them again.
bool IsWindowsName(std::u16string_view name);

// TRUE when host path `path` is `root` or lies below it (both real paths).
bool IsInsideRoot(std::string_view path, std::string_view root);

// TRUE when the symbolic link at host path `link` leads to a folder inside `root`.
bool LinkLeadsToFolderInside(const std::string& link, const std::string& root);

}  // namespace win
