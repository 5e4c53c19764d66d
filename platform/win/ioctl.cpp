// Control calls. No control code is answered yet: the NTFS codes come with
// the NTFS reader of the volume.
#include "ioctl.h"

namespace win {

BOOL DeviceIoControl(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, void*) {
    if (returned) *returned = 0;
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

}  // namespace win
