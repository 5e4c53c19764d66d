// The directory walk: builds an index by listing a folder tree through the
// file functions.

#include <cstring>
#include <optional>

#include "PXFileArray.h"
#include "fileindex/child_index.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/win.h"

namespace {

// Paths stop at 260 characters, so a real tree cannot be deeper than this;
// the bound keeps a hostile one from exhausting the stack.
constexpr unsigned kMaxDepth = 128;

bool IsDotName(const WCHAR* name) {
    return (name[0] == u'.' && name[1] == 0) ||
           (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

// The listing already holds what opening the item would read (attributes,
// times, size), so the item is described from it instead of being opened
// again. A symbolic link is thus described as the link, never as its target.
bool Describe(const std::u16string& path, const win::WIN32_FIND_DATAW& data,
              _tagPXFA_FILEINFO& info) {
    if (path.size() >= MAX_PATH) return false;
    info = _tagPXFA_FILEINFO{};
    info.dwFileAttributes = data.dwFileAttributes;
    info.ftCreationTime = data.ftCreationTime;
    info.ftLastAccessTime = data.ftLastAccessTime;
    info.ftLastWriteTime = data.ftLastWriteTime;
    info.qwFileSize = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    info.qwLastWriteTime =
        (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    return true;
}

}  // namespace

// One folder of the walk: its path, and its entry with the index of its
// children once an item below it is to be added. A folder's entry is found
// one level at a time, through its parent's index, so that a folder with
// many subfolders costs one lookup per subfolder, not a walk past every
// sibling before it.
struct CPXFileArray::WalkLevel {
    std::u16string base;               // the folder's path, ending in "\"
    WalkLevel* parent = nullptr;       // null for the folder given to AddDirectory
    // Below the folder given: the folder as its parent's listing described
    // it (described false for a path too long to describe).
    bool described = false;
    _tagPXFA_FILEINFO info{};
    bool known = false;
    DWORD entry = 0;
    std::optional<pxfa::ChildIndex> children;

    pxfa::ChildIndex& Children() {
        if (!children) children.emplace(entry);
        return *children;
    }
};

int CPXFileArray::AddDirectory(LPCWSTR dir, DWORD flags, BYTE udLen, PXFA_CALLBACK cb,
                               std::uint64_t context) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    WalkLevel top;
    top.base = dir ? dir : u"";
    if (top.base.empty() || top.base.back() != u'\\') top.base.push_back(u'\\');
    // Components below the folder given come from the host's listing with
    // their exact case: "a" and "A" side by side stay two entries.
    WalkFolder(top, flags, udLen, cb, context, top.base.size(), 0);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

// The entry of the walk's folder `level`, found or made as an intermediate
// component of its path (components of the folder's path are never cloned:
// only items are); 0 when it cannot be had, and it is then asked for again
// by the next item. The folder given to AddDirectory resolves its path from
// the dummy root; every folder below it is one component below its parent.
DWORD CPXFileArray::WalkFolderEntry(WalkLevel& level, DWORD flags, std::size_t exactFrom) {
    if (level.known) return level.entry;
    const DWORD pathFlags = flags & ~DWORD{PXFA_ADD_CLONE};
    const std::u16string& base = level.base;
    if (!level.parent) {
        level.entry = ResolvePath(base.data(), base.size() - 1, nullptr, pathFlags, 0, nullptr,
                                  exactFrom);
        level.known = level.entry != 0 || base.size() == 1;
        return level.entry;
    }
    WalkLevel& parent = *level.parent;
    const DWORD above = WalkFolderEntry(parent, flags, exactFrom);
    if (!parent.known) return 0;
    const WCHAR* name = base.data() + parent.base.size();
    const std::size_t length = base.size() - 1 - parent.base.size();
    const DWORD found = parent.Children().Find(m_pBlock, name, length, pxfa::NameCRC(name, length), true);
    // A folder that must be made takes the data its parent's listing gave,
    // as its items do, instead of being opened again for the same data.
    level.entry = ResolveFound(found, name, length, above, true, level.described ? &level.info : nullptr,
                               pathFlags, 0, nullptr);
    level.known = level.entry != 0;
    return level.entry;
}

// Lists the folder of `level` and adds its items. Returns false when the
// folder turned out to hold nothing at all (not even items the callback
// skipped), so that the caller adds it as an empty folder; a folder that
// cannot be listed counts as not empty and adds nothing.
bool CPXFileArray::WalkFolder(WalkLevel& level, DWORD flags, BYTE udLen, PXFA_CALLBACK cb,
                              std::uint64_t context, std::size_t exactFrom, unsigned depth) {
    const std::u16string& base = level.base;
    win::WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW((base + u"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_FILE_NOT_FOUND;
    bool hasItems = false;
    do {
        if (IsDotName(data.cFileName)) continue;
        hasItems = true;
        const std::u16string path = base + data.cFileName;
        const auto pathAddress = reinterpret_cast<std::uint64_t>(path.c_str());
        if (cb && cb(1, context, pathAddress, 0) == ERROR_CANCELLED) continue;

        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A symbolic link is indexed as a link and never entered.
        const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (folder && !link && depth + 1 < kMaxDepth) {
            WalkLevel below;
            below.base = path + u"\\";
            below.parent = &level;
            below.described = Describe(path, data, below.info);
            // The folder's own entry came with its first added descendant.
            if (WalkFolder(below, flags, udLen, cb, context, exactFrom, depth + 1)) continue;
        }
        _tagPXFA_FILEINFO info;
        if (!Describe(path, data, info)) continue;
        // The folder's own entry, from the folder's path, once an item below
        // it is to be added: the folder's entry never depends on what an
        // item's name holds.
        const DWORD folderEntry = WalkFolderEntry(level, flags, exactFrom);
        if (!level.known) continue;
        // The item is one component below the folder, named as listed, and
        // found through the folder's index of its children.
        const std::size_t nameLength = path.size() - base.size();
        const BYTE itemUdLen = folder ? 0 : udLen;
        const DWORD crc = pxfa::NameCRC(data.cFileName, nameLength);
        const DWORD found = level.Children().Find(m_pBlock, data.cFileName, nameLength, crc, true);
        DWORD offset = 0;
        if (flags & (PXFA_ADD_CLONE | PXFA_ADD_LOOKUP_ONLY)) {
            offset = ResolveFound(found, data.cFileName, nameLength, folderEntry, true, &info, flags,
                                  itemUdLen, nullptr);
        } else {
            offset = found ? found
                           : CreateDescribedEntry(info, data.cFileName, nameLength, folderEntry,
                                                  itemUdLen, nullptr);
        }
        if (offset && cb) cb(2, context, pathAddress, static_cast<std::int64_t>(offset));
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    return hasItems;
}
