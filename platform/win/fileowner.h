// Who made a file, as far as trusting it goes. In a folder that other users
// can write to (a shared or sticky folder), a file named as one of ours may
// have been planted: it is ours only when the user this process runs as owns
// it, or the system does (root, uid 0), whose files no other user can plant.
#pragma once

#include "PXWinTypes.h"

namespace win {

// TRUE when `path` (a symbolic link itself, never followed) is owned by the
// user the process runs as or by the system. FALSE with 5 when another user
// owns it; with the errors of a path that does not resolve (2 when it is
// missing).
BOOL IsFileOwnedBySelfOrSystem(LPCWSTR path);

}  // namespace win
