// One writer at a time for a thing on disk: a lock file beside it, held
// (HoldAlone) by one handle at a time. The lock file is made when missing and
// removed by the holder when it lets go; a process that dies loses its lock
// with its handles, so a lock is never left held. A lock file that no one
// holds is taken whatever its owner, also when this process may only read
// it. A file that another process holds by any kind of lock or by a lease
// (another program's lock file of the same name, a file server's client) is
// neither taken nor removed, and is never opened in a way that breaks the
// lease.
#pragma once

#include <functional>
#include <string>

#include "PXWinTypes.h"

namespace win {

class LockFile {
public:
    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock of the lock file `path`, waiting up to `waitMs`
    // milliseconds while another handle (of this process or another) holds
    // it. 0 once held; ERROR_LOCK_VIOLATION (33) when it is still held by
    // another after the wait; otherwise the error of creating or opening the
    // lock file (3 for a missing folder, 5 for a read-only one or a lock
    // file this process may not even read; 4 or 8 when no descriptor or
    // memory is left to take it). Nothing but the lock file is written.
    // `waiting`, when given, is called at each
    // look while another holds the lock (every 20 ms): once it answers
    // false the wait ends with ERROR_CANCELLED (1223), so that the waiter
    // can report progress and give up when asked.
    DWORD Acquire(std::u16string_view path, DWORD waitMs,
                  const std::function<bool()>& waiting = {});
    // Removes the lock file and lets the lock go; the file stays while
    // another process has taken a lock of its own on it since. Nothing when
    // not held.
    void Release();
    // Lets the lock go and leaves the lock file where it is.
    void ReleaseKeepingFile();
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    std::u16string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace win
