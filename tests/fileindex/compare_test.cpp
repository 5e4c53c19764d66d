// Comparison of entries and subtraction of arrays.

#include <gtest/gtest.h>

#include <chrono>

#include <set>

#include "PXFileArray.h"
#include "describe.h"
#include "inspector.h"

using halvard::testing::Describe;
using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;

// Each row adds one entry to each array and compares them with one mode. Both arrays keep growing
// across rows, so every comparison uses the offsets that Describe returns, never fixed positions.
TEST(CompareEntries, ModesTable) {
    CPXFileArray a, b;
    // Joins a high and a low DWORD into one 64-bit time. For example, ft(1, 5) is 0x100000005 and
    // ft(2, 3) is 0x200000003, so in row t1 the left time is earlier and the expected result is 1.
    // In row t2, ft(2, 0) is later than ft(1, 9), so the expected result is 0.
    const auto ft = [](DWORD high, DWORD low) { return (ULONGLONG{high} << 32) | low; };
    struct Case {
        std::u16string left, right;
        ULONGLONG leftTime, rightTime, leftSize, rightSize;
        // The rows show that name, parent and extension matches ignore case. Two names without an
        // extension match under PXFA_CMP_EXTENSION. Mode 0 sets no criterion, so different names
        // still give 1.
        DWORD mode;
        int expected;
    } cases[] = {
        {u"V:\\A.TXT", u"V:\\a.txt", 0, 0, 0, 0, PXFA_CMP_NAME, 1},
        {u"V:\\x", u"V:\\y", 0, 0, 0, 0, 0, 1},
        {u"V:\\report.TXT", u"V:\\notes.txt", 0, 0, 0, 0, PXFA_CMP_EXTENSION, 1},
        {u"V:\\noext", u"V:\\other", 0, 0, 0, 0, PXFA_CMP_EXTENSION, 1},
        {u"V:\\p\\f", u"V:\\q\\f", 0, 0, 0, 0, PXFA_CMP_NAME | PXFA_CMP_PARENT, 0},
        {u"V:\\P\\f", u"V:\\p\\f", 0, 0, 0, 0, PXFA_CMP_NAME | PXFA_CMP_PARENT, 1},
        {u"V:\\t1", u"V:\\t1", ft(1, 5), ft(2, 3), 0, 0, PXFA_CMP_TIME_EARLIER, 1},
        {u"V:\\t2", u"V:\\t2", ft(2, 0), ft(1, 9), 0, 0, PXFA_CMP_TIME_EARLIER, 0},
        {u"V:\\t3", u"V:\\t3", 7, 7, 0, 0, PXFA_CMP_TIME_EARLIER, 0},
        {u"V:\\t4", u"V:\\t4", 7, 7, 0, 0, PXFA_CMP_TIME_NOT_LATER, 1},
        {u"V:\\t5", u"V:\\t5", 7, 7, 0, 0, PXFA_CMP_TIME_EQUAL, 1},
        {u"V:\\s1", u"V:\\s1", 0, 0, 5, 5, PXFA_CMP_SIZE_EQUAL, 1},
        {u"V:\\s2", u"V:\\s2", 0, 0, 5, 5, PXFA_CMP_SIZE_SMALLER, 0},
        {u"V:\\s3", u"V:\\s3", 0, 0, 5, 5, PXFA_CMP_SIZE_NOT_LARGER, 1},
        {u"V:\\s4", u"V:\\s4", 0, 0, 4, 1ULL << 40, PXFA_CMP_SIZE_SMALLER, 1},
    };
    // Describe also adds the V: folder on each call; only the offsets of the two leaf entries
    // matter here.
    for (const Case& c : cases) {
        const DWORD i = Describe(a, c.left, c.leftSize, c.leftTime);
        const DWORD j = Describe(b, c.right, c.rightSize, c.rightTime);
        // A nonzero error is planted first, so the check below proves that a successful comparison
        // resets the last error to 0 rather than leaving an older value.
        SetLastError(99);
        EXPECT_EQ(a.CompareEntries(i, b, j, c.mode), c.expected)
            << std::string(c.left.begin(), c.left.end()) << " mode " << c.mode;
        EXPECT_EQ(GetLastError(), 0u);
    }
    // Offset 3 is not the start of an entry. Mode 0 gives 1 for any two valid entries, so this 0
    // can only come from the offset being rejected, along with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(a.CompareEntries(3, b, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// GetItemCount(1) also counts deleted entries (see edit_test), so 0 here means the matched entries
// were taken out of the block, not only marked as deleted.
TEST(Subtract, IdenticalCopyLeavesOnlyTheRoot) {
    CPXFileArray a;
    Describe(a, u"C:\\d\\one.txt");
    Describe(a, u"C:\\d\\sub\\two.txt");
    Describe(a, u"C:\\three.txt");
    CPXFileArray copy(a);
    EXPECT_EQ(a.SubtractArray(copy, PXFA_CMP_NAME | PXFA_CMP_PARENT), 1);
    EXPECT_EQ(a.GetItemCount(1), 0u);
    ExpectBlockInvariants(a);
}

// The two arrays hold the same names in opposite order. Only "b" is removed, so after a match
// further on, "a" is not looked for behind it. The result depends on the order in which the
// entries were added.
TEST(Subtract, ForwardScanDoesNotSearchBack) {
    CPXFileArray a, other;
    Describe(a, u"a");
    Describe(a, u"b");
    Describe(other, u"b");
    Describe(other, u"a");
    EXPECT_EQ(a.SubtractArray(other, PXFA_CMP_NAME), 1);
    const auto left = Entries(a);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(a.GetFileName(left[0]), u"a");
}

// C:\p\f and C:\q\f differ by parent, and the two "changed" entries differ by size, so neither is
// removed under these modes.
TEST(Subtract, KeepsChangedEntriesAndIgnoresADeadOther) {
    CPXFileArray a, other;
    Describe(a, u"C:\\p\\f");
    Describe(a, u"C:\\changed", 10);
    Describe(other, u"C:\\q\\f");
    Describe(other, u"C:\\changed", 20);
    EXPECT_EQ(a.SubtractArray(other, PXFA_CMP_NAME | PXFA_CMP_PARENT | PXFA_CMP_SIZE_EQUAL), 1);
    std::set<std::u16string> left;
    for (DWORD e : Entries(a)) left.insert(a.GetPathName(e));
    EXPECT_TRUE(left.count(u"C:\\p\\f"));
    EXPECT_TRUE(left.count(u"C:\\changed"));

    // The only entry of this array is deleted. The checks below expect a deleted entry to match
    // nothing and leave a's block untouched.
    CPXFileArray dead;
    const DWORD x = Describe(dead, u"x");
    dead.DeleteItem(x, 0);
    // An unchanged Used value afterwards shows that nothing was removed from the block or moved in
    // it.
    const DWORD used = PXFileArrayInspector::Used(a);
    EXPECT_EQ(a.SubtractArray(dead, PXFA_CMP_NAME), 1);
    EXPECT_EQ(PXFileArrayInspector::Used(a), used);
}

// StartSetRawData puts the other array into a raw load. Both calls that read it must then refuse
// with ERROR_INVALID_STATE.
TEST(Subtract, RefusesAnOtherArrayInTheMiddleOfARawLoad) {
    CPXFileArray a, other;
    const DWORD x = Describe(a, u"x");
    Describe(other, u"x");
    ASSERT_EQ(other.StartSetRawData(200), 1);
    EXPECT_EQ(a.SubtractArray(other, PXFA_CMP_NAME), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    EXPECT_EQ(a.CompareEntries(x, other, 86, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    // The refused subtraction leaves a's single entry in place.
    EXPECT_EQ(a.GetItemCount(1), 1u);
}

TEST(Subtract, NamesTheArrayLacksCostNothing) {
    // 20,000 entries against 20,000 others of names this array lacks: each
    // miss restarts the forward scan, which once went over the whole block.
    CPXFileArray a, other;
    for (int i = 0; i < 20000; ++i) {
        // There are 20 folders, from "C:\da\" to "C:\dt\", each holding 1,000 consecutive values
        // of i. The three-letter number only repeats every 17,576 values, so no path is repeated.
        // For example, i = 27 gives "bba" in C:\da\.
        const std::u16string folder = u"C:\\d" + std::u16string(1, char16_t(u'a' + i / 1000)) + u"\\";
        const std::u16string number = std::u16string(1, char16_t(u'a' + i % 26)) +
                                      std::u16string(1, char16_t(u'a' + i / 26 % 26)) +
                                      std::u16string(1, char16_t(u'a' + i / 676 % 26));
        // Every file name in a carries "keep-" and every one in the other array carries "gone-",
        // so no file matches; only the folders have counterparts.
        Describe(a, folder + u"keep-" + number);
        Describe(other, folder + u"gone-" + number);
    }
    const DWORD before = a.GetItemCount(1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(a.SubtractArray(other, PXFA_CMP_NAME), 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The folders have counterparts; every file stays, and so its folder.
    EXPECT_EQ(a.GetItemCount(1), before);
    // A wall-clock bound on the subtraction alone: the arrays are built before the timer starts.
    EXPECT_LT(seconds, 2.0);
    ExpectBlockInvariants(a);
}

// Writes n in base 26, least significant letter first. The loop adds a letter only while n is
// nonzero, so distinct values give distinct strings. For example, 0 gives "a", 1 gives "b", 26
// gives "ab" and 27 gives "bb".
std::u16string Letters(int n) {
    std::u16string out(1, static_cast<char16_t>(u'a' + n % 26));
    for (n /= 26; n; n /= 26) out += static_cast<char16_t>(u'a' + n % 26);
    return out;
}

TEST(Subtract, RepeatedNamesAfterMissesStayCheap) {
    // Every folder holds a desktop.ini; the other array has one more file
    // in each folder, met just before it. Each such miss restarts the scan
    // at the start, where every desktop.ini matched so far must be passed
    // over without walking past them one by one. (Names only: the cheapest
    // comparison, so that the time is the scan's.)
    CPXFileArray a, other;
    // i / 100 picks one of 300 top folders and i % 100 one of 100 subfolders, so each of the
    // 30,000 folders is distinct.
    constexpr int kFolders = 30000;
    for (int i = 0; i < kFolders; ++i) {
        // Folders of at most 120 items: building the arrays stays cheap.
        const std::u16string folder = u"C:\\" + Letters(i / 100) + u"\\" + Letters(i % 100) + u"\\";
        Describe(a, folder + u"desktop.ini");
        // In the other array, "added" is placed before desktop.ini in every folder, so each folder
        // first meets a miss.
        Describe(other, folder + u"added");
        Describe(other, folder + u"desktop.ini");
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(a.SubtractArray(other, PXFA_CMP_NAME), 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Every path in a, folders included, has a counterpart in the other array, so nothing of a is
    // left to count.
    EXPECT_EQ(a.GetItemCount(1), 0u);
    EXPECT_LT(seconds, 2.0);
    ExpectBlockInvariants(a);
}
