// Comparison of entries of two arrays, and subtraction of one array from
// another.

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/win.h"

using pxfa::At;

namespace {

std::u16string Extension(const std::u16string& name) {
    return win::PathFindExtensionW(name.c_str());
}

}  // namespace

int CPXFileArray::CompareEntries(DWORD i, CPXFileArray& other, DWORD j, DWORD mode) {
    // The other array's block is not whole while it is being received.
    if (other.m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (!IsValidEntry(i) || !other.IsValidEntry(j)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const pxfa::Entry a = At(m_pBlock, i);
    const pxfa::Entry b = At(other.m_pBlock, j);
    bool same = true;
    if (same && (mode & PXFA_CMP_NAME)) {
        same = win::_wcsicmp(GetFileName(i).c_str(), other.GetFileName(j).c_str()) == 0;
    }
    if (same && (mode & PXFA_CMP_PARENT)) {
        same = win::_wcsicmp(GetPath(i).c_str(), other.GetPath(j).c_str()) == 0;
    }
    if (same && (mode & PXFA_CMP_EXTENSION)) {
        same = win::_wcsicmp(Extension(GetFileName(i)).c_str(),
                             Extension(other.GetFileName(j)).c_str()) == 0;
    }
    const ULONGLONG ta = a.lastWriteTime(), tb = b.lastWriteTime();
    const ULONGLONG sa = a.fileSize(), sb = b.fileSize();
    if (same && (mode & PXFA_CMP_TIME_EARLIER)) same = ta < tb;
    if (same && (mode & PXFA_CMP_TIME_NOT_LATER)) same = ta <= tb;
    if (same && (mode & PXFA_CMP_TIME_EQUAL)) same = ta == tb;
    if (same && (mode & PXFA_CMP_SIZE_SMALLER)) same = sa < sb;
    if (same && (mode & PXFA_CMP_SIZE_EQUAL)) same = sa == sb;
    if (same && (mode & PXFA_CMP_SIZE_NOT_LARGER)) same = sa <= sb;
    SetLastError(ERROR_SUCCESS);
    return same ? 1 : 0;
}

DWORD CPXFileArray::FastFindNameCRC(DWORD crc, DWORD start) {
    DWORD offset = start;
    if (offset == 0) {
        offset = At(m_pBlock, 0).size();
        if (offset == 0) {
            SetLastError(ERROR_NOT_FOUND);
            return 0;
        }
    } else if (!IsValidEntry(offset)) {
        return 0;
    }
    for (;;) {
        const pxfa::Entry e = At(m_pBlock, offset);
        if (e.nameCRC() == crc) return offset;
        const WORD size = e.size();
        if (size == 0 || ULONGLONG{offset} + size + PXFA_ENTRY_HEADER + 2 > m_dwUsed) break;
        offset += size;
    }
    SetLastError(ERROR_NOT_FOUND);
    return 0;
}

int CPXFileArray::SubtractArray(CPXFileArray& other, DWORD mode) {
    if (other.m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (other.m_dwItemCount == other.m_dwDeletedCount) return 1;
    DWORD position = 0;
    DWORD e = 0;
    for (;;) {
        const WORD size = At(other.m_pBlock, e).size();
        if (size == 0 || ULONGLONG{e} + size + PXFA_ENTRY_HEADER + 2 > other.m_dwUsed) break;
        e += size;
        const DWORD candidate = FastFindNameCRC(At(other.m_pBlock, e).nameCRC(), position);
        if (!candidate) {
            position = 0;
            continue;
        }
        position = candidate;
        if (CompareEntries(candidate, other, e, mode)) DeleteItem(candidate, 1);
    }
    Compact(1);
    return 1;
}
