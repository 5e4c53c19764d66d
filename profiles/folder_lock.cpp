/*
 * Guards one change of a profile folder at a time: LockFolderOf takes the folder part of a path,
 * checks that it is a directory, then Lock takes that folder's lock file, waiting while another
 * change holds it.
 */
#include "folder_lock.h"

#include "support/PX_LOG.h"
#include "win/win.h"

namespace profile_folder {

// A path with no backslash gives -1 + 1 = 0, so its folder is empty.
CPXString FolderOf(const CPXString& path) { return path.Left(path.ReverseFind(u'\\') + 1); }

DWORD Lock(const CPXString& folder, win::LockFile& lock) {
    const CPXString path = folder + kLockName;
    const DWORD error = lock.Acquire(path.str(), kLockWaitMs);
    if (error) {
        ::SetLastError(error);  // the lock's own reason
        PXLog.Error(u"The profile folder cannot be locked (%s): nothing is changed in it", path);
    }
    return error;
}

DWORD LockFolderOf(const CPXString& path, win::LockFile& lock) {
    const CPXString folder = FolderOf(path);
    const DWORD attributes =
        folder.IsEmpty() ? INVALID_FILE_ATTRIBUTES : win::GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ERROR_PATH_NOT_FOUND;
    return Lock(folder, lock);
}

}  // namespace profile_folder
