// Path resolution: finding and creating the entries of a path, component by
// component from the dummy root, and building an entry's full path.

#include <cstring>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/win.h"

using pxfa::At;
using pxfa::Entry;
using pxfa::NameMatches;

namespace {

// Names handed to the index come from file systems (255 units at most); a
// component longer than this is refused rather than cut.
constexpr std::size_t kMaxComponent = 1023;

DWORD ExtensionCRC(const WCHAR* name) {
    const WCHAR* ext = win::PathFindExtensionW(name);
    return *ext ? pxfa::NameCRC(ext + 1, win::wcslen(ext + 1)) : 0;
}

// Writes what every new entry made from a file's data holds: the name with
// its checksums, the attributes, the times and the size.
void Fill(const Entry& e, const WCHAR* name, std::size_t length, DWORD attributes,
          const FILETIME& creation, const FILETIME& lastAccess, ULONGLONG change,
          ULONGLONG lastWrite, ULONGLONG size) {
    e.set_nameCRC(pxfa::NameCRC(name, length));
    e.set_extensionCRC(ExtensionCRC(name));
    e.set_attributes(attributes);
    e.set_creationTime(pxfa::Pack(creation));
    e.set_lastAccessTime(pxfa::Pack(lastAccess));
    e.set_changeTime(change);
    e.set_lastWriteTime(lastWrite);
    e.set_fileSize(size);
    e.setName(name, length);
}

}  // namespace

DWORD CPXFileArray::FindChildIn(const WCHAR* name, std::size_t length, DWORD crc, DWORD parent,
                                bool exactCase) {
    // Checksums first: only an entry whose folded checksum matches has its
    // name compared.
    for (DWORD child = At(m_pBlock, parent).firstChild(); child != 0;
         child = At(m_pBlock, child).nextSibling()) {
        Entry e = At(m_pBlock, child);
        if (e.nameCRC() == crc && NameMatches(e, name, length, exactCase)) return child;
    }
    return 0;
}

DWORD CPXFileArray::FindChild(LPCWSTR name, DWORD parent) {
    const std::size_t length = win::wcslen(name);
    return FindChildIn(name, length, pxfa::NameCRC(name, length), parent, false);
}

DWORD CPXFileArray::Add(LPCWSTR path, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen,
                        void* ud) try {
    return GetDirectoryEntry(path, info, flags, udLen, ud);
} catch (...) {
    return win::FailedByException(DWORD{0});
}

DWORD CPXFileArray::GetDirectoryEntry(LPCWSTR path, _tagPXFA_FILEINFO* info, DWORD flags,
                                      BYTE udLen, void* ud) {
    if (info) {
        // The description's path field is outside input: it must end inside
        // its 260 units.
        const WCHAR* field = info->cFileName;
        std::size_t length = 0;
        while (length < MAX_PATH && field[length] != 0) ++length;
        if (length == MAX_PATH) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return ResolvePath(field, length, info, flags, udLen, ud, SIZE_MAX);
    }
    if (!path) return 0;
    return ResolvePath(path, win::wcslen(path), nullptr, flags, udLen, ud, SIZE_MAX);
}

// Resolves `path` from the dummy root. Components that begin at or after
// `exactFrom` match only a child of the same case: the directory walk uses
// this so that two host names differing only in case stay two entries.
// `from` and `fromPos` let a caller that already knows the entry of the
// path's first `fromPos` units start there.
DWORD CPXFileArray::ResolvePath(const WCHAR* path, std::size_t length, _tagPXFA_FILEINFO* info,
                                DWORD flags, BYTE udLen, void* ud, std::size_t exactFrom,
                                DWORD from, std::size_t fromPos) {
    DWORD current = from;
    std::size_t pos = fromPos;
    while (pos < length) {
        std::size_t end = pos;
        while (end < length && path[end] != u'\\') ++end;
        // Only a component that no "\" follows is the last one: a path that
        // ends with "\" gives the entry of its last named component, but
        // that component is not cloned, takes no user data and is not made
        // from the description.
        const bool last = end >= length;
        current = ResolveComponent(path + pos, end - pos, current, last, pos >= exactFrom,
                                   last ? info : nullptr, flags, udLen, last ? ud : nullptr);
        if (!current) return 0;
        pos = end + 1;
    }
    return current;
}

// One component of a path below `current`: found among its children, or
// made. Only the last component is cloned under PXFA_ADD_CLONE, takes `ud`
// and is made from `info` (others are read from the disk). An entry made
// from a description takes the component whole as its name, the name it
// was looked up under, so that the same component finds it again.
DWORD CPXFileArray::ResolveComponent(const WCHAR* name, std::size_t count, DWORD current,
                                     bool last, bool exactCase, _tagPXFA_FILEINFO* info,
                                     DWORD flags, BYTE udLen, void* ud) {
    if (count > kMaxComponent) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    const DWORD found = FindChildIn(name, count, pxfa::NameCRC(name, count), current, exactCase);
    return ResolveFound(found, name, count, current, last, info, flags, udLen, ud);
}

// The rest of ResolveComponent once the child `found` (0: none) was looked
// up, by a walk of the child list or by a reader's index of the children.
DWORD CPXFileArray::ResolveFound(DWORD found, const WCHAR* name, std::size_t count, DWORD current,
                                 bool last, _tagPXFA_FILEINFO* info, DWORD flags, BYTE udLen,
                                 void* ud) {
    if (count > kMaxComponent) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (found && !(last && (flags & PXFA_ADD_CLONE))) return found;
    if (!found && (flags & PXFA_ADD_LOOKUP_ONLY)) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    if (found) At(m_pBlock, found).set_flags(At(m_pBlock, found).flags() | PXFA_FLAG_HAS_CLONES);
    // The name is copied before the block can move: it may come from anywhere.
    const std::u16string component(name, count);
    DWORD made = 0;
    if (!info) {
        made = CreateDirectoryEntry(component.c_str(), current, udLen, ud);
    } else if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
    } else {
        made = CreateDescribedEntry(*info, component.data(), count, current, udLen, ud);
    }
    if (made && found) At(m_pBlock, made).set_flags(At(m_pBlock, made).flags() | PXFA_FLAG_CLONE);
    return made;
}

DWORD CPXFileArray::CreateDirectoryEntry(_tagPXFA_FILEINFO* info, DWORD parent, BYTE udLen,
                                         void* ud) {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    const WCHAR* name = win::PathFindFileNameW(info->cFileName);
    return CreateDescribedEntry(*info, name, win::wcslen(name), parent, udLen, ud);
}

// An entry named `name` (`length` units) with the data of a description.
DWORD CPXFileArray::CreateDescribedEntry(const _tagPXFA_FILEINFO& info, const WCHAR* name,
                                         std::size_t length, DWORD parent, BYTE udLen, void* ud) {
    const DWORD offset = CreateEntry(static_cast<DWORD>(2 * (length + 1)), parent, udLen,
                                     static_cast<BYTE*>(ud));
    if (!offset) return 0;
    Entry e = At(m_pBlock, offset);
    Fill(e, name, length, info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime,
         pxfa::Pack(info.ftLastWriteTime), info.qwLastWriteTime, info.qwFileSize);
    e.set_mftRecord(static_cast<DWORD>(info.qwRecord));
    e.set_flags((info.dwFlags & 1) ? PXFA_FLAG_IN_USE : 0);
    return offset;
}

DWORD CPXFileArray::CreateDirectoryEntry(LPCWSTR name, DWORD parent, BYTE udLen, void* ud) {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    std::u16string full = GetPathName(parent);
    if (!full.empty() && full.back() != u'\\') full.push_back(u'\\');
    full += name;

    HANDLE h = win::CreateFileW(full.c_str(), 0,
                                win::FILE_SHARE_READ | win::FILE_SHARE_WRITE |
                                    win::FILE_SHARE_DELETE,
                                nullptr, win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    win::BY_HANDLE_FILE_INFORMATION data{};
    const BOOL read = win::GetFileInformationByHandle(h, &data);
    const DWORD readError = GetLastError();
    win::CloseHandle(h);
    if (!read) {
        SetLastError(readError);
        return 0;
    }

    const std::size_t length = win::wcslen(name);
    const DWORD offset = CreateEntry(static_cast<DWORD>(2 * (length + 1)), parent, udLen,
                                     static_cast<BYTE*>(ud));
    if (!offset) return 0;
    const ULONGLONG written = pxfa::Pack(data.ftLastWriteTime);
    Fill(At(m_pBlock, offset), name, length, data.dwFileAttributes, data.ftCreationTime,
         data.ftLastAccessTime, written, written,
         (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    SetLastError(ERROR_SUCCESS);
    return offset;
}

std::u16string CPXFileArray::GetPathName(DWORD index) try {
    if (!IsValidEntry(index)) return {};
    // The chain is gathered first and the text then built from the top down
    // in one pass: a path costs its length, however deep the entry lies.
    // Each step climbs one level; a chain longer than the number of entries
    // can only be a loop in a damaged block.
    std::vector<DWORD> chain;
    for (DWORD e = index, steps = 0; e != 0 && e != PXFA_NOT_LINKED && steps <= m_dwItemCount;
         ++steps) {
        if (ULONGLONG{e} + PXFA_ENTRY_HEADER + 2 > m_dwUsed) break;
        chain.push_back(e);
        e = At(m_pBlock, e).parent();
    }
    std::u16string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Entry entry = At(m_pBlock, *it);
        const std::size_t from = text.size();
        // The name's units up to its terminator, no further than the block.
        const std::size_t limit = m_dwUsed - *it - PXFA_ENTRY_HEADER;
        std::size_t length = 0;
        while (2 * length + 1 < limit && entry.nameUnit(length) != 0) ++length;
        text.resize(from + length);
        std::memcpy(text.data() + from, entry.name(), 2 * length);
        if (entry.isDirectory() && (text.size() == from || text.back() != u'\\')) {
            text.push_back(u'\\');
        }
    }
    if (!text.empty() && text.back() == u'\\' && text.size() != 3) text.pop_back();
    return text;
} catch (...) {
    return win::FailedByException(std::u16string());
}

std::u16string CPXFileArray::GetPath(DWORD index) try {
    if (!IsValidEntry(index)) return {};
    // The dummy root gives the empty text; the parent of an unlinked entry
    // is no entry (87).
    return GetPathName(At(m_pBlock, index).parent());
} catch (...) {
    return win::FailedByException(std::u16string());
}
