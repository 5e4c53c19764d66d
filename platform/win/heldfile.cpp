#include "heldfile.h"

#include "errors.h"
#include "leases.h"
#include "win.h"

namespace win {

namespace {

// FALSE for IsFileAtPath: with 2 when the answer is about the path; a
// failure of the look itself (no descriptor or memory left) keeps its own
// error, since it says nothing of the path.
BOOL NotAtPath() {
    const DWORD error = ::GetLastError();
    if (error != ERROR_TOO_MANY_OPEN_FILES && error != ERROR_NOT_ENOUGH_MEMORY)
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

}  // namespace

BOOL HoldAlone(HANDLE file) {
    OVERLAPPED at{};
    // Refused (5) to a handle that may only read: its whole-file lock holds.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
        ::GetLastError() != ERROR_ACCESS_DENIED)
        return FALSE;
    return HoldWholeFile(file);
}

HANDLE CreateHeldFile(LPCWSTR path, DWORD access) {
    HANDLE file = CreateFileW(path, access, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    // Between the creation and the lock a cleaner may have found the file
    // unheld and removed it: the name is then given up.
    if (HoldAlone(file) && IsFileAtPath(file, path)) return file;
    CloseHandle(file);
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

namespace {

BOOL LookAtPath(HANDLE file, LPCWSTR path) {
    // Opened as for removal, so that a link at the name is not followed: a
    // link is never the file itself.
    HANDLE now = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (now == INVALID_HANDLE_VALUE) return NotAtPath();
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool read = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(now, &b);
    const bool same = read && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    const DWORD error = read ? ERROR_FILE_NOT_FOUND : GetLastError();
    CloseHandle(now);
    if (same) return TRUE;
    ::SetLastError(error);
    return NotAtPath();
}

}  // namespace

BOOL IsFileAtPath(HANDLE file, LPCWSTR path) {
    try {
        return LookAtPath(file, path);
    } catch (...) {
        SetLastErrorFromException();  // no memory left to look
        return FALSE;
    }
}

BOOL DeleteHeldFile(HANDLE file) {
    FILE_DISPOSITION_INFO_EX remove{FILE_DISPOSITION_FLAG_DELETE |
                                    FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    return SetFileInformationByHandle(file, FileDispositionInfoEx, &remove, sizeof(remove));
}

BOOL DeleteUnheldFile(LPCWSTR path) {
    // A lease is held too, and the opening below would break it: looked at
    // first, without opening the file.
    if (const DWORD leased = LeaseOnFile(path)) {
        ::SetLastError(leased);
        return FALSE;
    }
    // DELETE access: a link at the name is not followed (5).
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A lease taken since the look, which the opening now breaks.
        if (::GetLastError() == ERROR_SHARING_VIOLATION) ::SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
    }
    BOOL deleted = FALSE;
    if (HoldAlone(file)) {
        // Removed through the held handle, and only while its name still
        // leads to it: a file renamed into place since it was opened, or
        // another now at the name, is not touched (2).
        deleted = DeleteHeldFile(file);
    }
    const DWORD error = ::GetLastError();
    CloseHandle(file);
    ::SetLastError(error);
    return deleted;
}

}  // namespace win
