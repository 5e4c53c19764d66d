// The directory walk: builds an index by listing a folder tree through the
// file functions.

#include "PXFileArray.h"
#include "win/win.h"

namespace {

// Paths stop at 260 characters, so a real tree cannot be deeper than this;
// the bound keeps a hostile one from exhausting the stack.
constexpr unsigned kMaxDepth = 128;

bool IsDotName(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) ||
           (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

}  // namespace

int CPXFileArray::AddDirectory(LPCWSTR dir, DWORD flags, BYTE udLen, PXFA_CALLBACK cb,
                               std::uint64_t context) {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    std::u16string base = dir ? dir : u"";
    if (base.empty() || base.back() != u'\\') base.push_back(u'\\');
    // Components below the folder given come from the host's listing with
    // their exact case: "a" and "A" side by side stay two entries.
    WalkFolder(base, flags, udLen, cb, context, base.size(), 0);
    return 1;
}

void CPXFileArray::WalkFolder(const std::u16string& base, DWORD flags, BYTE udLen,
                              PXFA_CALLBACK cb, std::uint64_t context, std::size_t exactFrom,
                              unsigned depth) {
    win::WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW((base + u"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (IsDotName(data.cFileName)) continue;
        const std::u16string path = base + data.cFileName;
        const auto pathAddress = reinterpret_cast<std::uint64_t>(path.c_str());
        if (cb && cb(1, context, pathAddress, 0) == ERROR_CANCELLED) continue;

        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A symbolic link is indexed as what it points to but never entered.
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (folder && !link && depth + 1 < kMaxDepth && !win::PathIsDirectoryEmptyW(path.c_str())) {
            // The folder's own entry comes with its first added descendant.
            WalkFolder(path + u"\\", flags, udLen, cb, context, exactFrom, depth + 1);
            continue;
        }
        const DWORD offset =
            ResolvePath(path.data(), path.size(), nullptr, flags, folder ? 0 : udLen, nullptr,
                        exactFrom);
        if (offset && cb) cb(2, context, pathAddress, static_cast<std::int64_t>(offset));
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
}
