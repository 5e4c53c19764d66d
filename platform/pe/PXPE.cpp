/*
 * The recovery-environment answer comes straight from the machine map.
 */
#include "PXPE.h"

#include "win/machine.h"

BOOL CPXPE::IsWinPE(DWORD) const { return win::Machine().recovery ? TRUE : FALSE; }
