#include "lockfile.h"

#include <algorithm>
#include <chrono>

#include "datetime.h"
#include "heldfile.h"
#include "leases.h"
#include "volume.h"
#include "win.h"

namespace win {

namespace {

constexpr DWORD kPollMs = 20;

// The lock file at `path`, made when missing. One this process may read but
// not write (left by a job of another user that died: its owner's mode
// 0644) is opened for reading, which holds it as well: a dead job's lock
// file never blocks the next job. One it may not even read fails with 5.
// One under another process's lease is held (33), and not opened: the
// opening would break the lease. `made` tells whether this call created it.
HANDLE OpenLockFile(LPCWSTR path, bool& made) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const auto held = [](DWORD error) {
        ::SetLastError(error == ERROR_SHARING_VIOLATION ? ERROR_LOCK_VIOLATION : error);
        return INVALID_HANDLE_VALUE;
    };
    made = false;
    if (const DWORD leased = LeaseOnFile(path)) return held(leased);
    HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS, 0, nullptr);
    made = file != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_ACCESS_DENIED) return held(::GetLastError());
    // By its exact name, through no link: a link planted there stays refused.
    file = CreateFileW(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    // A folder this process may not write in, with no lock file: its 5.
    return held(::GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION
                                                            : ERROR_ACCESS_DENIED);
}

}  // namespace

DWORD LockFile::Acquire(std::u16string_view path, DWORD waitMs,
                        const std::function<bool()>& waiting) {
    Release();
    std::u16string target(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A look that finds the file changing under it (made, removed or
    // replaced by another holder) is tried again, but never past shortly
    // after the wait: no folder keeps a waiter for ever.
    const auto mayRetry = [&] {
        return std::chrono::steady_clock::now() < deadline + std::chrono::seconds(1);
    };
    for (;;) {
        bool made = false;
        HANDLE file = OpenLockFile(target.c_str(), made);
        DWORD error = 0;
        if (file == INVALID_HANDLE_VALUE) {
            // Another holder made the file, or removed it, between the
            // look-up and the open: look again.
            error = GetLastError();
            if ((error == ERROR_FILE_EXISTS || error == ERROR_FILE_NOT_FOUND) && mayRetry())
                continue;
        } else if (HoldAlone(file)) {
            if (IsFileAtPath(file, target.c_str())) {
                path_.swap(target);  // nothing left to fail once held
                handle_ = file;
                return 0;
            }
            error = GetLastError();
            CloseHandle(file);
            // The look itself failed (no descriptor or memory left): that
            // ends the wait with its error; trying again would only spin.
            // A lock file this call made does not outlast the failure.
            if (error != ERROR_FILE_NOT_FOUND) {
                if (made) DeleteUnheldFile(target.c_str());
                return error;
            }
            // An earlier holder's file, gone: try the one there now.
            if (!mayRetry()) return ERROR_LOCK_VIOLATION;
            continue;
        } else {
            error = GetLastError();
            CloseHandle(file);
        }
        if (error != ERROR_LOCK_VIOLATION) return error;
        if (waiting && !waiting()) return ERROR_CANCELLED;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return ERROR_LOCK_VIOLATION;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        Sleep(static_cast<DWORD>(std::clamp<long long>(left, 1, kPollMs)));
    }
}

void LockFile::Release() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // Removed while still held, so that no one locks a file about to go.
    // Called from destructors: a removal that finds no memory to work with
    // leaves the file, unheld, as a process that died leaves it.
    try {
        if (HoldWholeFile(handle_)) DeleteFileW(path_.c_str());
    } catch (...) {
    }
    ReleaseKeepingFile();
}

void LockFile::ReleaseKeepingFile() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    path_.clear();
}

}  // namespace win
