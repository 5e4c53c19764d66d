// Leases (fcntl F_SETLEASE) that other processes hold on files, as a file
// server holds the files its clients have open. A lease is broken, and its
// holder signalled, by an opening that conflicts with it: a read lease by an
// opening for writing, a write lease by any opening. So whether a file is
// leased is told without opening it in such a way: by the kernel's table of
// locks (/proc/locks), read in bounded pieces and matched by the file's
// device and inode. An opening that would break one is then never made.
//
// Once a handle holds a file open for writing, no process can take a lease on
// it (the kernel grants none then), so the look is needed only before such an
// opening, and for a handle that may only read.
//
// What the table does not show is not seen: the leases of processes in a PID
// namespace that this process's /proc does not reach (a server outside its
// container), and the delegations an NFS server gives its clients.
#pragma once

#include "PXWinTypes.h"

namespace win {

// Whether a process holds a lease on the file open as `fd` (which may be an
// O_PATH descriptor). 0 when none does; ERROR_LOCK_VIOLATION (33) while one
// does, also one being broken; otherwise the error of a look that could not
// be made, which is never taken for "none".
DWORD LeaseOnOpenFile(int fd);

// The same for the file that `path` names, looked at without opening it for
// reading or writing (a link at the name is not followed). 0 also when
// nothing, or a link, is at the name.
DWORD LeaseOnFile(LPCWSTR path);

}  // namespace win
