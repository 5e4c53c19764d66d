#include "fileowner.h"

#include <unistd.h>

#include "heldfile.h"
#include "paths.h"
#include "win.h"

namespace win {

bool IsMountsOwner(DWORD owner) { return owner != ::geteuid(); }

DWORD OwnKind::NewFileOwner() {
    if (owner_) return *owner_;
    DWORD owner = ::geteuid();
    // Read through the handle of the file made: whatever is put at the name
    // meanwhile is not what is measured.
    HANDLE file =
        CreateFileW(probe_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD shown = 0;
        if (GetFileOwnerId(file, shown)) owner = shown;
        DeleteHeldFile(file);
        CloseHandle(file);
    }
    owner_ = owner;
    return owner;
}

BOOL OwnKind::Holds(LPCWSTR path) {
    ResolvedPath target;
    if (!ResolveExisting(path, target, FollowLast::No)) return FALSE;
    const uid_t owner = target.st.st_uid;
    if (owner == 0 || owner == NewFileOwner()) return TRUE;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace win
