#include "as_listed.h"

namespace pxengine {

namespace {

// By the exact names, through no link at all.
constexpr DWORD kExactly = win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;

}  // namespace

HANDLE OpenAsListed(const ListedFile& listed, win::BY_HANDLE_FILE_INFORMATION& info, DWORD& error) {
    const DWORD access = listed.folder ? 0 : win::GENERIC_READ;
    const DWORD share =
        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | (listed.folder ? win::FILE_SHARE_DELETE : 0);
    const DWORD flags = kExactly | (listed.folder ? win::FILE_FLAG_BACKUP_SEMANTICS : 0);
    HANDLE item = win::CreateFileW(LongForm(listed.Path()).c_str(), access, share, nullptr,
                                   win::OPEN_EXISTING, flags, nullptr);
    if (item == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return item;
    }
    if (!win::GetFileInformationByHandle(item, &info) ||
        ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != listed.folder) {
        win::CloseHandle(item);
        error = ERROR_ACCESS_DENIED;
        return INVALID_HANDLE_VALUE;
    }
    return item;
}

}  // namespace pxengine
