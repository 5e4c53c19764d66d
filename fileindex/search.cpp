// Searches of the index: flat over the block in block order, or over the
// tree below a start directory, with the entries chosen by a filter; and the
// registry of open searches.
//
// A search handle is only a key of the array's registry. It is never
// dereferenced, so a stale, closed or made-up value fails with 6 instead of
// reading memory; the filter's texts and values are copied when the search
// starts, so the caller's filter may change or go away at once.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/win.h"

using pxfa::At;
using pxfa::Entry;

namespace {

constexpr DWORD kEnded = 0xFFFFFFFF;

// Handle values: a tag in the high bits makes them recognisable in a dump;
// the counter is shared by every array so that a value of one array is never
// an open search of another.
constexpr ULONGLONG kHandleTag = 0x5EA0'0000'0000'0000ULL;
std::atomic<ULONGLONG> g_nextHandle{1};

// Names of the NTFS metadata files, compared with their exact case.
constexpr std::u16string_view kNtfsMetadata[] = {
    u"$MFT",  u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u"$Bitmap",
    u"$Boot", u"$BadClus", u"$Secure",  u"$UpCase", u"$Extend",
};

constexpr char16_t kSystemVolumeInformation[] = u"System Volume Information";

bool HasWildcard(const std::u16string& pattern) {
    return pattern.find_first_of(u"*?") != std::u16string::npos;
}

// The entry's name into `out` (whose storage is reused), read no further
// than `limit` bytes past the header: its length found first, then copied
// in one piece.
void CopyName(const Entry& e, std::size_t limit, std::u16string& out) {
    std::size_t n = 0;
    while (2 * n + 1 < limit && e.nameUnit(n) != 0) ++n;
    out.resize(n);
    std::memcpy(out.data(), e.name(), 2 * n);
}

// True when the entry's name is exactly `text`, case included.
bool NameIs(const Entry& e, std::size_t limit, std::u16string_view text) {
    if (2 * text.size() + 1 >= limit) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (e.nameUnit(i) != text[i]) return false;
    return e.nameUnit(text.size()) == 0;
}

}  // namespace

// One open search: where it stands and its own copy of the filter.
struct PXFA_FINDHANDLE {
    bool flat = true;
    DWORD current = 0;  // the entry last given; 0 before the first; kEnded after the last
    DWORD start = 0;    // the start directory of a tree search
    DWORD layout = 0;   // the array's layout value when `current` and `start` were last known entries

    bool filtered = false;
    DWORD flags = 0;
    bool hasName = false, nameWildcard = false;
    std::u16string name;
    DWORD nameCRC = 0;
    bool hasExtension = false, extensionWildcard = false;
    std::u16string extension;
    DWORD extensionCRC = 0;
    bool hasAttributesSet = false, hasAttributesNotSet = false, hasEntryFlags = false;
    DWORD attributesSet = 0, attributesNotSet = 0, entryFlags = 0;
    // Creation, last access, last write.
    bool hasEarliest[3] = {}, hasLatest[3] = {};
    ULONGLONG earliest[3] = {}, latest[3] = {};
    bool hasSmallest = false, hasLargest = false;
    ULONGLONG smallest = 0, largest = 0;

    // Room for a name given to the wildcard matcher; it grows to the longest
    // name met and is then reused, so steps do not allocate per entry.
    std::u16string text;
};

namespace {

// The checksum of a pattern, as the entries keep theirs.
DWORD PatternCRC(const std::u16string& pattern) {
    return pxfa::NameCRC(pattern.data(), pattern.size());
}

void CopyFilter(const PX_FINDFILTER& f, PXFA_FINDHANDLE& s) {
    s.filtered = true;
    s.flags = f.dwFlags;
    if (f.lpszNamePattern) {
        s.hasName = true;
        s.name = f.lpszNamePattern;
        s.nameCRC = PatternCRC(s.name);
        s.nameWildcard = HasWildcard(s.name);
    }
    if (f.lpszExtensionPattern) {
        s.hasExtension = true;
        s.extension = f.lpszExtensionPattern;
        s.extensionCRC = PatternCRC(s.extension);
        s.extensionWildcard = HasWildcard(s.extension);
    }
    if (f.pdwAttributesSet) s.hasAttributesSet = true, s.attributesSet = *f.pdwAttributesSet;
    if (f.pdwAttributesNotSet)
        s.hasAttributesNotSet = true, s.attributesNotSet = *f.pdwAttributesNotSet;
    if (f.pdwEntryFlags) s.hasEntryFlags = true, s.entryFlags = *f.pdwEntryFlags;
    const FILETIME* earliest[3] = {f.pftCreationFrom, f.pftLastAccessFrom, f.pftLastWriteFrom};
    const FILETIME* latest[3] = {f.pftCreationTo, f.pftLastAccessTo, f.pftLastWriteTo};
    for (int i = 0; i < 3; ++i) {
        if (earliest[i]) s.hasEarliest[i] = true, s.earliest[i] = pxfa::Pack(*earliest[i]);
        if (latest[i]) s.hasLatest[i] = true, s.latest[i] = pxfa::Pack(*latest[i]);
    }
    if (f.pqwSizeFrom) s.hasSmallest = true, s.smallest = *f.pqwSizeFrom;
    if (f.pqwSizeTo) s.hasLargest = true, s.largest = *f.pqwSizeTo;
    s.text.reserve(260);
}

}  // namespace

HANDLE CPXFileArray::FindFirstFileW(DWORD& index, PX_FINDFILTER* filter) try {
    index = 0;
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return nullptr;
    }
    try {
        auto search = std::make_shared<PXFA_FINDHANDLE>();
        search->layout = m_dwLayout;
        if (filter && filter->lpszStartDirectory) {
            search->flat = false;
            if (filter->lpszStartDirectory[0] != 0) {
                search->start =
                    GetDirectoryEntry(filter->lpszStartDirectory, nullptr, 0, 0, nullptr);
                if (!search->start) {
                    SetLastError(ERROR_PATH_NOT_FOUND);
                    return nullptr;
                }
            }
        }
        if (At(m_pBlock, 0).size() == 0) {
            SetLastError(ERROR_NO_MORE_FILES);
            return nullptr;
        }
        if (filter) CopyFilter(*filter, *search);

        const ULONGLONG value = kHandleTag | g_nextHandle.fetch_add(1);
        HANDLE find = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        m_searches.emplace(value, std::move(search));
        if (!FindNextFileW(find, index)) {
            const DWORD error = GetLastError();
            m_searches.erase(value);
            SetLastError(error);
            return nullptr;
        }
        return find;
    } catch (const std::bad_alloc&) {
        index = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
} catch (...) {
    index = 0;
    return win::FailedByException<HANDLE>(nullptr);
}

PXFA_FINDHANDLE* CPXFileArray::FindSearch(HANDLE find) {
    const auto it = m_searches.find(static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(find)));
    return it == m_searches.end() ? nullptr : it->second.get();
}

int CPXFileArray::FindNextFileW(HANDLE find, DWORD& index) try {
    index = 0;
    if (!find || find == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    PXFA_FINDHANDLE* search = FindSearch(find);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (search->current == kEnded) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    // The block may have been emptied, compacted or replaced since the last
    // step: a position that is no longer an entry ends the search rather
    // than lead the walk outside the block. Entries only move or go when
    // the layout value changes; appending leaves every offset an entry.
    if (search->layout != m_dwLayout) {
        if ((search->current != 0 && !IsValidEntry(search->current)) ||
            (search->start != 0 && !IsValidEntry(search->start))) {
            search->current = kEnded;
            SetLastError(ERROR_NO_MORE_FILES);
            return 0;
        }
        search->layout = m_dwLayout;
    }
    try {
        return search->flat ? FlatStep(*search, index) : DirectorySearch(find, index);
    } catch (const std::bad_alloc&) {
        // Only the matcher's name room can fail to grow; the search stays
        // where it was.
        index = 0;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::FlatStep(PXFA_FINDHANDLE& search, DWORD& index) {
    for (DWORD at = pxfa::NextEntry(m_pBlock, m_dwUsed, search.current); at;
         at = pxfa::NextEntry(m_pBlock, m_dwUsed, at)) {
        if (!search.filtered || EntryPassesFilter(GetEntry(at), &search)) {
            search.current = index = at;
            SetLastError(ERROR_SUCCESS);
            return 1;
        }
    }
    search.current = kEnded;
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
}

int CPXFileArray::DirectorySearch(HANDLE find, DWORD& index) {
    index = 0;
    PXFA_FINDHANDLE* search = FindSearch(find);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return TreeStep(*search, index);
}

// Depth first below the start entry, parents before children, children in
// their order. A rejected folder is still descended into.
int CPXFileArray::TreeStep(PXFA_FINDHANDLE& search, DWORD& index) {
    const bool subtree = (search.flags & PXFA_FIND_SUBTREE) != 0;
    auto next = [&](DWORD e) -> DWORD {
        if (subtree && At(m_pBlock, e).firstChild() != 0) return At(m_pBlock, e).firstChild();
        for (;;) {
            const Entry entry = At(m_pBlock, e);
            if (entry.nextSibling() != 0) return entry.nextSibling();
            const DWORD parent = entry.parent();
            // Reaching the dummy root or an unlinked entry without meeting
            // the start means the entry was moved out of the subtree.
            if (parent == search.start || parent == 0 || parent == PXFA_NOT_LINKED) return 0;
            e = parent;
        }
    };

    DWORD candidate =
        search.current == 0 ? At(m_pBlock, search.start).firstChild() : next(search.current);
    while (candidate != 0) {
        if (EntryPassesFilter(GetEntry(candidate), &search)) {
            search.current = index = candidate;
            SetLastError(ERROR_SUCCESS);
            return 1;
        }
        candidate = next(candidate);
    }
    search.current = kEnded;
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
}

int CPXFileArray::FindClose(HANDLE find) try {
    const auto it = m_searches.find(static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(find)));
    if (it == m_searches.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    m_searches.erase(it);
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

PXFA_INDEXENTRY* CPXFileArray::GetRootParent(PXFA_INDEXENTRY* entry) {
    DWORD e = GetOffset(entry);
    // A chain longer than the number of entries can only be a loop.
    for (DWORD steps = 0; steps <= m_dwItemCount; ++steps) {
        const DWORD parent = At(m_pBlock, e).parent();
        if (parent == 0 || parent == PXFA_NOT_LINKED || parent >= m_dwUsed) break;
        const DWORD grandparent = At(m_pBlock, parent).parent();
        if (grandparent == 0 || grandparent == PXFA_NOT_LINKED) break;
        e = parent;
    }
    return GetEntry(e);
}

int CPXFileArray::EntryPassesFilter(PXFA_INDEXENTRY* entry, void* filterCopy) {
    PXFA_FINDHANDLE& f = *static_cast<PXFA_FINDHANDLE*>(filterCopy);
    const DWORD offset = GetOffset(entry);
    const Entry e = At(m_pBlock, offset);
    const std::size_t limit = m_dwUsed - offset - PXFA_ENTRY_HEADER;

    if ((e.flags() & PXFA_FLAG_DELETED) && !(f.flags & PXFA_FIND_DELETED)) return 0;
    if (e.parent() == PXFA_NOT_LINKED) return 0;

    if (f.flags & (PXFA_FIND_NO_NTFS_METADATA | PXFA_FIND_NO_SYSTEM_VOLUME_INFO)) {
        const DWORD topOffset = GetOffset(GetRootParent(entry));
        const Entry top = At(m_pBlock, topOffset);
        const std::size_t topLimit = m_dwUsed - topOffset - PXFA_ENTRY_HEADER;
        if ((f.flags & PXFA_FIND_NO_NTFS_METADATA) && e.nameUnit(0) == u'$') {
            for (std::u16string_view name : kNtfsMetadata)
                if (NameIs(top, topLimit, name)) return 0;
        }
        if ((f.flags & PXFA_FIND_NO_SYSTEM_VOLUME_INFO) && top.isDirectory()) {
            CopyName(top, topLimit, f.text);
            if (win::_wcsicmp(f.text.c_str(), kSystemVolumeInformation) == 0) return 0;
        }
    }

    if (f.hasName) {
        if (!f.name.empty() && !f.nameWildcard) {
            // The checksum first; the text only when it agrees.
            if (e.nameCRC() != f.nameCRC) return 0;
            CopyName(e, limit, f.text);
            if (win::_wcsicmp(f.text.c_str(), f.name.c_str()) != 0) return 0;
        } else {
            CopyName(e, limit, f.text);
            if (!win::PathMatchSpecW(f.text.c_str(), f.name.c_str())) return 0;
        }
    }

    if (f.hasExtension) {
        // A checksum is not proof: two extensions of equal checksum are told
        // apart by their text.
        if (!f.extension.empty() && !f.extensionWildcard && e.extensionCRC() != f.extensionCRC)
            return 0;
        CopyName(e, limit, f.text);
        const WCHAR* dot = win::PathFindExtensionW(f.text.c_str());
        const WCHAR* extension = *dot ? dot + 1 : dot;
        if (!f.extension.empty() && !f.extensionWildcard) {
            if (win::_wcsicmp(extension, f.extension.c_str()) != 0) return 0;
        } else if (!win::PathMatchSpecW(extension, f.extension.c_str())) {
            return 0;
        }
    }

    const DWORD attributes = e.attributes();
    if (f.hasAttributesSet && (attributes & f.attributesSet) != f.attributesSet) return 0;
    if (f.hasAttributesNotSet && (attributes & f.attributesNotSet) != 0) return 0;
    if (f.hasEntryFlags && (e.flags() & f.entryFlags) != f.entryFlags) return 0;

    const ULONGLONG times[3] = {e.creationTime(), e.lastAccessTime(), e.lastWriteTime()};
    for (int i = 0; i < 3; ++i)
        if (f.hasEarliest[i] && times[i] < f.earliest[i]) return 0;
    for (int i = 0; i < 3; ++i)
        if (f.hasLatest[i] && times[i] > f.latest[i]) return 0;

    if (f.hasSmallest && e.fileSize() < f.smallest) return 0;
    if (f.hasLargest && e.fileSize() > f.largest) return 0;
    return 1;
}
