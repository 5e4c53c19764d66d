// Read access to a CPXFileArray's block for tests, and a check of every
// invariant the block keeps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PXFileArray.h"

// Static members return the raw block, its sizes and counters, or forward to private operations.
// WriteBlock and SetRawLoadLock write straight into the array with no checks of their own.
struct PXFileArrayInspector {
    static const BYTE* Block(const CPXFileArray& a) { return a.m_pBlock; }
    static DWORD Used(const CPXFileArray& a) { return a.m_dwUsed; }
    static DWORD Capacity(const CPXFileArray& a) { return a.m_dwCapacity; }
    static DWORD ItemCount(const CPXFileArray& a) { return a.m_dwItemCount; }
    static DWORD DeletedCount(const CPXFileArray& a) { return a.m_dwDeletedCount; }
    static HANDLE Volume(const CPXFileArray& a) { return a.m_hVolume; }
    static DWORD FileSystem(const CPXFileArray& a) { return a.m_dwFileSystem; }
    // Returns a writable pointer, so tests can fill these bytes directly to mimic data an earlier
    // volume left.
    static BYTE* NtfsVolumeData(CPXFileArray& a) { return a.m_ntfsVolumeData; }
    static void SetRawLoadLock(CPXFileArray& a, DWORD v) { a.m_dwRawLoadLock = v; }
    static std::size_t RecordMapSize(const CPXFileArray& a) { return a.m_recordMap.size(); }

    static DWORD CreateEntry(CPXFileArray& a, DWORD nameBytes, DWORD parent, BYTE udLen, BYTE* ud) {
        return a.CreateEntry(nameBytes, parent, udLen, ud);
    }
    static DWORD GetStringCRC(CPXFileArray& a, LPCWSTR text) { return a.GetStringCRC(text); }
    static DWORD FindChild(CPXFileArray& a, LPCWSTR name, DWORD parent) {
        return a.FindChild(name, parent);
    }
    static bool IsValidEntry(CPXFileArray& a, DWORD offset) { return a.IsValidEntry(offset); }
    // Copies n bytes over the block at offset. The caller must keep offset + n within the
    // capacity.
    static void WriteBlock(CPXFileArray& a, DWORD offset, const void* bytes, std::size_t n) {
        std::memcpy(a.m_pBlock + offset, bytes, n);
    }
};

namespace halvard::testing {

// Copies a field out with memcpy, so entries can be read at any alignment.
template <typename T>
T Field(const CPXFileArray& a, DWORD entry, std::size_t fieldOffset) {
    T v;
    std::memcpy(&v, PXFileArrayInspector::Block(a) + entry + fieldOffset, sizeof v);
    return v;
}

// Reads a named member of the entry at byte offset entry, taking its offset and type from the
// PXFA_INDEXENTRY layout.
#define PXFA_GET(array, entry, type, member) \
    ::halvard::testing::Field<type>(array, entry, offsetof(PXFA_INDEXENTRY, member))

// The UTF-16 name starts at byte 84 of each entry and ends at the first zero unit. No bound is
// applied, so the entry must hold a terminator.
inline std::u16string NameOf(const CPXFileArray& a, DWORD entry) {
    std::u16string s;
    for (std::size_t i = 0;; ++i) {
        char16_t c;
        std::memcpy(&c, PXFileArrayInspector::Block(a) + entry + 84 + 2 * i, 2);
        if (!c) return s;
        s.push_back(c);
    }
}

// Offsets of every entry after the dummy root, in block order.
inline std::vector<DWORD> Entries(const CPXFileArray& a) {
    // Starts at the dummy root at offset 0 and adds each wSize to reach the next entry. The entry
    // whose size is 0 is the last one, and it is still included.
    std::vector<DWORD> out;
    DWORD at = 0;
    for (;;) {
        WORD size = PXFA_GET(a, at, WORD, wSize);
        if (!size) break;
        at += size;
        out.push_back(at);
    }
    return out;
}

// Every structural invariant of the block: the size chain ends at the used
// size, the end word repeats the last entry's length, two spare bytes fit,
// the sibling lists agree with the parent links, and the counters match.
// A block taken over raw may end right after its end word (`spare` 0).
inline void ExpectBlockInvariants(const CPXFileArray& a, DWORD spare = 2) {
    const DWORD used = PXFileArrayInspector::Used(a);
    // The end word takes 2 bytes after the used size, and the spare bytes must still fit after
    // that.
    EXPECT_LE(used + 2 + spare, PXFileArrayInspector::Capacity(a));
    DWORD at = 0, last = 0, count = 0, deleted = 0;
    std::set<DWORD> starts{0};
    for (;;) {
        // Every entry carries the signature 86, which is checked before its size is trusted.
        EXPECT_EQ(PXFA_GET(a, at, WORD, wSignature), 86) << "entry at " << at;
        WORD size = PXFA_GET(a, at, WORD, wSize);
        last = at;
        if (!size) break;
        at += size;
        // Each next entry must begin before the used size, where the end word sits.
        ASSERT_LT(at, used);
        starts.insert(at);
        ++count;
        if (PXFA_GET(a, at, BYTE, bFlags) & PXFA_FLAG_DELETED) ++deleted;
    }
    WORD endWord;
    std::memcpy(&endWord, PXFileArrayInspector::Block(a) + used, 2);
    // With only the root entry, the empty block is 86 bytes long and its end word holds 86.
    if (last == 0) {
        EXPECT_EQ(used, 86u);
        EXPECT_EQ(endWord, 86);
    } else {
        // Otherwise the end word holds the last entry's length, so last + endWord reaches used
        // exactly.
        EXPECT_EQ(last + endWord, used);
    }
    EXPECT_EQ(count, PXFileArrayInspector::ItemCount(a));
    EXPECT_EQ(deleted, PXFileArrayInspector::DeletedCount(a));

    for (DWORD e : starts) {
        DWORD prev = 0, n = 0;
        for (DWORD c = PXFA_GET(a, e, DWORD, dwFirstChild); c; c = PXFA_GET(a, c, DWORD, dwNextSibling)) {
            ASSERT_TRUE(starts.count(c)) << "child link " << c << " of " << e;
            EXPECT_EQ(PXFA_GET(a, c, DWORD, dwParent), e);
            EXPECT_EQ(PXFA_GET(a, c, DWORD, dwPrevSibling), prev);
            prev = c;
            // Stops a looped sibling list: no list can be longer than the entry count.
            ASSERT_LE(++n, count);
        }
        EXPECT_EQ(PXFA_GET(a, e, DWORD, dwLastChild), prev);
        const WORD udOffset = PXFA_GET(a, e, WORD, wUserDataOffset);
        // User data starts right after the name and its zero unit; for the name "ab" that is 84 +
        // 2*3 = 90. The root is exempt.
        if (e != 0) { EXPECT_EQ(udOffset, 84 + 2 * (NameOf(a, e).size() + 1)); }
    }
}

}  // namespace halvard::testing
