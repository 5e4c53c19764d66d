// The shell's special folders and the network connections of drive letters,
// both answered from the machine map.
#pragma once

#include "PXWinTypes.h"

namespace win {

constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;  // the machine map's commondesktop
constexpr int CSIDL_LOCAL_APPDATA = 0x1C;            // the machine map's localappdata

// The Windows path of a special folder into `path` (MAX_PATH units), without
// a final backslash. With `create` a missing folder is created, every level
// of it. FALSE when the machine map names no such folder, the folder is not
// one of the two above, its path does not fit in MAX_PATH units, or (with
// `create`) it cannot be created. `window` is not used.
BOOL SHGetSpecialFolderPathW(void* window, LPWSTR path, int csidl, BOOL create);

constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_CONNECTION_UNAVAIL = 1201;
constexpr DWORD ERROR_NOT_CONNECTED = 2250;

// The network name ("\\server\share") of a drive `localName` ("X:", either
// case): the machine map's `network` of a remote drive. Returns NO_ERROR (0)
// with the name in `remoteName`; ERROR_MORE_DATA (234) with *length set to
// the size needed (terminator included) when *length units are too few;
// ERROR_BAD_DEVICE for a local name that is not "X:"; ERROR_NOT_CONNECTED
// for a drive that is not remote or that the machine lacks;
// ERROR_CONNECTION_UNAVAIL for a remote drive whose network name is not
// known; 87 for a null argument. The last-error code receives the same.
DWORD WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length);

}  // namespace win
