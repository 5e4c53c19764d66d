// SetFilePointer: the 32-bit form of the file pointer call, over
// SetFilePointerEx.
#include "win.h"

namespace win {

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER move{};
    if (distanceHigh) {
        move.u.LowPart = static_cast<DWORD>(distance);
        move.u.HighPart = *distanceHigh;
    } else {
        move.QuadPart = distance;  // sign-extended, as a lone LONG distance is
        // Without a high part the caller can only learn a 32-bit position:
        // a larger one is refused before the pointer moves.
        LARGE_INTEGER base{};
        if (method == FILE_CURRENT) {
            if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &base, FILE_CURRENT))
                return INVALID_SET_FILE_POINTER;
        } else if (method == FILE_END) {
            if (!GetFileSizeEx(handle, &base)) return INVALID_SET_FILE_POINTER;
        }
        LONGLONG target = 0;
        if (__builtin_add_overflow(base.QuadPart, move.QuadPart, &target) ||
            target > 0xFFFFFFFFLL) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    }
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle, move, &position, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = position.u.HighPart;
    ::SetLastError(ERROR_SUCCESS);
    return position.u.LowPart;
}

}  // namespace win
