// Byte-level access to the entries of a block. Entries can start at odd
// offsets, so every field is read and written by copying bytes, never through
// a cast pointer.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "PXFileArray.h"

namespace pxfa {

template <typename T>
inline T Load(const BYTE* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
inline void Store(BYTE* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

#define PXFA_FIELD(type, name, member)                                                       \
    type name() const { return Load<type>(p + offsetof(PXFA_INDEXENTRY, member)); }           \
    void set_##name(type v) const { Store<type>(p + offsetof(PXFA_INDEXENTRY, member), v); }

// A view of one entry of a block. It holds the entry's address only; it must
// not outlive a reallocation of the block.
struct Entry {
    BYTE* p;

    PXFA_FIELD(WORD, size, wSize)
    PXFA_FIELD(WORD, signature, wSignature)
    PXFA_FIELD(DWORD, firstChild, dwFirstChild)
    PXFA_FIELD(DWORD, lastChild, dwLastChild)
    PXFA_FIELD(DWORD, nextSibling, dwNextSibling)
    PXFA_FIELD(DWORD, prevSibling, dwPrevSibling)
    PXFA_FIELD(DWORD, parent, dwParent)
    PXFA_FIELD(BYTE, flags, bFlags)
    PXFA_FIELD(BYTE, userDataLength, bUserDataLength)
    PXFA_FIELD(WORD, userDataOffset, wUserDataOffset)
    PXFA_FIELD(DWORD, nameCRC, dwNameCRC)
    PXFA_FIELD(DWORD, extensionCRC, dwExtensionCRC)
    PXFA_FIELD(DWORD, attributes, dwAttributes)
    PXFA_FIELD(ULONGLONG, creationTime, qwCreationTime)
    PXFA_FIELD(ULONGLONG, lastAccessTime, qwLastAccessTime)
    PXFA_FIELD(ULONGLONG, changeTime, qwChangeTime)
    PXFA_FIELD(ULONGLONG, fileSize, qwSize)
    PXFA_FIELD(ULONGLONG, lastWriteTime, qwLastWriteTime)
    PXFA_FIELD(DWORD, mftRecord, dwMftRecord)

    BYTE* name() const { return p + PXFA_ENTRY_HEADER; }
    BYTE* userData() const { return p + userDataOffset(); }
    bool isDirectory() const { return (attributes() & FILE_ATTRIBUTE_DIRECTORY) != 0; }

    WCHAR nameUnit(std::size_t i) const { return Load<WCHAR>(name() + 2 * i); }

    // The name's units up to its terminator, read no further than `limit`
    // bytes past the header.
    std::u16string nameText(std::size_t limit) const {
        std::u16string out;
        for (std::size_t i = 0; 2 * i + 1 < limit; ++i) {
            WCHAR c = nameUnit(i);
            if (c == 0) break;
            out.push_back(c);
        }
        return out;
    }

    void setName(const WCHAR* text, std::size_t length) const {
        std::memcpy(name(), text, 2 * length);
        Store<WCHAR>(name() + 2 * length, 0);
    }
};

#undef PXFA_FIELD

inline Entry At(BYTE* block, DWORD offset) { return Entry{block + offset}; }

// The entry after `offset` in block order, or 0 after the last one. A size
// field that would lead past the used size ends the walk too.
inline DWORD NextEntry(const BYTE* block, DWORD used, DWORD offset) {
    const WORD size = Load<WORD>(block + offset);
    if (size == 0 || ULONGLONG{offset} + size + PXFA_ENTRY_HEADER + 2 > used) return 0;
    return offset + size;
}

// True when the entry's stored name is `length` units of `name`, with the
// same case or without regard to case (A-Z folded).
inline bool NameMatches(const Entry& e, const WCHAR* name, std::size_t length, bool exactCase) {
    for (std::size_t i = 0; i < length; ++i) {
        WCHAR stored = e.nameUnit(i), wanted = name[i];
        if (!exactCase) {
            if (stored >= u'A' && stored <= u'Z') stored = static_cast<WCHAR>(stored + 32);
            if (wanted >= u'A' && wanted <= u'Z') wanted = static_cast<WCHAR>(wanted + 32);
        }
        if (stored != wanted) return false;
    }
    return e.nameUnit(length) == 0;
}

// FILETIME as the entries keep it: one 64-bit value.
inline ULONGLONG Pack(const FILETIME& t) {
    return (ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// CRC-32 (reflected 0xEDB88320) of the low byte of each unit of the
// lower-cased text (A-Z folded only). The empty text gives 0.
DWORD NameCRC(const WCHAR* text, std::size_t length);

}  // namespace pxfa
