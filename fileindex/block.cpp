// The index block: construction, copy, growth, entry creation, the name
// checksum and the validity test of entry offsets.

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/win.h"

using pxfa::At;
using pxfa::Entry;
using pxfa::NextEntry;
using pxfa::Store;

namespace {

constexpr DWORD kInitialCapacity = 2048;
constexpr DWORD kRootSize = PXFA_ENTRY_HEADER + 2;
// Offsets are 32-bit and 0xFFFFFFFF marks an unlinked parent: the block stays
// well below 4 GiB.
constexpr ULONGLONG kMaxCapacity = 0xFFFF0000ULL;

constexpr std::array<DWORD, 256> MakeCrcTable() {
    std::array<DWORD, 256> table{};
    for (DWORD i = 0; i < 256; ++i) {
        DWORD c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<DWORD, 256> kCrcTable = MakeCrcTable();

// Writes the dummy root and the end word into a zeroed block.
void WriteRoot(BYTE* block) {
    Entry root = At(block, 0);
    root.set_signature(PXFA_SIGNATURE);
    Store<WORD>(block + kRootSize, kRootSize);
}

}  // namespace

namespace pxfa {

DWORD NameCRC(const WCHAR* text, std::size_t length) {
    if (length == 0) return 0;
    DWORD crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        WCHAR c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 32);
        crc = kCrcTable[(crc ^ static_cast<BYTE>(c & 0xFF)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

}  // namespace pxfa

CPXFileArray::CPXFileArray(DWORD, DWORD, DWORD) : m_hVolume(INVALID_HANDLE_VALUE) {
    m_pBlock = static_cast<BYTE*>(win::HeapAlloc(win::GetProcessHeap(), win::HEAP_ZERO_MEMORY,
                                                 kInitialCapacity));
    if (!m_pBlock) throw std::bad_alloc();
    WriteRoot(m_pBlock);
    m_dwUsed = kRootSize;
    m_dwCapacity = kInitialCapacity;
}

CPXFileArray::CPXFileArray(const CPXFileArray& other) : CPXFileArray() {
    // The copy is exactly as large as the other's entries and end word, plus
    // the two spare zero bytes that every block keeps after its end word.
    const DWORD size = other.m_dwUsed + 4;
    auto* block = static_cast<BYTE*>(
        win::HeapAlloc(win::GetProcessHeap(), win::HEAP_ZERO_MEMORY, size));
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return;
    }
    std::memcpy(block, other.m_pBlock, other.m_dwUsed + 2);
    win::HeapFree(win::GetProcessHeap(), 0, m_pBlock);
    m_pBlock = block;
    m_dwCapacity = size;
    m_dwUsed = other.m_dwUsed;
    ForgetEntryStarts();
    CountItems();
    SetLastError(ERROR_SUCCESS);
}

CPXFileArray::~CPXFileArray() {
    // The volume handle belongs to whoever opened it (CloseDrive).
    win::HeapFree(win::GetProcessHeap(), 0, m_pBlock);
    win::HeapFree(win::GetProcessHeap(), 0, m_pPending);
}

CPXFileArray& CPXFileArray::operator=(const CPXFileArray& other) try {
    if (this == &other) return *this;
    // Everything that can fail is made first: a failure leaves this array
    // as it was.
    auto recordMap = other.m_recordMap;
    auto entryStarts = other.m_entryStarts;
    auto* block = static_cast<BYTE*>(
        win::HeapAlloc(win::GetProcessHeap(), win::HEAP_ZERO_MEMORY, other.m_dwCapacity));
    // A chunked load under way goes on in the copy with a block of its own.
    BYTE* pending = nullptr;
    if (block && other.m_pPending) {
        pending = static_cast<BYTE*>(win::HeapAlloc(win::GetProcessHeap(), 0, other.m_dwPendingCapacity));
        if (!pending) {
            win::HeapFree(win::GetProcessHeap(), 0, block);
            block = nullptr;
        }
    }
    if (!block) {
        SetLastError(ERROR_OUTOFMEMORY);
        return *this;
    }
    std::memcpy(block, other.m_pBlock, other.m_dwUsed + 2);
    win::HeapFree(win::GetProcessHeap(), 0, m_pBlock);
    m_pBlock = block;
    m_recordMap = std::move(recordMap);
    m_dwUsed = other.m_dwUsed;
    m_dwCapacity = other.m_dwCapacity;
    m_hVolume = other.m_hVolume;
    m_wcDrive = other.m_wcDrive;
    m_dwRawLoadLock = other.m_dwRawLoadLock;
    m_dwItemCount = other.m_dwItemCount;
    m_dwDeletedCount = other.m_dwDeletedCount;
    std::memcpy(m_bootSector, other.m_bootSector, sizeof m_bootSector);
    std::memcpy(m_ntfsVolumeData, other.m_ntfsVolumeData, sizeof m_ntfsVolumeData);
    m_dwFatFallback = other.m_dwFatFallback;
    m_dwFileSystem = other.m_dwFileSystem;
    m_entryStarts = std::move(entryStarts);
    m_dwStartsUsed = other.m_dwStartsUsed;
    ++m_dwLayout;  // this array's open searches now walk the copied block
    win::HeapFree(win::GetProcessHeap(), 0, m_pPending);
    m_pPending = pending;
    m_dwPendingUsed = m_dwPendingCapacity = 0;
    if (pending) {
        std::memcpy(pending, other.m_pPending, other.m_dwPendingCapacity);
        m_dwPendingUsed = other.m_dwPendingUsed;
        m_dwPendingCapacity = other.m_dwPendingCapacity;
    }
    return *this;
} catch (...) {
    win::SetLastErrorFromException();
    return *this;
}

int CPXFileArray::RemoveAll(void) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (m_dwUsed > kRootSize) {
        if (void* smaller = win::HeapReAlloc(win::GetProcessHeap(), 0, m_pBlock,
                                             kInitialCapacity)) {
            m_pBlock = static_cast<BYTE*>(smaller);
            m_dwCapacity = kInitialCapacity;
        }
        std::memset(m_pBlock, 0, m_dwCapacity);
        WriteRoot(m_pBlock);
        m_dwUsed = kRootSize;
    }
    m_recordMap.clear();
    ForgetEntryStarts();
    m_dwItemCount = 0;
    m_dwDeletedCount = 0;
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

PXFA_INDEXENTRY* CPXFileArray::GetEntry(DWORD offset) {
    return reinterpret_cast<PXFA_INDEXENTRY*>(m_pBlock + offset);
}

DWORD CPXFileArray::GetOffset(PXFA_INDEXENTRY* entry) {
    return static_cast<DWORD>(reinterpret_cast<BYTE*>(entry) - m_pBlock);
}

DWORD CPXFileArray::CreateEntry(DWORD nameBytes, DWORD parent, BYTE udLen, BYTE* ud) {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    const ULONGLONG length = ULONGLONG{PXFA_ENTRY_HEADER} + nameBytes + udLen;
    if (length > 0xFFFF) {
        // The size field is 16 bits wide.
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ULONGLONG needed = ULONGLONG{m_dwUsed} + length + 4;
    if (needed > m_dwCapacity) {
        ULONGLONG capacity = m_dwCapacity;
        while (capacity < needed) capacity *= 2;
        capacity = std::min(capacity, kMaxCapacity);
        // The heap zeroes the new part; pages it maps fresh come zeroed and
        // are not touched until entries fill them.
        void* grown = capacity >= needed
                          ? win::HeapReAlloc(win::GetProcessHeap(), win::HEAP_ZERO_MEMORY, m_pBlock,
                                             static_cast<SIZE_T>(capacity))
                          : nullptr;
        if (!grown) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        m_pBlock = static_cast<BYTE*>(grown);
        m_dwCapacity = static_cast<DWORD>(capacity);
    }

    const DWORD offset = m_dwUsed;
    const WORD endWord = pxfa::Load<WORD>(m_pBlock + offset);
    // The entry that was last so far learns its length from the end word.
    At(m_pBlock, offset - endWord).set_size(endWord);

    Entry e = At(m_pBlock, offset);
    std::memset(e.p, 0, static_cast<std::size_t>(length));
    e.set_signature(PXFA_SIGNATURE);
    e.set_parent(parent);
    e.set_userDataLength(udLen);
    e.set_userDataOffset(static_cast<WORD>(PXFA_ENTRY_HEADER + nameBytes));
    if (ud && udLen) std::memcpy(e.userData(), ud, udLen);

    if (parent != PXFA_NOT_LINKED) {
        Entry p = At(m_pBlock, parent);
        if (p.firstChild() != 0) {
            e.set_prevSibling(p.lastChild());
            At(m_pBlock, p.lastChild()).set_nextSibling(offset);
        } else {
            p.set_firstChild(offset);
        }
        p.set_lastChild(offset);
    }

    const bool startsCurrent = m_dwStartsUsed == m_dwUsed;
    m_dwUsed = offset + static_cast<DWORD>(length);
    Store<WORD>(m_pBlock + m_dwUsed, static_cast<WORD>(length));
    Store<WORD>(m_pBlock + m_dwUsed + 2, 0);
    ++m_dwItemCount;
    if (startsCurrent) {
        m_entryStarts.push_back(offset);
        m_dwStartsUsed = m_dwUsed;
    }
    return offset;
}

DWORD CPXFileArray::GetStringCRC(LPCWSTR text) {
    // No copy into a fixed buffer: the text is folded unit by unit, so any
    // length gives its checksum.
    return pxfa::NameCRC(text, win::wcslen(text));
}

int CPXFileArray::CountItems(void) {
    m_dwItemCount = 0;
    m_dwDeletedCount = 0;
    for (DWORD at = NextEntry(m_pBlock, m_dwUsed, 0); at; at = NextEntry(m_pBlock, m_dwUsed, at)) {
        ++m_dwItemCount;
        if (At(m_pBlock, at).flags() & PXFA_FLAG_DELETED) ++m_dwDeletedCount;
    }
    return 1;
}

void CPXFileArray::ForgetEntryStarts() {
    m_entryStarts.clear();
    m_dwStartsUsed = 0;
    ++m_dwLayout;
}

bool CPXFileArray::IsEntryStart(DWORD offset) {
    if (m_dwStartsUsed != m_dwUsed) {
        // Rebuild by walking the size chain; a chain that leaves the used
        // part of the block ends the walk.
        m_entryStarts.assign(1, 0);
        for (DWORD at = NextEntry(m_pBlock, m_dwUsed, 0); at;
             at = NextEntry(m_pBlock, m_dwUsed, at)) {
            m_entryStarts.push_back(at);
        }
        m_dwStartsUsed = m_dwUsed;
    }
    return std::binary_search(m_entryStarts.begin(), m_entryStarts.end(), offset);
}

bool CPXFileArray::IsValidEntry(DWORD offset) {
    // The 86 bytes of an entry header and a terminator must lie inside the
    // used block, at the start of an entry, and carry the signature. A
    // position inside a name that happens to read 86 is not an entry.
    const bool valid = ULONGLONG{offset} + PXFA_ENTRY_HEADER + 2 <= m_dwUsed &&
                       At(m_pBlock, offset).signature() == PXFA_SIGNATURE &&
                       IsEntryStart(offset);
    if (!valid) SetLastError(ERROR_INVALID_PARAMETER);
    return valid;
}
