// The OEM code page: the one FAT short names are written in. The machine map
// chooses it ([machine] oemcp, 437 or 850; 437 by default).
#pragma once

#include "PXWinTypes.h"

namespace win {

constexpr UINT CP_OEMCP = 1;

// The machine's OEM code page: 437 or 850.
UINT GetOEMCP();

// True for CP_OEMCP, 437 and 850: the code pages OemCharToWide knows.
bool IsOemCodePage(UINT codePage);

// The character of one byte in an OEM code page (CP_OEMCP, 437 or 850).
// Bytes below 0x80 are themselves.
WCHAR OemCharToWide(UINT codePage, BYTE byte);

}  // namespace win
