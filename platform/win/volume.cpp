#include "volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "errors.h"
#include "machine.h"
#include "paths.h"
#include "text.h"
#include "win.h"

namespace win {

namespace {

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The drive of a root text "X:" or "X:\"; null otherwise.
const DriveMap* DriveOfRoot(LPCWSTR root) {
    if (!root || root[0] == 0 || root[1] != u':') return nullptr;
    if (root[2] != 0 && !(root[2] == u'\\' && root[3] == 0)) return nullptr;
    return FindDrive(root[0]);
}

bool CopyOut(const std::u16string& text, LPWSTR out, DWORD size) {
    if (!out) return true;
    if (text.size() + 1 > size) return false;
    text.copy(out, text.size());
    out[text.size()] = 0;
    return true;
}

DWORD MoveError(int error) {
    if (error == EEXIST) return ERROR_ALREADY_EXISTS;
    if (error == EXDEV) return ERROR_NOT_SAME_DEVICE;
    return PlaceError(error);
}

// Whether `target`, which exists, is a second name of the regular file
// `source`, spelled exactly as `to` asks: what a move by link and removal
// leaves when it is cut short between the two.
bool IsLinkLeftByMove(const ResolvedPath& source, const ResolvedPath& target, LPCWSTR to) {
    if (source.isLink || target.isLink || !S_ISREG(source.st.st_mode) ||
        !S_ISREG(target.st.st_mode))
        return false;
    if (source.st.st_dev != target.st.st_dev || source.st.st_ino != target.st.st_ino) return false;
    if (source.host == target.host) return false;  // one name, not two
    std::u16string_view asked(to);
    const std::size_t slash = asked.find_last_of(u"\\/");
    if (slash != std::u16string_view::npos) asked.remove_prefix(slash + 1);
    return Utf16ToUtf8(asked) == target.hostName;
}

// A move that never replaces, where the host's no-replace rename is
// missing. A file gets a second name, which fails when the name is taken,
// then loses its first; a cut between the two leaves both names of one
// file, which MoveFileW then completes. Where the file system has no links
// (vfat, exFAT) and for folders, the target is looked for first and the
// file renamed: only the caller's lock on the folder's names keeps another
// writer from taking the name in between.
BOOL MoveWithoutNoReplace(const HostPlace& src, const HostPlace& dst, bool folder) {
    if (!folder) {
        if (::linkat(src.Folder(), src.Name(), dst.Folder(), dst.Name(), 0) == 0) {
            if (::unlinkat(src.Folder(), src.Name(), 0) == 0) return TRUE;
            // Not moved: the file keeps its first name only.
            const int error = errno;
            ::unlinkat(dst.Folder(), dst.Name(), 0);
            return Fail(PlaceError(error));
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return Fail(MoveError(errno));
    }
    struct stat st {};
    if (::fstatat(dst.Folder(), dst.Name(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Fail(ERROR_ALREADY_EXISTS);
    if (errno != ENOENT) return Fail(PlaceError(errno));
    if (::renameat(src.Folder(), src.Name(), dst.Folder(), dst.Name()) != 0)
        return Fail(MoveError(errno));
    return TRUE;
}

}  // namespace

UINT GetDriveTypeW(LPCWSTR root) {
    std::u16string current;
    if (!root) {
        // The current folder may be longer than any fixed buffer: ask for
        // its size first, so that only written units are read.
        const DWORD need = GetCurrentDirectoryW(0, nullptr);
        if (need == 0) return DRIVE_NO_ROOT_DIR;
        current.resize(need);
        const DWORD n = GetCurrentDirectoryW(need, current.data());
        if (n < 2 || n >= need) return DRIVE_NO_ROOT_DIR;
        current.resize(2);
        root = current.c_str();
    }
    const DriveMap* d = DriveOfRoot(root);
    if (!d) return DRIVE_NO_ROOT_DIR;
    switch (d->type) {
        case DriveType::Fixed: return DRIVE_FIXED;
        case DriveType::Removable: return DRIVE_REMOVABLE;
        case DriveType::Remote: return DRIVE_REMOTE;
        case DriveType::CdRom: return DRIVE_CDROM;
        case DriveType::RamDisk: return DRIVE_RAMDISK;
        case DriveType::Unknown: break;
    }
    return DRIVE_UNKNOWN;
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponent, LPDWORD flags, LPWSTR fileSystem,
                           DWORD fileSystemSize) {
    if (!root || root[0] == 0 || root[1] != u':' || !FindDrive(root[0])) return Fail(ERROR_PATH_NOT_FOUND);
    if (root[2] != u'\\' || root[3] != 0) return Fail(ERROR_DIR_NOT_ROOT);
    const DriveMap* d = FindDrive(root[0]);
    struct stat st {};
    if (::stat(d->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_NOT_READY);
    if (!CopyOut(d->label, name, nameSize) || !CopyOut(d->filesystem, fileSystem, fileSystemSize)) {
        return Fail(24);
    }
    if (serial) *serial = d->serial;
    if (maxComponent) *maxComponent = 255;
    if (flags) {
        *flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (d->acl) *flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) {
        SetLastErrorFromErrno(ec.value());
        return 0;
    }
    const DriveMap* best = nullptr;
    std::string bestRoot;
    for (const auto& [letter, drive] : Machine().drives) {
        const std::string root = std::filesystem::weakly_canonical(drive.root, ec).string();
        if (ec || !IsInsideRoot(cwd, root)) continue;
        if (!best || root.size() > bestRoot.size()) {
            best = &drive;
            bestRoot = root;
        }
    }
    if (!best) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string rest = cwd.substr(bestRoot == "/" ? 0 : bestRoot.size());
    for (char& c : rest) {
        if (c == '/') c = '\\';
    }
    std::u16string text = std::u16string{best->letter, u':'} + Utf8ToUtf16(rest);
    if (text.size() == 2) text += u'\\';
    if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    ResolvedPath source, target;
    if (!ResolveExisting(from, source, FollowLast::No)) return FALSE;
    if (source.isRoot) return Fail(ERROR_ACCESS_DENIED);
    if (!ResolvePath(to, target, FollowLast::No)) return FALSE;
    HostPlace src, dst;
    if (target.exists) {
        if (!IsLinkLeftByMove(source, target, to)) return Fail(ERROR_ALREADY_EXISTS);
        // A move by link and removal that was cut short between the two:
        // the target already names the file, only the old name goes.
        if (!src.Open(source)) return FALSE;
        if (::unlinkat(src.Folder(), src.Name(), 0) != 0) return Fail(PlaceError(errno));
        return TRUE;
    }
    if (!src.Open(source) || !dst.Open(target)) return FALSE;
    if (::renameat2(src.Folder(), src.Name(), dst.Folder(), dst.Name(), RENAME_NOREPLACE) == 0)
        return TRUE;
    // FUSE file systems (ntfs-3g, exFAT) and vfat over FUSE refuse the flag.
    if (errno == EINVAL || errno == ENOSYS)
        return MoveWithoutNoReplace(src, dst, S_ISDIR(source.st.st_mode));
    return Fail(MoveError(errno));
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (flags & ~MOVEFILE_REPLACE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileW(from, to);
    ResolvedPath source, target;
    if (!ResolveExisting(from, source, FollowLast::No)) return FALSE;
    if (source.isRoot) return Fail(ERROR_ACCESS_DENIED);
    if (!ResolvePath(to, target, FollowLast::No)) return FALSE;
    if (target.exists && !target.isLink &&
        (target.isRoot || S_ISDIR(target.st.st_mode) || !(target.st.st_mode & S_IWUSR))) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (target.exists && S_ISDIR(source.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    HostPlace src, dst;
    if (!src.Open(source) || !dst.Open(target)) return FALSE;
    if (::renameat(src.Folder(), src.Name(), dst.Folder(), dst.Name()) != 0) {
        if (errno == EXDEV) return Fail(ERROR_NOT_SAME_DEVICE);
        return Fail(PlaceError(errno));
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    if (!target.isLink && (S_ISDIR(target.st.st_mode) || !(target.st.st_mode & S_IWUSR))) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    HostPlace place;
    if (!place.Open(target)) return FALSE;
    if (::unlinkat(place.Folder(), place.Name(), 0) != 0) return Fail(PlaceError(errno));
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NORMAL | 0x100 | 0x2000;
    if (attributes & ~kSettable) return Fail(ERROR_INVALID_PARAMETER);
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    if (target.isLink) return TRUE;  // links carry no permissions of their own
    mode_t mode = target.st.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // chmod follows links: the target is opened first, refusing a link that
    // took its place, and changed through its descriptor.
    HostPlace place;
    if (!place.Open(target)) return FALSE;
    const int fd = place.OpenTarget(O_PATH);
    if (fd < 0) return Fail(PlaceError(errno));
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int done = ::chmod(self.c_str(), mode);
    const int error = errno;
    ::close(fd);
    if (done != 0) return Fail(PlaceError(error));
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
    ResolvedPath target;
    if (!ResolvePath(path, target, FollowLast::No)) return FALSE;
    if (target.exists) return Fail(ERROR_ALREADY_EXISTS);
    HostPlace place;
    if (!place.Open(target)) return FALSE;
    if (::mkdirat(place.Folder(), place.Name(), 0777) != 0) {
        if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
        return Fail(PlaceError(errno));
    }
    return TRUE;
}

}  // namespace win
