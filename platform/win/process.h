// Processes of this machine, by their identifiers.
#pragma once

#include "PXWinTypes.h"

namespace win {

// The identifier of the calling process.
DWORD GetCurrentProcessId();

// Whether process `id` still runs: what OpenProcess with SYNCHRONIZE
// followed by GetExitCodeProcess (STILL_ACTIVE) tells. A process that
// exists but may not be looked at counts as running; one that has ended
// (even when its parent has not yet collected it) does not.
BOOL IsProcessRunning(DWORD id);

}  // namespace win
