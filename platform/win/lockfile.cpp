#include "lockfile.h"

#include <algorithm>
#include <chrono>

#include "datetime.h"
#include "heldfile.h"
#include "volume.h"
#include "win.h"

namespace win {

namespace {

constexpr DWORD kPollMs = 20;

}  // namespace

DWORD LockFile::Acquire(std::u16string_view path, DWORD waitMs,
                        const std::function<bool()>& waiting) {
    Release();
    const std::u16string target(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A look that finds the file changing under it (made, removed or
    // replaced by another holder) is tried again, but never past shortly
    // after the wait: no folder keeps a waiter for ever.
    const auto mayRetry = [&] {
        return std::chrono::steady_clock::now() < deadline + std::chrono::seconds(1);
    };
    for (;;) {
        HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Another holder made the file, or removed it, between the
            // look-up and the open: look again.
            const DWORD error = GetLastError();
            if ((error == ERROR_FILE_EXISTS || error == ERROR_FILE_NOT_FOUND) && mayRetry()) continue;
            return error;
        }
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
            HoldWholeFile(file)) {
            if (IsFileAtPath(file, target.c_str())) {
                path_ = target;
                handle_ = file;
                return 0;
            }
            const DWORD error = GetLastError();
            CloseHandle(file);
            // The look itself failed (no descriptor or memory left): that
            // ends the wait with its error; trying again would only spin.
            if (error != ERROR_FILE_NOT_FOUND) return error;
            // An earlier holder's file, gone: try the one there now.
            if (!mayRetry()) return ERROR_LOCK_VIOLATION;
            continue;
        }
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error != ERROR_LOCK_VIOLATION) return error;
        if (waiting && !waiting()) return ERROR_CANCELLED;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return ERROR_LOCK_VIOLATION;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        Sleep(static_cast<DWORD>(std::clamp<long long>(left, 1, kPollMs)));
    }
}

void LockFile::Release() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    // Removed while still held, so that no one locks a file about to go.
    if (HoldWholeFile(handle_)) DeleteFileW(path_.c_str());
    ReleaseKeepingFile();
}

void LockFile::ReleaseKeepingFile() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    path_.clear();
}

}  // namespace win
