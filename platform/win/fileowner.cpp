#include "fileowner.h"

#include <unistd.h>

#include "paths.h"
#include "win.h"

namespace win {

BOOL IsFileOwnedBySelfOrSystem(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    const uid_t owner = target.st.st_uid;
    if (owner == 0 || owner == ::geteuid()) return TRUE;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace win
