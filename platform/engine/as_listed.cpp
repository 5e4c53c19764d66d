/*
 * Opens each listed item at its exact path without going through any link. The parent folder is
 * opened once by its exact names and kept in folder_, together with folderPath_ for the text it
 * was opened for. Each item is then opened relative to that handle, so a run of items in one
 * folder costs one folder open. Open checks that the kind found (folder or not) matches the kind
 * listed.
 */
#include "as_listed.h"

namespace pxengine {

namespace {

// By the exact names, through no link at all.
constexpr DWORD kExactly = win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;

}  // namespace

AsListed::~AsListed() {
    if (folder_ != INVALID_HANDLE_VALUE) win::CloseHandle(folder_);
}

bool AsListed::OpenFolder(std::u16string_view folder, DWORD& error) {
    // The folder is reused only when the listed parent text is exactly the one opened last; any
    // other text closes it and opens afresh.
    if (folder_ != INVALID_HANDLE_VALUE && folderPath_ == folder) return true;
    if (folder_ != INVALID_HANDLE_VALUE) win::CloseHandle(folder_);
    // Cleared before the open, so a failed open leaves no path matched to a handle. folder_ is
    // then INVALID_HANDLE_VALUE, and the next call retries.
    folderPath_.clear();
    // "C:" is the drive's root.
    std::u16string path(folder);
    if (path.size() == 2) path += u'\\';
    // Access 0: the folder is only a base for opening its items. FILE_FLAG_BACKUP_SEMANTICS is
    // what lets CreateFileW return a handle to a folder.
    folder_ = win::CreateFileW(
        LongForm(path).c_str(), 0,
        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE, nullptr,
        win::OPEN_EXISTING, kExactly | win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder_ == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    folderPath_ = folder;
    return true;
}

HANDLE AsListed::Open(const ListedFile& listed, win::BY_HANDLE_FILE_INFORMATION& info,
                      DWORD& error) {
    const std::u16string_view parent = listed.Parent();
    if (parent.empty() || listed.nameLength == 0) {
        error = ERROR_PATH_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    // Parent() ends with the separator, which is dropped here: "C:\Users\" becomes "C:\Users", and
    // "C:\" becomes "C:", which OpenFolder turns back into "C:\".
    if (!OpenFolder(parent.substr(0, parent.size() - 1), error)) return INVALID_HANDLE_VALUE;
    HANDLE item = win::OpenExactlyInFolder(folder_, listed.Name(),
                                           listed.folder ? 0 : win::GENERIC_READ, info);
    if (item == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return item;
    }
    // A folder where a file was listed, or the reverse, is refused with 5, and the handle is
    // closed rather than returned.
    if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != listed.folder) {
        win::CloseHandle(item);
        error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    return item;
}

}  // namespace pxengine
