// CPXPE: whether the process runs in the PC's recovery environment (a
// Windows PE or Windows RE system) or under an installed Windows.
//
// Here the answer is the machine map's "recovery" setting.
#pragma once

#include "PXWinTypes.h"

class CPXPE {
public:
    // Non-zero in the recovery environment, 0 under an installed Windows.
    // The argument is reserved (callers pass 0). Reads the machine map,
    // so it throws win::MachineError when the map cannot be read.
    BOOL IsWinPE(DWORD reserved) const;
};
