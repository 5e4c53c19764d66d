// The saved form of an index and the raw transfer of its block. Every block
// that comes from outside is checked whole before the array takes it; a
// block that fails leaves the array as it was.

#include <algorithm>
#include <cstring>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "fileindex/validate.h"
#include "win/errors.h"
#include "win/win.h"

namespace {

constexpr DWORD kMinRaw = PXFA_ENTRY_HEADER + 2 + 2;  // the dummy root and the end word

// A block of `bytes`; zeroed only when asked, since a block that a read or
// a copy fills whole need not be.
BYTE* Allocate(ULONGLONG bytes, bool zeroed) {
    if (bytes > 0xFFFFFFFFULL) return nullptr;
    return static_cast<BYTE*>(win::HeapAlloc(win::GetProcessHeap(), zeroed ? win::HEAP_ZERO_MEMORY : 0,
                                             static_cast<SIZE_T>(bytes)));
}

void Release(BYTE* block) { win::HeapFree(win::GetProcessHeap(), 0, block); }

// Reads exactly `size` bytes; a short read is a failure (38).
bool ReadExactly(HANDLE file, BYTE* out, DWORD size) {
    while (size > 0) {
        DWORD got = 0;
        if (!win::ReadFile(file, out, size, &got, nullptr)) return false;
        if (got == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        out += got;
        size -= got;
    }
    return true;
}

bool WriteAll(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return win::WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

// Takes `block` (from the process heap, `capacity` bytes, the first `used` +
// 2 of them a block) when it is sound; otherwise releases it, leaves the
// array as it was and fails with 13.
bool CPXFileArray::ReplaceBlock(BYTE* block, DWORD capacity, DWORD used) {
    std::vector<DWORD> starts;
    DWORD deleted = 0;
    bool sound = false;
    try {
        sound = pxfa::ValidateBlock(block, used, starts, &deleted);
    } catch (...) {
        Release(block);  // taken in every case, a failure to get memory included
        throw;
    }
    if (!sound) {
        Release(block);
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // The two bytes after the end word are kept 0 wherever they fit.
    if (ULONGLONG{used} + 4 <= capacity) pxfa::Store<WORD>(block + used + 2, 0);
    Release(m_pBlock);
    m_pBlock = block;
    m_dwCapacity = capacity;
    m_dwUsed = used;
    // The check counted what a recount would.
    m_dwItemCount = static_cast<DWORD>(starts.size() - 1);
    m_dwDeletedCount = deleted;
    m_entryStarts = std::move(starts);
    m_dwStartsUsed = used;
    ++m_dwLayout;
    return true;
}

int CPXFileArray::SaveToFile(HANDLE file) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    const DWORD header[2] = {PXFA_SAVE_MAGIC, m_dwUsed};
    const BYTE zeros[2] = {0, 0};
    // The entries and the end word come from the block; the two zero bytes
    // after them are written on their own, since a block taken over raw may
    // end with the end word.
    if (!WriteAll(file, header, sizeof header) || !WriteAll(file, m_pBlock, m_dwUsed + 2) ||
        !WriteAll(file, zeros, sizeof zeros)) {
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::LoadFromFile(HANDLE file) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    DWORD magic = 0, used = 0;
    DWORD got = 0;
    if (!win::ReadFile(file, &magic, 4, &got, nullptr)) return 0;
    if (got != 4 || magic != PXFA_SAVE_MAGIC) return 0;  // not an index: no error code
    if (!ReadExactly(file, reinterpret_cast<BYTE*>(&used), 4)) return 0;
    if (used < kMinRaw - 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (ULONGLONG{used} + 4 > 0xFFFFFFFFULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const DWORD total = used + 4;
    // A size larger than what the file still holds is refused before
    // anything that large is allocated.
    win::LARGE_INTEGER size{}, here{}, zero{};
    if (win::GetFileSizeEx(file, &size) && win::SetFilePointerEx(file, zero, &here, win::FILE_CURRENT) &&
        size.QuadPart - here.QuadPart < static_cast<LONGLONG>(total)) {
        SetLastError(ERROR_HANDLE_EOF);
        return 0;
    }
    BYTE* block = Allocate(total, false);
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    if (!ReadExactly(file, block, total)) {
        Release(block);
        return 0;
    }
    if (!ReplaceBlock(block, total, used)) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

void* CPXFileArray::GetRawData(DWORD* size) try {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A block being received is not whole yet.
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return nullptr;
    }
    *size = m_dwUsed + 2;
    return m_pBlock;
} catch (...) {
    return win::FailedByException<void*>(nullptr);
}

int CPXFileArray::SetRawData(void* data, DWORD size) try {
    if (!data || size < kMinRaw) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BYTE* block = Allocate(size, false);
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    std::memcpy(block, data, size);
    if (!ReplaceBlock(block, size, size - 2)) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

// A chunked load fills a block of its own; the array keeps its current block
// (and answers queries from it) until EndSetRawData takes the new one.
int CPXFileArray::StartSetRawData(DWORD total) try {
    if (total < kMinRaw) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    // Chunks may leave part of it unfilled.
    BYTE* block = Allocate(total, true);
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    m_pPending = block;
    m_dwPendingCapacity = total;
    m_dwPendingUsed = 0;
    m_dwRawLoadLock = 1;
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::AddRawDataChunk(void* data, DWORD size) try {
    if (!m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (!data && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (ULONGLONG{m_dwPendingUsed} + size > m_dwPendingCapacity) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (size) std::memcpy(m_pPending + m_dwPendingUsed, data, size);
    m_dwPendingUsed += size;
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

int CPXFileArray::EndSetRawData(void) try {
    if (!m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    BYTE* block = m_pPending;
    const DWORD received = m_dwPendingUsed;
    const DWORD capacity = m_dwPendingCapacity;
    m_pPending = nullptr;
    m_dwPendingUsed = m_dwPendingCapacity = 0;
    m_dwRawLoadLock = 0;
    if (received < kMinRaw) {
        Release(block);
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    if (!ReplaceBlock(block, capacity, received - 2)) return 0;
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}
