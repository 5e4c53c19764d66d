// Internal: turning host failures into Windows error numbers.
#pragma once

#include "PXWinTypes.h"

namespace win {

// The Windows error number closest to a host errno value.
DWORD ErrorFromErrno(int error);

// Sets the last-error code from a host errno value.
void SetLastErrorFromErrno(int error);

}  // namespace win
