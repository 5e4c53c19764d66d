// The index block: layout, entry creation, links, growth, copies and the
// validity test of offsets.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "win/win.h"

using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using halvard::testing::NameOf;
using I = PXFileArrayInspector;

namespace {

// A file description for a path; nothing is read from the disk for its last
// component.
_tagPXFA_FILEINFO Info(const std::u16string& path, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE,
                       ULONGLONG size = 0) {
    // Value-initialised, so every field the caller does not set, such as the times, the record
    // number and the flags, starts at zero.
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    info.qwFileSize = size;
    // Copies the UTF-16 units and the terminating unit, 2 bytes each (u"a" copies 4 bytes), so the
    // path plus its terminator must fit in cFileName.
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    return info;
}

// Adds a path from descriptions only: every folder on the way is added first
// as a described folder, so that nothing is read from the disk.
DWORD AddInfo(CPXFileArray& a, const std::u16string& path, DWORD flags = 0, BYTE udLen = 0,
              void* ud = nullptr) {
    // Visits each backslash in turn: for u"X:\\dir\\Report.DOCX" the cuts fall at 2 and 6, adding
    // u"X:" and then u"X:\\dir" before the file itself.
    for (std::size_t cut = path.find(u'\\'); cut != std::u16string::npos;
         cut = path.find(u'\\', cut + 1)) {
        _tagPXFA_FILEINFO folder = Info(path.substr(0, cut), FILE_ATTRIBUTE_DIRECTORY);
        // Folders get only the lookup-only bit of the caller's flags and no user data; if a folder
        // fails or is not found, 0 is returned before the last component is tried.
        if (!a.Add(nullptr, &folder, flags & PXFA_ADD_LOOKUP_ONLY, 0, nullptr)) return 0;
    }
    _tagPXFA_FILEINFO info = Info(path);
    // Only the last component receives the caller's flags and user data; its offset, or 0 on
    // failure, is what AddInfo returns.
    return a.Add(nullptr, &info, flags, udLen, ud);
}

// Reads the word stored just past the used bytes, which in these tests equals the last entry's
// length: 86 for the root alone, 88 after adding "a". memcpy is used because odd user-data lengths
// can leave that position unaligned.
WORD EndWord(const CPXFileArray& a) {
    WORD w;
    std::memcpy(&w, I::Block(a) + I::Used(a), 2);
    return w;
}

}  // namespace

TEST(Block, NewArrayHoldsOnlyTheDummyRoot) {
    CPXFileArray a;
    // The dummy root entry alone takes 86 bytes at offset 0.
    EXPECT_EQ(I::Used(a), 86u);
    EXPECT_EQ(I::Capacity(a), 2048u);
    // wSize is the distance to the next entry and is 0 for the last one; the root holds 86 here
    // because its own length is 86.
    EXPECT_EQ(PXFA_GET(a, 0, WORD, wSize), 0);
    EXPECT_EQ(PXFA_GET(a, 0, WORD, wSignature), 86);
    EXPECT_EQ(EndWord(a), 86);
    EXPECT_EQ(I::ItemCount(a), 0u);
    EXPECT_EQ(I::DeletedCount(a), 0u);
    EXPECT_EQ(I::FileSystem(a), 0u);
    EXPECT_EQ(I::Volume(a), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(I::IsValidEntry(a, 0));
    ExpectBlockInvariants(a);
}

TEST(Block, FirstAndSecondEntryAreAppendedAndLinked) {
    CPXFileArray a;
    const DWORD first = AddInfo(a, u"a");
    EXPECT_EQ(first, 86u);
    // The new entry is now last, so its wSize is 0 while the root's becomes 86.
    EXPECT_EQ(PXFA_GET(a, 86, WORD, wSize), 0);  // the last entry
    EXPECT_EQ(PXFA_GET(a, 0, WORD, wSize), 86);
    EXPECT_EQ(PXFA_GET(a, 0, DWORD, dwFirstChild), 86u);
    EXPECT_EQ(PXFA_GET(a, 0, DWORD, dwLastChild), 86u);
    // 174 = 86 + 88: the entry for "a" is the 84 bytes before the name plus 'a' and its
    // terminator, 2 bytes each.
    EXPECT_EQ(I::Used(a), 174u);
    EXPECT_EQ(EndWord(a), 88);
    EXPECT_EQ(I::ItemCount(a), 1u);
    // With no user data, the user-data offset points at the entry's own end, 88 bytes in.
    EXPECT_EQ(PXFA_GET(a, 86, WORD, wUserDataOffset), 88);

    const DWORD second = AddInfo(a, u"b");
    EXPECT_EQ(second, 174u);
    // The first entry stops being last, so its wSize becomes the distance to the second entry.
    EXPECT_EQ(PXFA_GET(a, 86, WORD, wSize), 88);
    // Siblings are linked both ways, and the parent keeps both its first and its last child.
    EXPECT_EQ(PXFA_GET(a, second, DWORD, dwPrevSibling), first);
    EXPECT_EQ(PXFA_GET(a, first, DWORD, dwNextSibling), second);
    EXPECT_EQ(PXFA_GET(a, 0, DWORD, dwFirstChild), first);
    EXPECT_EQ(PXFA_GET(a, 0, DWORD, dwLastChild), second);
    ExpectBlockInvariants(a);
}

TEST(Block, EntryTakesTheDescriptionData) {
    CPXFileArray a;
    _tagPXFA_FILEINFO info = Info(u"X:\\dir\\Report.DOCX", FILE_ATTRIBUTE_ARCHIVE, 1234);
    info.ftCreationTime = {1, 2};
    info.ftLastAccessTime = {3, 4};
    info.ftLastWriteTime = {5, 6};
    info.qwLastWriteTime = 0x0123456789ULL;
    info.qwRecord = 0x1234500000042ULL;
    info.dwFlags = 1;
    // Both folders are added first, so adding the file needs no disk access for the parent
    // entries.
    for (const char16_t* folder : {u"X:", u"X:\\dir"}) {
        _tagPXFA_FILEINFO f = Info(folder, FILE_ATTRIBUTE_DIRECTORY);
        ASSERT_NE(a.Add(nullptr, &f, 0, 0, nullptr), 0u);
    }
    const BYTE ud[3] = {7, 8, 9};
    const DWORD e = a.Add(nullptr, &info, 0, 3, const_cast<BYTE*>(ud));
    ASSERT_NE(e, 0u);
    EXPECT_EQ(NameOf(a, e), u"Report.DOCX");
    EXPECT_EQ(PXFA_GET(a, e, DWORD, dwAttributes), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwSize), 1234u);
    // Each FILETIME pair is packed low word first: {1, 2} becomes 0x200000001.
    EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwCreationTime), 0x200000001ULL);
    EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwLastAccessTime), 0x400000003ULL);
    // The description's last-write FILETIME lands in qwChangeTime; qwLastWriteTime is copied from
    // its own field.
    EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwChangeTime), 0x600000005ULL);
    EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwLastWriteTime), 0x0123456789ULL);
    // Only the low 32 bits of qwRecord are kept: 0x1234500000042 gives 0x42.
    EXPECT_EQ(PXFA_GET(a, e, DWORD, dwMftRecord), 0x00000042u);
    EXPECT_EQ(PXFA_GET(a, e, BYTE, bFlags), PXFA_FLAG_IN_USE);
    EXPECT_EQ(PXFA_GET(a, e, DWORD, dwNameCRC), I::GetStringCRC(a, u"report.docx"));
    EXPECT_EQ(PXFA_GET(a, e, DWORD, dwExtensionCRC), I::GetStringCRC(a, u"docx"));
    EXPECT_EQ(PXFA_GET(a, e, BYTE, bUserDataLength), 3);
    EXPECT_EQ(std::memcmp(I::Block(a) + e + PXFA_GET(a, e, WORD, wUserDataOffset), ud, 3), 0);
    // Only the last component is stored as the name; the full path is rebuilt through the parent
    // entries.
    EXPECT_EQ(a.GetPathName(e), u"X:\\dir\\Report.DOCX");
    EXPECT_EQ(a.GetPath(e), u"X:\\dir");
}

TEST(Block, GrowthDoublesAndKeepsOffsets) {
    CPXFileArray a;
    std::vector<DWORD> offsets;
    while (I::Capacity(a) == 2048) offsets.push_back(AddInfo(a, u"entry" + std::u16string(1, u'a' + offsets.size() % 26)));
    EXPECT_EQ(I::Capacity(a), 4096u);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(NameOf(a, offsets[i]), u"entry" + std::u16string(1, u'a' + i % 26));
    ExpectBlockInvariants(a);
}

TEST(Block, GrowthThatCannotBeAllocatedFailsWith14AndLeavesTheBlock) {
    CPXFileArray a;
    // Caps the test heap so that the block cannot grow past its first 2048 bytes.
    win::SetHeapLimitForTesting(2048);
    DWORD added = 0;
    while (AddInfo(a, u"n" + std::u16string(1, u'a' + added % 26))) ++added;
    EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
    // The snapshot takes the two bytes of the end word as well, so the failed add is shown to
    // leave even those bytes unchanged.
    const std::vector<BYTE> before(I::Block(a), I::Block(a) + I::Used(a) + 2);
    const DWORD used = I::Used(a);
    EXPECT_EQ(AddInfo(a, u"more"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
    EXPECT_EQ(I::Capacity(a), 2048u);
    EXPECT_EQ(I::Used(a), used);
    EXPECT_EQ(I::ItemCount(a), added);
    EXPECT_EQ(std::vector<BYTE>(I::Block(a), I::Block(a) + used + 2), before);
    ExpectBlockInvariants(a);
    // A limit of 0 lifts the cap, and the next add then succeeds.
    win::SetHeapLimitForTesting(0);
    EXPECT_NE(AddInfo(a, u"more"), 0u);
    ExpectBlockInvariants(a);
}

TEST(Block, UnlinkedEntryIsCountedButInNoChildList) {
    CPXFileArray a;
    // An entry with the not-linked parent marker is counted, but no parent's child list receives
    // it.
    const DWORD e = I::CreateEntry(a, 4, PXFA_NOT_LINKED, 0, nullptr);
    EXPECT_EQ(e, 86u);
    EXPECT_EQ(I::ItemCount(a), 1u);
    EXPECT_EQ(PXFA_GET(a, 0, DWORD, dwFirstChild), 0u);
    EXPECT_EQ(PXFA_GET(a, e, DWORD, dwParent), PXFA_NOT_LINKED);
}

TEST(Block, ManyEntriesKeepEveryInvariantAndResolveAgain) {
    CPXFileArray a;
    std::mt19937 rng(7);
    std::vector<std::pair<std::u16string, DWORD>> added;
    // Seed 7 makes the paths repeat between runs; the same path often comes up twice.
    for (int i = 0; i < 3000; ++i) {
        std::u16string path = u"V:";
        const int depth = 1 + rng() % 4;
        for (int d = 0; d < depth; ++d) path += u"\\d" + std::u16string(1, u'a' + rng() % 6);
        path += u"\\f" + std::u16string(1, u'a' + rng() % 20) + u".txt";
        const BYTE udLen = static_cast<BYTE>(rng() % 5);  // odd lengths give odd offsets
        const DWORD e = AddInfo(a, path, 0, udLen);
        ASSERT_NE(e, 0u);
        added.emplace_back(path, e);
    }
    ExpectBlockInvariants(a);
    const DWORD count = I::ItemCount(a);
    for (const auto& [path, offset] : added) {
        // Every pair, including repeated paths, must resolve to its recorded offset, so adding an
        // existing path returns the existing entry. The unchanged count afterwards shows that
        // lookup-only creates nothing.
        EXPECT_EQ(AddInfo(a, path, PXFA_ADD_LOOKUP_ONLY), offset);
        EXPECT_EQ(a.GetPathName(offset), path);
    }
    EXPECT_EQ(I::ItemCount(a), count);
}

TEST(Checksum, KnownValuesAnyCaseAnyLength) {
    CPXFileArray a;
    EXPECT_EQ(I::GetStringCRC(a, u"abc"), 0x352441C2u);
    EXPECT_EQ(I::GetStringCRC(a, u"ABC"), 0x352441C2u);
    // The empty string gives 0.
    EXPECT_EQ(I::GetStringCRC(a, u""), 0u);
    EXPECT_EQ(I::GetStringCRC(a, u"README.TXT"), 0x22598B08u);
    // Only the low byte of each unit counts; only A-Z fold.
    EXPECT_EQ(I::GetStringCRC(a, u"\u00e9"), 0x0BD4B551u);
    EXPECT_EQ(I::GetStringCRC(a, u"\u01e9"), 0x0BD4B551u);
    // Texts longer than any fixed buffer still give the checksum of all of it.
    EXPECT_EQ(I::GetStringCRC(a, std::u16string(1023, u'a').c_str()), 0x86127E89u);
    EXPECT_EQ(I::GetStringCRC(a, std::u16string(5000, u'A').c_str()), 0x4CF45976u);
}

TEST(Validity, OnlyEntryStartsInsideTheUsedBlockPass) {
    CPXFileArray a;
    // A name whose units read 86 (u'V') where a signature would lie.
    const DWORD e = AddInfo(a, u"xVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV");
    const DWORD f = AddInfo(a, u"tail");
    const DWORD insideName = e + 84 + 2 * 2 - 2;  // its "signature" is the 'V' at unit 2
    ASSERT_EQ(PXFA_GET(a, insideName, WORD, wSignature), 86);
    // The false entry fits inside the used bytes and carries a plausible signature, so rejecting
    // it shows that only real entry starts count, not signature and bounds alone.
    ASSERT_LE(insideName + 86, I::Used(a));

    struct Case {
        DWORD offset;
        bool valid;
    } cases[] = {{0, true}, {e, true}, {f, true}, {insideName, false}, {e + 1, false},
                 {I::Used(a), false}, {I::Used(a) - 85, false}, {0xFFFFFFF0u, false}};
    // Each rejected offset sets ERROR_INVALID_PARAMETER, and GetPathName then yields an empty
    // string; valid offsets leave the last error at 0.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(I::IsValidEntry(a, c.offset), c.valid) << c.offset;
        EXPECT_EQ(GetLastError(), c.valid ? 0u : ERROR_INVALID_PARAMETER) << c.offset;
        if (!c.valid) { EXPECT_EQ(a.GetPathName(c.offset), u""); }
    }
}

TEST(Copy, CopyHasItsOwnTightBlockWithTwoSpareBytes) {
    CPXFileArray a;
    AddInfo(a, u"C:\\one.txt");
    AddInfo(a, u"C:\\two.txt", 0, 3);
    CPXFileArray copy(a);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(I::Used(copy), I::Used(a));
    // A tight block: the used bytes, then the 2-byte end word, then 2 spare zero bytes.
    EXPECT_EQ(I::Capacity(copy), I::Used(a) + 4);
    // Three entries: the folder C: and the two files.
    EXPECT_EQ(I::ItemCount(copy), 3u);
    // The copy does not take over the source's volume handle.
    EXPECT_EQ(I::Volume(copy), INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::memcmp(I::Block(copy), I::Block(a), I::Used(a) + 2), 0);
    EXPECT_EQ(I::Block(copy)[I::Used(copy) + 2], 0);
    EXPECT_EQ(I::Block(copy)[I::Used(copy) + 3], 0);
    ExpectBlockInvariants(copy);

    // The copy grows on its own; the source does not see it.
    ASSERT_NE(AddInfo(copy, u"C:\\three.txt"), 0u);
    EXPECT_EQ(I::ItemCount(a), 3u);
    // Lookup-only in the source finds nothing, so the entry added to the copy exists only there.
    EXPECT_EQ(AddInfo(a, u"C:\\three.txt", PXFA_ADD_LOOKUP_ONLY), 0u);
    ExpectBlockInvariants(copy);
    ExpectBlockInvariants(a);
}

TEST(Copy, AssignmentCopiesAndSelfAssignmentChangesNothing) {
    CPXFileArray a, b;
    AddInfo(a, u"C:\\x");
    AddInfo(b, u"D:\\y\\z");
    b = a;
    EXPECT_EQ(I::Used(b), I::Used(a));
    // Unlike the copy constructor, assignment here ends with the source's capacity, in a block of
    // its own.
    EXPECT_EQ(I::Capacity(b), I::Capacity(a));
    EXPECT_NE(I::Block(b), I::Block(a));
    EXPECT_EQ(b.GetPathName(Entries(b).back()), u"C:\\x");
    const DWORD used = I::Used(b);
    // Self-assignment must not free the block it would copy from; the used size stays the same.
    b = b;
    EXPECT_EQ(I::Used(b), used);
    ExpectBlockInvariants(b);
}

TEST(RemoveAll, EmptiesToTheRootUnlessLocked) {
    CPXFileArray a;
    for (int i = 0; i < 100; ++i) AddInfo(a, u"C:\\f" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26));
    // 100 entries are enough to force at least one growth, so the later return to 2048 shows that
    // the block shrinks back.
    ASSERT_GT(I::Capacity(a), 2048u);

    I::SetRawLoadLock(a, 1);
    const DWORD used = I::Used(a);
    // While the raw-load lock is set, RemoveAll refuses with ERROR_INVALID_STATE and leaves every
    // byte in place.
    EXPECT_EQ(a.RemoveAll(), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(I::Used(a), used);
    I::SetRawLoadLock(a, 0);

    SetLastError(1234);
    // On success RemoveAll returns 1 without touching the last error, so 1234 survives.
    EXPECT_EQ(a.RemoveAll(), 1);
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(I::Used(a), 86u);
    EXPECT_EQ(I::Capacity(a), 2048u);
    EXPECT_EQ(I::ItemCount(a), 0u);
    EXPECT_TRUE(I::IsValidEntry(a, 0));
    // The old first-entry offset is invalid until a new entry takes it again.
    EXPECT_FALSE(I::IsValidEntry(a, 86));
    ExpectBlockInvariants(a);
    // Entries added after emptying get offsets from the start again.
    EXPECT_EQ(AddInfo(a, u"a"), 86u);
    EXPECT_TRUE(I::IsValidEntry(a, 86));
}

TEST(RawLoadLock, EntryCreationFailsWith5023) {
    CPXFileArray a;
    I::SetRawLoadLock(a, 1);
    EXPECT_EQ(AddInfo(a, u"a"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    // AddDirectory is refused by the same lock, with the same error.
    EXPECT_EQ(a.AddDirectory(u"C:\\", 0, 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(I::ItemCount(a), 0u);
}
