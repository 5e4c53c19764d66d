#include "heldfile.h"

#include "win.h"

namespace win {

namespace {

constexpr DWORD kHold = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;

BOOL Hold(HANDLE file) {
    OVERLAPPED at{};
    return LockFileEx(file, kHold, 0, 1, 0, &at);
}

}  // namespace

HANDLE CreateHeldFile(LPCWSTR path, DWORD access) {
    HANDLE file = CreateFileW(path, access, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    // Between the creation and the lock a cleaner may have found the file
    // unheld and removed it: the name is then given up.
    if (Hold(file) && IsFileAtPath(file, path)) return file;
    CloseHandle(file);
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

BOOL IsFileAtPath(HANDLE file, LPCWSTR path) {
    HANDLE now = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (now == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(file, &a) &&
                      GetFileInformationByHandle(now, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(now);
    return same ? TRUE : FALSE;
}

BOOL DeleteUnheldFile(LPCWSTR path) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BOOL deleted = FALSE;
    if (!Hold(file)) {
        ::SetLastError(ERROR_LOCK_VIOLATION);
    } else if (!IsFileAtPath(file, path)) {
        // Renamed into place, or removed, since it was opened: the name now
        // belongs to another file.
        ::SetLastError(ERROR_FILE_NOT_FOUND);
    } else {
        // Deleted while held, so that no writer can take the file meanwhile.
        deleted = DeleteFileW(path);
    }
    const DWORD error = ::GetLastError();
    CloseHandle(file);
    ::SetLastError(error);
    return deleted;
}

}  // namespace win
