// Control calls on open volumes ("\\.\X:", "//./X:").
#pragma once

#include "PXWinTypes.h"

namespace win {

// The NTFS volume data record (NTFS_VOLUME_DATA_BUFFER, 96 bytes).
constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
// One file record of the MFT.
constexpr DWORD FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;

// Sends a control code to the device behind `device`. Success: TRUE, the
// answer in `out` and its length in *returned. Failure: FALSE and
// 6 (not an open handle), 1 (ERROR_INVALID_FUNCTION: the code is not
// answered for this device, such as an NTFS code on a volume that is not
// NTFS), 122 (`out` too small). `overlapped` is ignored: every handle is
// synchronous.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                     DWORD outSize, LPDWORD returned, void* overlapped);

}  // namespace win
