// Drives, volume information, the current folder, and the changes to the
// file system that the support code makes (move, delete, attributes, new
// folders). Paths resolve as machine.h and paths.h say.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "PXWinTypes.h"

namespace win {

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_DIR_NOT_ROOT = 144;

// The type of the drive of a root ("X:\" or "X:"); DRIVE_NO_ROOT_DIR for a
// letter the machine lacks or a path that is not a root. A null root means
// the current folder's drive.
UINT GetDriveTypeW(LPCWSTR root);

// Label, serial, maximum name length (255), flags (FILE_PERSISTENT_ACLS
// when the map says acl = 1) and file-system name of a drive root
// ("X:\"). Any out-pointer may be null. Failure: FALSE and 3 (no such
// drive), 144 (not a root), 21 (the drive's folder is missing), 24 (a
// buffer too short).
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponent, LPDWORD flags, LPWSTR fileSystem,
                           DWORD fileSystemSize);

// The host's current folder in Windows form, on the drive whose root holds
// it (the deepest one). Success: the length without the terminator; with a
// buffer too short, the size needed with the terminator and nothing
// written. Failure: 0 and 3 when no drive holds the folder.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// Renames a file or folder, never replacing: fails when the target exists
// (183), when the source is missing (2), across host file systems (17).
// Where the host cannot rename without replacing (FUSE file systems such as
// ntfs-3g and exFAT, vfat over FUSE), a file is given the new name as a
// second link, which is refused when the name is taken, and then loses the
// old one; a move cut between the two leaves two names of one file, and
// moving it again to the same name just removes the old one. Where there
// are no links either (vfat, exFAT) and for folders, the target is looked
// for and then the file renamed: the caller must hold the lock under which
// every writer of that name works (for volumes, the archive's lock), since
// a name made in between by one that ignores it would be replaced.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);

// MoveFileW, and with MOVEFILE_REPLACE_EXISTING an existing file at the
// target is replaced in one step (a rename over it), so that a reader sees
// either the old or the new file. A target that is a folder or read-only
// file is refused with 5. Other flags: 87.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);

// Deletes a file (a symbolic link itself, never its target). Refuses
// folders and read-only files with 5; 2 when missing.
BOOL DeleteFileW(LPCWSTR path);

// Sets the read-only attribute (FILE_ATTRIBUTE_READONLY) or clears it
// (FILE_ATTRIBUTE_NORMAL or any value without it). The other attribute
// bits follow from the host and are not stored. 87 for invalid bits.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

// Creates one folder. 183 when the path exists, 3 when its parent is missing.
BOOL CreateDirectoryW(LPCWSTR path, void* security);

// The device behind an open volume handle ("\\.\X:"), for the control
// calls: its host descriptor, where the volume starts in it, and a slot in
// which they keep their reader of the volume for as long as the handle is
// open (guarded by `mutex`). `owner` keeps the handle's object, and with it
// the descriptor, alive while the caller uses them.
struct VolumeDevice {
    int fd = -1;
    std::int64_t base = 0;
    std::shared_ptr<void>* reader = nullptr;
    std::mutex* mutex = nullptr;
    std::shared_ptr<void> owner;
};

// Where `position` of a volume starting at `base` lies in its device, and
// how many of `size` bytes from there a read may ask for: none past the
// largest position the host can address (0 when `position` itself lies
// past it), so that the sum never overflows into another place.
std::size_t DeviceSpan(std::int64_t base, std::uint64_t position, std::size_t size, off_t& at);

// TRUE and the device of a volume handle. FALSE and 6 for a handle that is
// not open, 1 for an open file that is not a volume.
BOOL GetVolumeDevice(HANDLE volume, VolumeDevice& out);

}  // namespace win
