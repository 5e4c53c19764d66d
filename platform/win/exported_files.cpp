// The file functions exported beside GetLastError, so that a program linked
// to the library can open the files it hands the file index. They are the
// stand-ins themselves; nothing thrown inside leaves them.
#include <new>

#include "volume.h"
#include "win.h"

extern "C" HALVARD_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security,
                                          DWORD disposition, DWORD flagsAndAttributes,
                                          HANDLE templateFile) {
    try {
        return win::CreateFileW(path, access, share, security, disposition, flagsAndAttributes,
                                templateFile);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

extern "C" HALVARD_API BOOL CloseHandle(HANDLE handle) {
    try {
        return win::CloseHandle(handle);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

extern "C" HALVARD_API BOOL DeleteFileW(LPCWSTR path) {
    try {
        return win::DeleteFileW(path);
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}
