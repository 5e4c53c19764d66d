// Entry queries, deletion and compaction.

#include <gtest/gtest.h>

#include <set>

#include "PXFileArray.h"
#include "describe.h"
#include "inspector.h"

using halvard::testing::Describe;
using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using I = PXFileArrayInspector;

namespace {

// A set drops the block order, so path comparisons do not depend on where the entries sit.
std::set<std::u16string> Paths(CPXFileArray& a) {
    std::set<std::u16string> out;
    for (DWORD e : Entries(a)) out.insert(a.GetPathName(e));
    return out;
}

}  // namespace

TEST(Queries, ReadOneEntry) {
    CPXFileArray a;
    // The last write time is high 2, low 5, as checked through WIN32_FIND_DATAW below. The last
    // argument asks for 8 bytes of user data.
    const DWORD f = Describe(a, u"C:\\dir\\report.txt", 1234, 0x0000000200000005ULL, 8);
    // PXFA_ADD_LOOKUP_ONLY is used here to get the offset of the folder that Describe already
    // added.
    const DWORD dir = a.Add(u"C:\\dir", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    ASSERT_NE(f, 0u);
    EXPECT_EQ(a.GetSize(f), 1234u);
    EXPECT_EQ(a.GetFileName(f), u"report.txt");
    // For a folder, IsDirectory returns the attribute bit itself, 16 (FILE_ATTRIBUTE_DIRECTORY),
    // not just 1.
    EXPECT_EQ(a.IsDirectory(dir), 16);
    EXPECT_EQ(a.IsDirectory(f), 0);
    // The folder's only child is a file. The second argument changes the answer for that same
    // folder.
    EXPECT_EQ(a.HasChildren(dir, 0), 1);
    EXPECT_EQ(a.HasChildren(dir, 1), 0);
    EXPECT_EQ(a.HasChildren(f, 0), 0);
    // Only the file carries a size, so the total is its 1234 bytes.
    EXPECT_EQ(a.GetTotalSize(), 1234u);

    DWORD len = 0;
    BYTE* ud = static_cast<BYTE*>(a.GetUserData(f, &len));
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(len, 8u);  // the last entry of the block reports its true length
    const BYTE bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The block returns the length it was given at creation, 8, and SetUserData overwrites that
    // many bytes. A null source is refused with ERROR_INVALID_DATA.
    EXPECT_EQ(a.SetUserData(f, const_cast<BYTE*>(bytes)), 1);
    EXPECT_EQ(std::memcmp(a.GetUserData(f, nullptr), bytes, 8), 0);
    EXPECT_EQ(a.SetUserData(f, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);

    _tagPXFA_FILEINFO info{};
    ASSERT_EQ(a.GetFileInfo(f, &info), 1);
    EXPECT_EQ(std::u16string(info.cFileName), u"report.txt");
    // qwParent and qwRecord hold block offsets: the folder's and the entry's own.
    EXPECT_EQ(ULONGLONG{info.qwParent}, dir);
    EXPECT_EQ(ULONGLONG{info.qwRecord}, f);
    EXPECT_EQ(ULONGLONG{info.qwLastWriteTime}, 0x0000000200000005ULL);
    WIN32_FIND_DATAW data{};
    ASSERT_EQ(a.GetFileInfo(f, &data), 1);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, 2u);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, 5u);
    EXPECT_EQ(data.nFileSizeLow, 1234u);

    std::u16string text;
    // The single byte 0xE9 becomes U+00E9. An empty input clears the output string.
    a.Towstring("caf\xe9", text);
    EXPECT_EQ(text, u"caf\u00e9");
    a.Towstring("", text);
    EXPECT_EQ(text, u"");
    // No drive was opened, so both handles are still invalid.
    EXPECT_EQ(a.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
}

TEST(Queries, InvalidOffsetsGiveTheFailureValueAnd87) {
    CPXFileArray a;
    const DWORD f = Describe(a, u"C:\\x.txt");
    // This offset lies inside the entry, not at its start, so each accessor must reject it.
    const DWORD bad = f + 3;
    struct Check {
        const char* name;
        bool failed;
    } checks[] = {
        {"GetSize", a.GetSize(bad) == 0},
        {"GetFileName", a.GetFileName(bad).empty()},
        {"GetAttributes", a.GetAttributes(bad) == 0xFFFFFFFF},
        {"GetUserData", a.GetUserData(bad, nullptr) == nullptr},
        {"IsDirectory", a.IsDirectory(bad) == 0},
        {"IsDeleted", a.IsDeleted(bad) == 0},
        {"IsInUse", a.IsInUse(bad) == 0},
        {"HasChildren", a.HasChildren(bad, 0) == 0},
        {"DeleteItem", a.DeleteItem(bad, 2) == 0},
    };
    for (const Check& c : checks) EXPECT_TRUE(c.failed) << c.name;
    // The error is cleared first, so the 87 (ERROR_INVALID_PARAMETER) checked below comes from
    // GetAttributes.
    SetLastError(0);
    EXPECT_EQ(a.GetAttributes(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The typed null picks the _tagPXFA_FILEINFO overload of GetFileInfo.
    _tagPXFA_FILEINFO* nothing = nullptr;
    EXPECT_EQ(a.GetFileInfo(f, nothing), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Delete, ModesAndCounts) {
    CPXFileArray a;
    const DWORD f1 = Describe(a, u"C:\\d\\f1");
    const DWORD f2 = Describe(a, u"C:\\d\\sub\\f2");
    const DWORD d = a.Add(u"C:\\d", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    const DWORD sub = a.Add(u"C:\\d\\sub", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    // total counts C:\, C:\d, f1, C:\d\sub and f2, which is 5. GetItemCount(1) keeps counting
    // deleted entries, while GetItemCount(0) counts only live ones.
    const DWORD total = a.GetItemCount(1);

    // Mode 1 refuses a folder that has a live child and marks nothing.
    EXPECT_EQ(a.DeleteItem(d, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(a.IsDeleted(d), 0);
    EXPECT_EQ(a.DeleteItem(f1, 7), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(a.DeleteItem(0, 2), 0);  // the dummy root is no item
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A second deletion of the same entry still returns 1, but the live count drops only once.
    EXPECT_EQ(a.DeleteItem(f2, 0), 1);
    EXPECT_EQ(a.DeleteItem(f2, 0), 1);  // counted once
    EXPECT_EQ(a.GetItemCount(0), total - 1);
    EXPECT_EQ(a.DeleteItem(sub, 1), 1);  // its only child is deleted
    EXPECT_EQ(a.DeleteItem(d, 3), 1);    // the rest of the subtree
    EXPECT_EQ(a.IsDeleted(f1), 1);
    EXPECT_EQ(a.GetItemCount(1), total);
    EXPECT_EQ(a.GetItemCount(0), total - 4);
    EXPECT_EQ(I::DeletedCount(a), 4u);

    // Below a deleted parent, mode 0 refuses.
    CPXFileArray b;
    const DWORD x = Describe(b, u"C:\\p\\x");
    // Mode 2 marks C:\p alone, so x below it is still live.
    b.DeleteItem(b.Add(u"C:\\p", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), 2);
    EXPECT_EQ(b.DeleteItem(x, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
}

TEST(Delete, DeepTreeDoesNotExhaustTheStack) {
    CPXFileArray a;
    _tagPXFA_FILEINFO info = halvard::testing::Info(u"d", FILE_ATTRIBUTE_DIRECTORY);
    // Chains deeper than any path: entries linked by creating each below the last.
    DWORD parent = a.Add(nullptr, &info, 0, 0, nullptr);
    for (int i = 0; i < 100000; ++i) {
        const DWORD e = I::CreateEntry(a, 4, parent, 0, nullptr);
        // Each new entry gets the directory attribute and the name "d" with its terminator: two
        // WCHARs, 4 bytes.
        PXFileArrayInspector::WriteBlock(a, e + 36, &FILE_ATTRIBUTE_DIRECTORY, 4);
        const WCHAR name[2] = {u'd', 0};
        PXFileArrayInspector::WriteBlock(a, e + 84, name, 4);
        parent = e;
    }
    // Entries(a).front() is the top folder, so mode 3 has to reach all 100,001 entries below it.
    EXPECT_EQ(a.DeleteItem(Entries(a).front(), 3), 1);
    EXPECT_EQ(a.GetItemCount(0), 0u);
    EXPECT_EQ(a.Compact(0), 1);
    EXPECT_EQ(a.GetItemCount(1), 0u);
}

TEST(Compact, RemovesDeletedEntriesAndKeepsTheTree) {
    CPXFileArray a;
    Describe(a, u"C:\\a\\one");
    // User data of 3 bytes gives the middle entry a length that is not a multiple of 2 or 4, so
    // the later offsets shift by an uneven amount.
    const DWORD middle = Describe(a, u"C:\\a\\two", 0, 0, 3);  // odd length: later entries move by it
    Describe(a, u"C:\\b\\three");
    Describe(a, u"C:\\a\\four");
    const DWORD used = I::Used(a);
    const auto before = Entries(a);
    // Entries are listed in block order, so the offset after middle minus middle is the middle
    // entry's size in bytes.
    const DWORD length = before[std::find(before.begin(), before.end(), middle) - before.begin() + 1] - middle;

    ASSERT_EQ(a.DeleteItem(middle, 0), 1);
    ASSERT_EQ(a.Compact(0), 1);
    EXPECT_EQ(I::Used(a), used - length);
    EXPECT_EQ(I::DeletedCount(a), 0u);
    EXPECT_EQ(Paths(a), (std::set<std::u16string>{u"C:\\", u"C:\\a", u"C:\\a\\one", u"C:\\b",
                                                 u"C:\\b\\three", u"C:\\a\\four"}));
    const auto after = Entries(a);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The index skips the deleted entry, which sat at index 3 (after C:\, C:\a and one).
        // Entries before it keep their offsets, and entries after it move down by its length.
        const DWORD old = before[i < 3 ? i : i + 1];
        EXPECT_EQ(after[i], old > middle ? old - length : old);
    }
    ExpectBlockInvariants(a);

    // Nothing deleted: nothing moves.
    const auto stable = Entries(a);
    ASSERT_EQ(a.Compact(0), 1);
    EXPECT_EQ(Entries(a), stable);
}

TEST(Compact, RemovesEmptyFoldersOnRequest) {
    CPXFileArray a;
    // Once only.txt is deleted, C:\gone holds nothing live. C:\keep\empty was added as an empty
    // folder.
    const DWORD only = Describe(a, u"C:\\gone\\only.txt");
    Describe(a, u"C:\\keep\\live.txt");
    Describe(a, u"C:\\keep\\empty\\");
    a.DeleteItem(only, 0);
    // Mode 1 removes both empty folders but keeps C:\keep, which still holds live.txt.
    ASSERT_EQ(a.Compact(1), 1);
    EXPECT_EQ(Paths(a), (std::set<std::u16string>{u"C:\\", u"C:\\keep", u"C:\\keep\\live.txt"}));
    ExpectBlockInvariants(a);
}

TEST(Compact, LiveChildrenOfARemovedFolderBecomeUnlinked) {
    CPXFileArray a;
    const DWORD child = Describe(a, u"C:\\p\\child");
    const DWORD p = a.Add(u"C:\\p", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr);
    // Only p is marked deleted, so Compact removes p while child stays live.
    a.DeleteItem(p, 2);  // mode 2 does not look below
    ASSERT_EQ(a.Compact(0), 1);
    (void)child;
    const auto entries = Entries(a);
    ASSERT_EQ(entries.size(), 2u);
    // With its parent gone, the child's parent field is set to PXFA_NOT_LINKED. Its path name is
    // then just its own name.
    EXPECT_EQ(PXFA_GET(a, entries[1], DWORD, dwParent), PXFA_NOT_LINKED);
    EXPECT_EQ(a.GetPathName(entries[1]), u"child");
    // Its parent is no entry.
    SetLastError(0);
    EXPECT_EQ(a.GetPath(entries[1]), u"");
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ExpectBlockInvariants(a);
}

TEST(Compact, BlockTakenOverRawStaysWithinItsCapacity) {
    CPXFileArray src;
    Describe(src, u"C:\\d\\kept.txt");
    Describe(src, u"C:\\d\\empty\\");
    DWORD size = 0;
    void* raw = src.GetRawData(&size);
    for (int removeEmptyDirs : {0, 1}) {
        CPXFileArray tight;
        // The block holds C:\, C:\d, kept.txt and C:\d\empty, so there are 4 items. Mode 1 removes
        // the empty folder, which leaves 3.
        ASSERT_EQ(tight.SetRawData(raw, size), 1);  // capacity = used + 2
        ASSERT_EQ(I::Capacity(tight), I::Used(tight) + 2);
        // Nothing to remove (mode 0) or one entry (mode 1): ASan would see a
        // write past the block.
        EXPECT_EQ(tight.Compact(removeEmptyDirs), 1);
        EXPECT_EQ(tight.GetItemCount(1), removeEmptyDirs ? 3u : 4u);
        ExpectBlockInvariants(tight, 0);
    }
}

TEST(Compact, DamagedBlockIsRefusedBeforeAnythingMoves) {
    CPXFileArray a;
    Describe(a, u"C:\\a");
    const DWORD b = Describe(a, u"C:\\b");
    // Entries(a)[1] is C:\a, the entry that Describe added after C:\. Deleting it gives Compact
    // something to move.
    a.DeleteItem(Entries(a)[1], 0);
    const DWORD loop = b;
    I::WriteBlock(a, b + offsetof(PXFA_INDEXENTRY, dwFirstChild), &loop, 4);  // b is its own child
    // The bytes are saved so the check below can show that the refused Compact rewrote nothing.
    const std::vector<BYTE> before(I::Block(a), I::Block(a) + I::Used(a));
    EXPECT_EQ(a.Compact(0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(std::vector<BYTE>(I::Block(a), I::Block(a) + I::Used(a)), before);
}

TEST(Compact, RawLoadLockRefuses) {
    CPXFileArray a;
    // While a raw load is started, both Compact and DeleteItem refuse.
    ASSERT_EQ(a.StartSetRawData(88), 1);
    EXPECT_EQ(a.Compact(0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.DeleteItem(0, 0), 0);
}

TEST(Compact, DeepFolderChainsCostTheirLength) {
    // 100,000 nested folders; below the deepest, one live file in the first
    // chain and nothing in the second.
    for (const bool withFile : {true, false}) {
        SCOPED_TRACE(withFile ? "live file at the bottom" : "empty at the bottom");
        CPXFileArray a;
        _tagPXFA_FILEINFO info = halvard::testing::Info(u"d", FILE_ATTRIBUTE_DIRECTORY);
        // The chain is built with the same raw writes as in DeepTreeDoesNotExhaustTheStack.
        DWORD parent = a.Add(nullptr, &info, 0, 0, nullptr);
        const WCHAR name[2] = {u'd', 0};
        for (int i = 0; i < 100000; ++i) {
            const DWORD e = I::CreateEntry(a, 4, parent, 0, nullptr);
            I::WriteBlock(a, e + 36, &FILE_ATTRIBUTE_DIRECTORY, 4);
            I::WriteBlock(a, e + 84, name, 4);
            parent = e;
        }
        if (withFile) {
            // This entry gets a name but no directory attribute, so it is a live file at the
            // bottom of the chain.
            const DWORD f = I::CreateEntry(a, 4, parent, 0, nullptr);
            I::WriteBlock(a, f + 84, name, 4);
        }
        const DWORD before = a.GetItemCount(1);
        ASSERT_EQ(a.Compact(1), 1);
        // With the file, every folder above it stays. Without it, removing the deepest empty
        // folder empties its parent, and so on up the chain, so all 100,001 folders go.
        EXPECT_EQ(a.GetItemCount(1), withFile ? before : 0u);
    }
}
