// Path resolution against the disk: entries created by name read their data
// from the file system, clones, lookup-only, case, and full paths.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "describe.h"
#include "inspector.h"
#include "temp_machine.h"

using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using halvard::testing::NameOf;
using halvard::testing::TempMachine;
using I = PXFileArrayInspector;

// Adding a path by name, with no description, resolves each component against the TempMachine
// disk. The drive, the folder "a" and the file "b" become three entries linked by parent offsets,
// and the returned offset is the last of them. The size 5 is the length of "hello", and a new
// entry carries no flags.
TEST(AddPath, CreatesTheChainFromTheDiskOnce) {
    TempMachine m;
    m.WriteFile("a/b", "hello");
    CPXFileArray a;
    const DWORD b = a.Add(u"C:\\a\\b", nullptr, 0, 0, nullptr);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    const auto entries = Entries(a);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(NameOf(a, entries[0]), u"C:");
    EXPECT_EQ(NameOf(a, entries[1]), u"a");
    EXPECT_EQ(entries[2], b);
    EXPECT_EQ(PXFA_GET(a, entries[0], DWORD, dwAttributes) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(PXFA_GET(a, entries[1], DWORD, dwParent), entries[0]);
    EXPECT_EQ(PXFA_GET(a, b, DWORD, dwParent), entries[1]);
    EXPECT_EQ(PXFA_GET(a, b, ULONGLONG, qwSize), 5u);
    EXPECT_EQ(PXFA_GET(a, b, DWORD, dwAttributes) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(PXFA_GET(a, b, BYTE, bFlags), 0);
    EXPECT_EQ(PXFA_GET(a, b, ULONGLONG, qwChangeTime), PXFA_GET(a, b, ULONGLONG, qwLastWriteTime));

    // The write time is the file's modification time as a FILETIME.
    struct stat st {};
    ASSERT_EQ(stat((m.DriveC() / "a/b").c_str(), &st), 0);
    // FILETIME counts 100-nanosecond ticks from 1601, so the Unix seconds are shifted by the
    // 11644473600 seconds between 1601 and 1970, scaled by 10,000,000, and the nanoseconds are
    // divided by 100. For example, 0 s and 250 ns gives 116444736000000002.
    const ULONGLONG expected = (static_cast<ULONGLONG>(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
                               static_cast<ULONGLONG>(st.st_mtim.tv_nsec) / 100;
    EXPECT_EQ(PXFA_GET(a, b, ULONGLONG, qwLastWriteTime), expected);

    // Adding the same file again finds the existing chain and returns the same offset, whether the
    // path differs in case or ends in a backslash. The count staying at 3 shows that nothing was
    // duplicated.
    EXPECT_EQ(a.Add(u"C:\\a\\b", nullptr, 0, 0, nullptr), b);
    EXPECT_EQ(a.Add(u"c:\\A\\B", nullptr, 0, 0, nullptr), b);  // case does not matter
    EXPECT_EQ(a.Add(u"C:\\a\\b\\", nullptr, 0, 0, nullptr), b);
    EXPECT_EQ(Entries(a).size(), 3u);

    // The drive alone prints with its backslash. GetPath returns the parent's full path, so the
    // drive's parent path is empty, and offset 0 names nothing.
    EXPECT_EQ(a.GetPathName(entries[0]), u"C:\\");
    EXPECT_EQ(a.GetPathName(entries[1]), u"C:\\a");
    EXPECT_EQ(a.GetPathName(b), u"C:\\a\\b");
    EXPECT_EQ(a.GetPath(b), u"C:\\a");
    EXPECT_EQ(a.GetPath(entries[1]), u"C:\\");
    EXPECT_EQ(a.GetPath(entries[0]), u"");
    EXPECT_EQ(a.GetPathName(0), u"");
    ExpectBlockInvariants(a);
}

// With PXFA_ADD_CLONE, an existing path gets a second entry under the same parent, linked as the
// original's next sibling; the two are told apart only by their flags. The caller's two bytes are
// stored at the clone's user-data offset, and the check reads the second of them.
TEST(AddPath, CloneMakesASecondEntryBesideTheFirst) {
    TempMachine m;
    m.WriteFile("a/b");
    CPXFileArray a;
    const DWORD b = a.Add(u"C:\\a\\b", nullptr, 0, 0, nullptr);
    const BYTE ud[2] = {0xAB, 0xCD};
    const DWORD clone = a.Add(u"C:\\a\\b", nullptr, PXFA_ADD_CLONE, 2, const_cast<BYTE*>(ud));
    ASSERT_NE(clone, 0u);
    EXPECT_NE(clone, b);
    EXPECT_EQ(PXFA_GET(a, b, BYTE, bFlags), PXFA_FLAG_HAS_CLONES);
    EXPECT_EQ(PXFA_GET(a, clone, BYTE, bFlags), PXFA_FLAG_CLONE);
    EXPECT_EQ(PXFA_GET(a, clone, DWORD, dwParent), PXFA_GET(a, b, DWORD, dwParent));
    EXPECT_EQ(PXFA_GET(a, b, DWORD, dwNextSibling), clone);
    EXPECT_EQ(I::Block(a)[clone + PXFA_GET(a, clone, WORD, wUserDataOffset) + 1], 0xCD);
    // Clone with lookup-only still clones a present path.
    EXPECT_NE(a.Add(u"C:\\a\\b", nullptr, PXFA_ADD_CLONE | PXFA_ADD_LOOKUP_ONLY, 0, nullptr), 0u);
    ExpectBlockInvariants(a);
}

// The loop covers three ways a lookup can miss: a child that exists on disk but was never added, a
// folder missing from the index, and a drive with no entry. Each returns 0 with ERROR_NOT_FOUND
// and adds nothing.
TEST(AddPath, LookupOnlyMissFailsWith1168AndAddsNothing) {
    TempMachine m;
    m.WriteFile("a/b");
    CPXFileArray a;
    ASSERT_NE(a.Add(u"C:\\a", nullptr, 0, 0, nullptr), 0u);
    const DWORD count = I::ItemCount(a);
    for (const char16_t* path : {u"C:\\a\\b", u"C:\\zz\\b", u"D:\\a"}) {
        SetLastError(0);
        EXPECT_EQ(a.Add(path, nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    }
    EXPECT_EQ(I::ItemCount(a), count);
}

// An empty path is refused with 0, but the error set beforehand, 77, is left in place, so a caller
// cannot read a reason from the last error here.
TEST(AddPath, EmptyPathGivesZeroAndLeavesTheError) {
    TempMachine m;
    CPXFileArray a;
    SetLastError(77);
    EXPECT_EQ(a.Add(u"", nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), 77u);
    EXPECT_EQ(I::ItemCount(a), 0u);
}

// Resolution stops at the first component the disk lacks. The entries already made for "C:" and
// "a" remain, and the call reports ERROR_FILE_NOT_FOUND.
TEST(AddPath, MissingComponentOnDiskKeepsTheEntriesBeforeIt) {
    TempMachine m;
    m.MakeDir("a");
    CPXFileArray a;
    EXPECT_EQ(a.Add(u"C:\\a\\missing\\x", nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(I::ItemCount(a), 2u);  // C: and a stay
    ExpectBlockInvariants(a);
}

// A 1024-unit component is refused with ERROR_FILENAME_EXCED_RANGE, and a description whose name
// buffer has no terminator is refused with ERROR_INVALID_PARAMETER; neither refusal leaves an
// entry.
TEST(AddPath, RefusesOverlongComponentsAndUnterminatedDescriptions) {
    CPXFileArray a;
    const std::u16string longName = std::u16string(1024, u'n') + u"\\x";
    EXPECT_EQ(a.Add(longName.c_str(), nullptr, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    _tagPXFA_FILEINFO info{};
    for (WCHAR& c : info.cFileName) c = u'x';
    EXPECT_EQ(a.Add(nullptr, &info, 0, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(I::ItemCount(a), 0u);
}

// A path ending in a backslash has no last component, so the clone flag and the user data, which
// act on a last component, have nothing to act on.
TEST(AddPath, TrailingBackslashNamesNoLastComponent) {
    TempMachine m;
    m.MakeDir("a/dir");
    m.MakeDir("a/new");
    m.MakeDir("a/other");
    CPXFileArray a;
    const DWORD dir = a.Add(u"C:\\a\\dir", nullptr, 0, 0, nullptr);
    ASSERT_NE(dir, 0u);
    const DWORD count = I::ItemCount(a);

    // No component is the last one: nothing is cloned.
    EXPECT_EQ(a.Add(u"C:\\a\\dir\\", nullptr, PXFA_ADD_CLONE, 0, nullptr), dir);
    EXPECT_EQ(I::ItemCount(a), count);
    EXPECT_EQ(PXFA_GET(a, dir, BYTE, bFlags), 0);

    // The folder is made by name from the disk, not from the description.
    _tagPXFA_FILEINFO info = halvard::testing::Info(u"C:\\a\\new\\", FILE_ATTRIBUTE_ARCHIVE, 77);
    const DWORD made = a.Add(nullptr, &info, 0, 0, nullptr);
    ASSERT_NE(made, 0u);
    EXPECT_EQ(NameOf(a, made), u"new");
    EXPECT_NE(PXFA_GET(a, made, ULONGLONG, qwSize), 77u);
    // 16 is the value of FILE_ATTRIBUTE_DIRECTORY, read from the disk even though the description
    // claimed an archive file of size 77.
    EXPECT_EQ(a.IsDirectory(made), 16);
    EXPECT_EQ(a.Add(u"C:\\a\\new", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), made);

    // The caller's user data is for a last component: there is none.
    const BYTE ud[2] = {0xAB, 0xCD};
    const DWORD other = a.Add(u"C:\\a\\other\\", nullptr, 0, 2, const_cast<BYTE*>(ud));
    ASSERT_NE(other, 0u);
    EXPECT_EQ(PXFA_GET(a, other, BYTE, bUserDataLength), 2);
    // The user data follows the 84-byte header and the name "other" with its terminator, which is
    // 6 UTF-16 units or 12 bytes. Its two bytes are reserved but hold zeros rather than the
    // caller's 0xAB and 0xCD.
    EXPECT_EQ(PXFA_GET(a, other, WORD, wUserDataOffset), 84 + 12);
    EXPECT_EQ(I::Block(a)[other + 84 + 12], 0);
    EXPECT_EQ(I::Block(a)[other + 84 + 13], 0);
    ExpectBlockInvariants(a);
}

TEST(FullPath, CostsItsLengthHoweverDeepTheEntry) {
    // A chain of 10,000 folders below "C:": the full paths of the deepest
    // ones are asked. Built level by level in front of the text, each took
    // about a second; built once, each costs its length.
    CPXFileArray a;
    constexpr DWORD kDepth = 10000, kAsked = 20;
    const std::u16string name = u"folder12";
    const DWORD attributes = FILE_ATTRIBUTE_DIRECTORY;
    std::vector<DWORD> chain;
    DWORD parent = 0;
    for (DWORD level = 0; level <= kDepth; ++level) {
        const std::u16string n = level == 0 ? u"C:" : name;
        // Entries are built straight into the block, with no disk. Each is sized for its name and
        // terminator, 2 * (8 + 1) = 18 bytes for "folder12", and is parented on the previous one;
        // the first is parented on offset 0.
        const DWORD e = I::CreateEntry(a, static_cast<DWORD>(2 * (n.size() + 1)), parent, 0, nullptr);
        ASSERT_NE(e, 0u);
        // The name goes at offset 84, just past the header, and every level is marked as a
        // directory.
        I::WriteBlock(a, e + 84, n.c_str(), 2 * (n.size() + 1));
        I::WriteBlock(a, e + offsetof(PXFA_INDEXENTRY, dwAttributes), &attributes, 4);
        chain.push_back(e);
        parent = e;
    }
    EXPECT_EQ(a.GetPathName(chain[0]), u"C:\\");
    EXPECT_EQ(a.GetPathName(chain[2]), u"C:\\folder12\\folder12");
    const auto started = std::chrono::steady_clock::now();
    // Only the 20 deepest entries are timed. For d = 10000 the expected length is 3 + 90000 - 1 =
    // 90002 units, since each "folder12" plus its separator takes 9 units.
    for (DWORD d = kDepth; d > kDepth - kAsked; --d) {
        // "C:\" then d names and d - 1 separators.
        EXPECT_EQ(a.GetPathName(chain[d]).size(), 3 + 9 * std::size_t{d} - 1);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Twenty paths of about 90,000 units each in under two seconds bounds the cost near the length
    // of the text.
    EXPECT_LT(seconds, 2.0);
}
