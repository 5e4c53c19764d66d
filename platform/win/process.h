// Processes of this machine, by their identifiers.
#pragma once

#include "PXWinTypes.h"

namespace win {

// The identifier of the calling process. It names nothing beyond this PID
// namespace: whether another process's file is still in use is told by the
// lock its writer holds (heldfile.h), never by a process number.
DWORD GetCurrentProcessId();

}  // namespace win
