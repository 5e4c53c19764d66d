// Queries of one entry and of the whole array.

#include <cstring>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/system.h"
#include "win/win.h"

using pxfa::At;
using pxfa::Entry;

namespace {

// Splits a packed 64-bit time into its FILETIME halves, low word first; for example,
// 0x0000000100000002 gives dwLowDateTime 2 and dwHighDateTime 1.
FILETIME Unpack(ULONGLONG t) {
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Copies an entry's name into a fixed field of `capacity` units, cut so that
// its terminator always fits.
void CopyName(const std::u16string& name, WCHAR* field, std::size_t capacity) {
    // Counts are in UTF-16 units and capacity must be at least 1; a 300-unit name in a MAX_PATH
    // (260) field keeps 259 units plus the terminator.
    const std::size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(field, name.data(), 2 * n);
    field[n] = 0;
}

}  // namespace

std::uint64_t CPXFileArray::GetSize(DWORD index) try {
    // An invalid index gives 0, the same as an entry of zero size.
    return IsValidEntry(index) ? At(m_pBlock, index).fileSize() : 0;
} catch (...) {
    return win::FailedByException(std::uint64_t{0});
}

std::u16string CPXFileArray::GetFileName(DWORD index) try {
    if (!IsValidEntry(index)) return {};
    // The limit is the number of bytes from the end of the entry header to m_dwUsed, so the name
    // is read no further than the used part of the block.
    return At(m_pBlock, index).nameText(m_dwUsed - index - PXFA_ENTRY_HEADER);
} catch (...) {
    return win::FailedByException(std::u16string());
}

int CPXFileArray::GetFileInfo(DWORD index, _tagPXFA_FILEINFO* info) try {
    if (!IsValidEntry(index)) return 0;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Entry e = At(m_pBlock, index);
    *info = _tagPXFA_FILEINFO{};
    info->dwFileAttributes = e.attributes();
    info->ftCreationTime = Unpack(e.creationTime());
    info->ftLastAccessTime = Unpack(e.lastAccessTime());
    // This struct's ftLastWriteTime comes from changeTime, and its qwLastWriteTime from
    // lastWriteTime; the WIN32_FIND_DATAW overload uses lastWriteTime for ftLastWriteTime.
    info->ftLastWriteTime = Unpack(e.changeTime());
    info->qwFileSize = e.fileSize();
    // GetFileName checks the index again; a name of MAX_PATH units or more is cut to MAX_PATH - 1.
    CopyName(GetFileName(index), info->cFileName, MAX_PATH);
    info->qwLastWriteTime = e.lastWriteTime();
    info->qwParent = e.parent();
    // The record number is the entry's offset in the block.
    info->qwRecord = index;
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::GetFileInfo(DWORD index, WIN32_FIND_DATAW* data) try {
    if (!IsValidEntry(index)) return 0;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Entry e = At(m_pBlock, index);
    data->dwFileAttributes = e.attributes();
    data->ftCreationTime = Unpack(e.creationTime());
    data->ftLastAccessTime = Unpack(e.lastAccessTime());
    data->ftLastWriteTime = Unpack(e.lastWriteTime());
    // For example, a size of 0x100000010 gives nFileSizeHigh 1 and nFileSizeLow 0x10.
    data->nFileSizeHigh = static_cast<DWORD>(e.fileSize() >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.fileSize());
    CopyName(GetFileName(index), data->cFileName, MAX_PATH);
    // No short name is kept, so it is always empty.
    data->cAlternateFileName[0] = 0;
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

void* CPXFileArray::GetUserData(DWORD index, DWORD* len) try {
    if (!IsValidEntry(index)) return nullptr;
    const Entry e = At(m_pBlock, index);
    // len is optional; if an exception is thrown, it is set to 0.
    if (len) *len = e.userDataLength();
    return e.userData();
} catch (...) {
    if (len) *len = 0;
    return win::FailedByException<void*>(nullptr);
}

int CPXFileArray::SetUserData(DWORD index, void* data) try {
    if (!IsValidEntry(index)) return 0;
    const Entry e = At(m_pBlock, index);
    // An entry with no user data takes any data pointer, null included, and reports success.
    if (e.userDataLength() == 0) {
        SetLastError(ERROR_SUCCESS);
        return 1;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    // Exactly userDataLength bytes are read from data, so the caller must supply that many.
    std::memcpy(e.userData(), data, e.userDataLength());
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::IsDirectory(DWORD index) try {
    // Returns the masked bit itself (FILE_ATTRIBUTE_DIRECTORY), not 1.
    return IsValidEntry(index) ? static_cast<int>(At(m_pBlock, index).attributes() & FILE_ATTRIBUTE_DIRECTORY) : 0;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::IsDeleted(DWORD index) try {
    // Returns the flag's bit value, so a set flag gives nonzero rather than 1.
    return IsValidEntry(index) ? (At(m_pBlock, index).flags() & PXFA_FLAG_DELETED) : 0;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::IsInUse(DWORD index) try {
    return IsValidEntry(index) ? (At(m_pBlock, index).flags() & PXFA_FLAG_IN_USE) : 0;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::IsClone(DWORD index) try {
    if (!IsValidEntry(index)) return 0;
    // The last error is cleared on a valid index, so a 0 result with ERROR_SUCCESS means the flag
    // is clear.
    SetLastError(ERROR_SUCCESS);
    return At(m_pBlock, index).flags() & PXFA_FLAG_CLONE;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::HasClones(DWORD index) try {
    if (!IsValidEntry(index)) return 0;
    SetLastError(ERROR_SUCCESS);
    return At(m_pBlock, index).flags() & PXFA_FLAG_HAS_CLONES;
} catch (...) {
    return win::FailedByException(0);
}

DWORD CPXFileArray::GetAttributes(DWORD index) try {
    // 0xFFFFFFFF marks both an invalid index and an exception.
    return IsValidEntry(index) ? At(m_pBlock, index).attributes() : 0xFFFFFFFF;
} catch (...) {
    return win::FailedByException(DWORD{0xFFFFFFFF});
}

int CPXFileArray::HasChildren(DWORD index, int onlyDirs) try {
    if (!IsValidEntry(index)) return 0;
    const Entry e = At(m_pBlock, index);
    if (!e.isDirectory()) return 0;
    // A link of 0 means no child, since offset 0 is the dummy root.
    if (!onlyDirs) return e.firstChild() != 0 ? 1 : 0;
    // Walks the sibling chain until a child directory is found; a next sibling of 0 ends the walk.
    for (DWORD c = e.firstChild(); c != 0; c = At(m_pBlock, c).nextSibling()) {
        if (At(m_pBlock, c).isDirectory()) return 1;
    }
    return 0;
} catch (...) {
    return win::FailedByException(0);
}

DWORD CPXFileArray::GetItemCount(int all) try {
    // A nonzero all counts deleted entries as well.
    return all ? m_dwItemCount : m_dwItemCount - m_dwDeletedCount;
} catch (...) {
    return win::FailedByException(DWORD{0});
}

std::uint64_t CPXFileArray::GetTotalSize(void) try {
    std::uint64_t total = 0;
    // NextEntry from 0 gives the first entry after the dummy root and returns 0 past the last, so
    // the dummy root is never summed.
    for (DWORD at = pxfa::NextEntry(m_pBlock, m_dwUsed, 0); at;
         at = pxfa::NextEntry(m_pBlock, m_dwUsed, at)) {
        total += At(m_pBlock, at).fileSize();
    }
    return total;
} catch (...) {
    return win::FailedByException(std::uint64_t{0});
}

HANDLE CPXFileArray::GetHandle(void) { return m_hVolume; }

// Returns the same handle as GetHandle.
HANDLE CPXFileArray::GetVolumeHandle(void) { return m_hVolume; }

void CPXFileArray::Towstring(const char* text, std::u16string& out) try {
    out.clear();
    if (!text) return;
    // With a null buffer, the call returns the units needed including the terminator; fewer than 2
    // means an empty text or a failure, and out stays empty.
    const int units = win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, nullptr, 0);
    if (units < 2) return;
    out.resize(static_cast<std::size_t>(units));
    win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, out.data(), units);
    // Drops the terminator that the second call writes.
    out.resize(static_cast<std::size_t>(units) - 1);
} catch (...) {
    win::SetLastErrorFromException();
}
