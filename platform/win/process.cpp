/*
 * Reports the calling process's identifier as the host getpid value, cast to DWORD.
 */
#include "process.h"

#include <unistd.h>

namespace win {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace win
