#include "errors.h"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace {
// Every call of the library sets it, so it is reached directly from the
// thread's static block rather than looked up per access as a shared
// library's thread-local variable otherwise is (it is 4 bytes; loading the
// library with dlopen still finds room for it).
thread_local DWORD lastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;

// Windows numbers that only the errno mapping needs.
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_DISK_FULL = 112;
}  // namespace

extern "C" HALVARD_API DWORD GetLastError(void) { return lastError; }

extern "C" HALVARD_API void SetLastError(DWORD code) { lastError = code; }

namespace win {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EIO:
            return ERROR_READ_FAULT;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_GEN_FAILURE;
    }
}

void SetLastErrorFromErrno(int error) { ::SetLastError(ErrorFromErrno(error)); }

bool NamesNothing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE;
}

DWORD SetLastErrorFromException() noexcept {
    DWORD code = ERROR_INTERNAL_ERROR;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        code = ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::length_error&) {
        code = ERROR_NOT_ENOUGH_MEMORY;  // a container asked to grow past its largest size
    } catch (...) {
    }
    ::SetLastError(code);
    return code;
}

}  // namespace win
