// Searches of the index: flat and tree walks, every filter test, the error
// numbers, the registry of search handles and the filter copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "temp_machine.h"

using halvard::testing::Entries;
using halvard::testing::TempMachine;
using I = PXFileArrayInspector;

namespace {

// What a description carries besides its path.
struct Data {
    // Archive by default, so a described entry is a plain file unless its path ends in a
    // backslash.
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    ULONGLONG size = 0;
    ULONGLONG creation = 0, lastAccess = 0, lastWrite = 0;
    // Copied into dwFlags of the description, where the filter's pdwEntryFlags test looks for it.
    DWORD flags = 0;  // bit 0: in use
};

// FILETIME holds the 64-bit count as a low and then a high DWORD, so 0x100000005 becomes {5, 1}.
FILETIME Time(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// Adds `path` from descriptions only: every folder on the way is described
// first, so nothing is read from the disk. A path ending in "\" is a folder.
DWORD Describe(CPXFileArray& a, std::u16string path, Data d = {}) {
    if (!path.empty() && path.back() == u'\\') {
        path.pop_back();
        d.attributes = FILE_ATTRIBUTE_DIRECTORY;
    }
    auto info = std::make_unique<_tagPXFA_FILEINFO>();
    // Each backslash ends a prefix. For "C:\Users\alice\notes.txt" the loop describes "C:",
    // "C:\Users" and "C:\Users\alice" as folders before the file itself.
    for (std::size_t cut = path.find(u'\\'); cut != std::u16string::npos;
         cut = path.find(u'\\', cut + 1)) {
        *info = {};
        info->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        std::memcpy(info->cFileName, path.c_str(), 2 * cut);
        // A folder that cannot be added stops the walk, and 0 is reported just as for a failed
        // file.
        if (!a.Add(nullptr, info.get(), 0, 0, nullptr)) return 0;
    }
    *info = {};
    info->dwFileAttributes = d.attributes;
    info->qwFileSize = d.size;
    info->ftCreationTime = Time(d.creation);
    info->ftLastAccessTime = Time(d.lastAccess);
    info->qwLastWriteTime = d.lastWrite;
    info->dwFlags = d.flags;
    // The final name is copied with its terminator, path.size() + 1 units.
    std::memcpy(info->cFileName, path.c_str(), 2 * (path.size() + 1));
    return a.Add(nullptr, info.get(), 0, 0, nullptr);
}

// Readable paths for failure messages: non-ASCII units as "<XXXX>".
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%04X>", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

// Every entry a search gives, as full paths, the handle closed at the end.
std::vector<std::string> Collect(CPXFileArray& a, PX_FINDFILTER* filter) {
    std::vector<std::string> out;
    // The index starts at 77 so that a failed FindFirstFileW can be seen to reset it to 0.
    DWORD index = 77;
    HANDLE find = a.FindFirstFileW(index, filter);
    if (!find) {
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        return out;
    }
    // FindFirstFileW has already produced the first match, so the do-while records it before
    // asking for the next.
    do out.push_back(Narrow(a.GetPathName(index)));
    while (a.FindNextFileW(find, index));
    // After the last match, FindNextFileW must return 0, set ERROR_NO_MORE_FILES and zero the
    // index.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(a.FindClose(find), 1);
    return out;
}

using Paths = std::vector<std::string>;

// C:\Users with two users, a file without extension and an empty folder.
void BuildUsers(CPXFileArray& a) {
    // Creates, in this order, C:, Users, alice, notes.txt, Docs, plan.doc, bob, readme and Empty;
    // the tree and flat expectations rely on that order.
    Describe(a, u"C:\\Users\\alice\\notes.txt");
    Describe(a, u"C:\\Users\\alice\\Docs\\plan.doc");
    Describe(a, u"C:\\Users\\bob\\");
    Describe(a, u"C:\\Users\\readme");
    Describe(a, u"C:\\Users\\Empty\\");
}

}  // namespace

TEST(SearchLayout, FilterIs136BytesWithPointersAtTheirOffsets) {
    // The filter is pinned at 136 bytes, with the start directory at offset 8 and the size bound
    // at 128, filling the last 8 bytes.
    EXPECT_EQ(sizeof(PX_FINDFILTER), 136u);
    EXPECT_EQ(offsetof(PX_FINDFILTER, lpszStartDirectory), 8u);
    EXPECT_EQ(offsetof(PX_FINDFILTER, pqwSizeTo), 128u);
}

// With no filter at all, the search walks the block front to back and returns every entry. That
// includes one deleted with mode 2 and one created with PXFA_NOT_LINKED, which comes last because
// it was created last.
TEST(FlatSearch, WithoutFilterGivesEveryEntryInBlockOrder) {
    CPXFileArray a;
    BuildUsers(a);
    const DWORD gone = Describe(a, u"C:\\Users\\gone.txt");
    ASSERT_EQ(a.DeleteItem(gone, 2), 1);
    const DWORD loose = I::CreateEntry(a, 2, PXFA_NOT_LINKED, 0, nullptr);
    ASSERT_NE(loose, 0u);

    std::vector<DWORD> seen;
    DWORD index = 0;
    HANDLE find = a.FindFirstFileW(index, nullptr);
    ASSERT_NE(find, nullptr);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0u);
    do seen.push_back(index);
    while (a.FindNextFileW(find, index));
    EXPECT_EQ(seen, Entries(a));  // the deleted and the unlinked entry included
    EXPECT_EQ(seen.back(), loose);

    // The end is sticky.
    EXPECT_EQ(a.FindNextFileW(find, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindClose(find), 1);
    EXPECT_EQ(GetLastError(), 0u);
}

// A zero-filled filter differs from no filter: deleted and unlinked entries are skipped.
// PXFA_FIND_DELETED brings the deleted one back in block order, after keep.txt, while the unlinked
// entry stays out.
TEST(FlatSearch, AllZeroFilterSkipsDeletedAndUnlinkedEntries) {
    CPXFileArray a;
    Describe(a, u"C:\\keep.txt");
    ASSERT_EQ(a.DeleteItem(Describe(a, u"C:\\gone.txt"), 2), 1);
    I::CreateEntry(a, 2, PXFA_NOT_LINKED, 0, nullptr);

    PX_FINDFILTER f{};
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\", "C:\\keep.txt"}));
    f.dwFlags = PXFA_FIND_DELETED;
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\", "C:\\keep.txt", "C:\\gone.txt"}));
}

// A start directory limits the walk to its direct children, in the order they were added.
// PXFA_FIND_SUBTREE walks depth first, each folder before its contents, so alice's notes.txt and
// Docs come before bob.
TEST(TreeSearch, DirectChildrenOrTheWholeSubtreeParentsFirst) {
    CPXFileArray a;
    BuildUsers(a);
    PX_FINDFILTER f{};
    f.lpszStartDirectory = u"C:\\Users";
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\Users\\alice", "C:\\Users\\bob", "C:\\Users\\readme",
                                     "C:\\Users\\Empty"}));
    f.dwFlags = PXFA_FIND_SUBTREE;
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\Users\\alice", "C:\\Users\\alice\\notes.txt",
                                     "C:\\Users\\alice\\Docs", "C:\\Users\\alice\\Docs\\plan.doc",
                                     "C:\\Users\\bob", "C:\\Users\\readme", "C:\\Users\\Empty"}));
}

// Folders fail the "doc" extension test and are not returned, yet the subtree walk still enters
// them. The start text, in lower case and with a trailing backslash, resolves to C:\Users.
TEST(TreeSearch, RejectedFolderIsStillDescendedInto) {
    CPXFileArray a;
    BuildUsers(a);
    PX_FINDFILTER f{};
    f.dwFlags = PXFA_FIND_SUBTREE;
    f.lpszStartDirectory = u"c:\\users\\";  // resolved without regard to case
    f.lpszExtensionPattern = u"doc";
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\Users\\alice\\Docs\\plan.doc"}));
}

// An empty start text starts from the dummy root above the drives. Its direct children are the
// drive entries, and neither walk reaches the unlinked entry.
TEST(TreeSearch, EmptyStartTextWalksFromTheDummyRoot) {
    CPXFileArray a;
    Describe(a, u"C:\\a.txt");
    Describe(a, u"D:\\b\\c.txt");
    I::CreateEntry(a, 2, PXFA_NOT_LINKED, 0, nullptr);
    PX_FINDFILTER f{};
    f.lpszStartDirectory = u"";
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\", "D:\\"}));
    f.dwFlags = PXFA_FIND_SUBTREE;
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\", "C:\\a.txt", "D:\\", "D:\\b", "D:\\b\\c.txt"}));
}

// A start folder with no children makes FindFirstFileW fail at once, reported as an empty result,
// with the index zeroed.
TEST(TreeSearch, FolderWithoutChildrenEndsAtOnce) {
    CPXFileArray a;
    BuildUsers(a);
    PX_FINDFILTER f{};
    f.dwFlags = PXFA_FIND_SUBTREE;
    f.lpszStartDirectory = u"C:\\Users\\Empty";
    DWORD index = 5;
    EXPECT_EQ(a.FindFirstFileW(index, &f), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(index, 0u);
}

TEST(FindFirst, FailuresGiveNullAndTheirReason) {
    TempMachine m;
    m.MakeDir("OnDisk");
    // Each case expects null, its error and index 0. The pattern "nothing*" matches no entry, so
    // any case that reaches the walk ends with ERROR_NO_MORE_FILES, while the lock and a missing
    // start directory fail before the walk.
    struct Case {
        const char* what;
        bool fill, lock;
        const char16_t* start;  // null: flat
        DWORD error;
    } cases[] = {
        {"raw-load lock", true, true, nullptr, ERROR_INVALID_STATE},
        {"missing start directory", true, false, u"C:\\Missing\\Deeper", ERROR_PATH_NOT_FOUND},
        {"only the dummy root, flat", false, false, nullptr, ERROR_NO_MORE_FILES},
        {"only the dummy root, tree", false, false, u"", ERROR_NO_MORE_FILES},
        // Read from the disk as Add would; it has no entries below it.
        {"start directory made from the disk", true, false, u"C:\\OnDisk", ERROR_NO_MORE_FILES},
        {"nothing passes", true, false, u"C:", ERROR_NO_MORE_FILES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPXFileArray a;
        if (c.fill) Describe(a, u"C:\\Users\\");
        I::SetRawLoadLock(a, c.lock);
        PX_FINDFILTER f{};
        f.lpszStartDirectory = c.start;
        f.lpszNamePattern = u"nothing*";
        DWORD index = 99;
        EXPECT_EQ(a.FindFirstFileW(index, &f), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(index, 0u);
    }
    // The start directory is resolved as Add would resolve it. After a search that found nothing,
    // a lookup-only Add finds C:\OnDisk, so the entry read from the disk stayed in the index.
    CPXFileArray a;
    PX_FINDFILTER f{};
    f.lpszStartDirectory = u"C:\\OnDisk";
    DWORD index = 0;
    EXPECT_EQ(a.FindFirstFileW(index, &f), nullptr);
    EXPECT_NE(a.Add(u"C:\\OnDisk", nullptr, PXFA_ADD_LOOKUP_ONLY, 0, nullptr), 0u);
}

// Names match without regard to case, with ? for one unit and * for any run. "dvdba" and "x98cu"
// share a checksum, yet each pattern finds only its own name, and an empty pattern matches
// nothing.
TEST(Filter, NamePatterns) {
    CPXFileArray a;
    Describe(a, u"C:\\x\\ABC.TXT");
    Describe(a, u"C:\\y\\abd.txt");
    Describe(a, u"C:\\y\\readme");
    Describe(a, u"C:\\y\\dvdba");
    Describe(a, u"C:\\y\\x98cu");  // the same checksum as "dvdba"
    ASSERT_EQ(I::GetStringCRC(a, u"dvdba"), I::GetStringCRC(a, u"x98cu"));
    struct Case {
        const char16_t* pattern;
        Paths expected;
    } cases[] = {
        {u"abc.txt", {"C:\\x\\ABC.TXT"}},
        {u"*.TXT", {"C:\\x\\ABC.TXT", "C:\\y\\abd.txt"}},
        {u"a?c.*", {"C:\\x\\ABC.TXT"}},
        {u"README", {"C:\\y\\readme"}},
        {u"dvdba", {"C:\\y\\dvdba"}},
        {u"x98cu", {"C:\\y\\x98cu"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pattern));
        PX_FINDFILTER f{};
        f.lpszNamePattern = c.pattern;
        EXPECT_EQ(Collect(a, &f), c.expected);
    }
}

// Extension patterns compare the text after the last dot, without case, so "d.txt.bak" has the
// extension "bak". "readme" has an empty extension, which "*" matches and "?*" does not. The
// checksum pairs show that an equal checksum alone never makes a match.
TEST(Filter, ExtensionPatterns) {
    CPXFileArray a;
    for (const char16_t* name : {u"a.txt", u"B.TXT", u"c.tat", u"d.txt.bak", u"readme", u"f.dvdba",
                                 u"g.x98cu", u"h.t\u0178t"}) {
        Describe(a, std::u16string(u"C:\\e\\") + name);
    }
    // "dvdba" and "x98cu" differ but share their checksum; so do "txt" and
    // "t\u0178t", whose units have the same low bytes.
    ASSERT_EQ(I::GetStringCRC(a, u"dvdba"), I::GetStringCRC(a, u"x98cu"));
    ASSERT_EQ(I::GetStringCRC(a, u"txt"), I::GetStringCRC(a, u"t\u0178t"));
    struct Case {
        const char16_t* pattern;
        Paths expected;
    } cases[] = {
        {u"txt", {"a.txt", "B.TXT"}},
        {u"TXT", {"a.txt", "B.TXT"}},
        {u"dvdba", {"f.dvdba"}},
        {u"x98cu", {"g.x98cu"}},
        {u"t\u0178t", {"h.t<0178>t"}},
        {u"bak", {"d.txt.bak"}},
        {u"t?t", {"a.txt", "B.TXT", "c.tat", "h.t<0178>t"}},
        {u"*",
         {"a.txt", "B.TXT", "c.tat", "d.txt.bak", "readme", "f.dvdba", "g.x98cu", "h.t<0178>t"}},
        {u"?*", {"a.txt", "B.TXT", "c.tat", "d.txt.bak", "f.dvdba", "g.x98cu", "h.t<0178>t"}},
        {u"doc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pattern));
        PX_FINDFILTER f{};
        f.lpszStartDirectory = u"C:\\e";
        f.lpszExtensionPattern = c.pattern;
        Paths expected;
        for (const std::string& name : c.expected) expected.push_back("C:\\e\\" + name);
        EXPECT_EQ(Collect(a, &f), expected);
    }
}

// Without the flag all 14 entries are returned, the folders made on the way included. The flag
// leaves out $MFT, C:\$Extend and the $-names below it, but keeps quota.dat, $Recycle.Bin, the
// $Extend below Windows, and D:\$mft, whose case differs.
TEST(Filter, NtfsMetadataFilesAreLeftOut) {
    CPXFileArray a;
    Describe(a, u"C:\\$MFT");
    Describe(a, u"C:\\$Extend\\$Quota");
    Describe(a, u"C:\\$Extend\\quota.dat");
    Describe(a, u"C:\\$Extend\\$RmMetadata\\$Txf\\");
    Describe(a, u"C:\\$Recycle.Bin\\$R1.txt");
    Describe(a, u"C:\\Windows\\$Extend\\$Quota");
    Describe(a, u"D:\\$mft");  // the names are compared with their case
    PX_FINDFILTER f{};
    EXPECT_EQ(Collect(a, &f).size(), 14u);
    f.dwFlags = PXFA_FIND_NO_NTFS_METADATA;
    EXPECT_EQ(Collect(a, &f),
              (Paths{"C:\\", "C:\\$Extend\\quota.dat", "C:\\$Recycle.Bin",
                     "C:\\$Recycle.Bin\\$R1.txt", "C:\\Windows", "C:\\Windows\\$Extend",
                     "C:\\Windows\\$Extend\\$Quota", "D:\\", "D:\\$mft"}));
}

// The flag drops a System Volume Information folder directly below a drive, with all its contents,
// and matches that name without case, as on D:. The same name deeper down, or as a file at a
// drive's top, is kept.
TEST(Filter, TopLevelSystemVolumeInformationIsLeftOut) {
    CPXFileArray a;
    Describe(a, u"C:\\System Volume Information\\tracking.log");
    Describe(a, u"C:\\System Volume Information\\Sub\\x");
    Describe(a, u"C:\\Data\\System Volume Information\\y");
    Describe(a, u"D:\\SYSTEM VOLUME INFORMATION\\z");
    Describe(a, u"E:\\System Volume Information");  // a file, not a folder
    PX_FINDFILTER f{};
    f.dwFlags = PXFA_FIND_NO_SYSTEM_VOLUME_INFO;
    EXPECT_EQ(Collect(a, &f), (Paths{"C:\\", "C:\\Data", "C:\\Data\\System Volume Information",
                                     "C:\\Data\\System Volume Information\\y", "D:\\", "E:\\",
                                     "E:\\System Volume Information"}));
}

TEST(Filter, AttributesFlagsTimesAndSizes) {
    CPXFileArray a;
    Describe(a, u"C:\\t\\h", {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, 10, 100, 200, 300});
    Describe(a, u"C:\\t\\r", {FILE_ATTRIBUTE_READONLY, 20, 110, 210, 310, 1});
    Describe(a, u"C:\\t\\s", {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 30, 120, 220, 320});
    // The high part of a bound counts: 0x100000005 is above 0x10 and 5.
    Describe(a, u"C:\\t\\u", {FILE_ATTRIBUTE_ARCHIVE, 0x100000000ULL, 0x100000005ULL, 0, 0});

    // 0x04 is FILE_ATTRIBUTE_SYSTEM. An attributes-set test needs all its bits, so hidden gives h
    // and s, and hidden with system gives only s; a not-set test needs none of its bits.
    DWORD hidden = FILE_ATTRIBUTE_HIDDEN, hiddenSystem = FILE_ATTRIBUTE_HIDDEN | 0x04;
    DWORD inUse = PXFA_FLAG_IN_USE;
    FILETIME t110 = Time(110), t210 = Time(210), t310 = Time(310), t1 = {0x10, 0}, tHigh = {5, 1};
    ULONGLONG s20 = 20, sHigh = 0x100000000ULL;
    struct Case {
        const char* what;
        void (*set)(PX_FINDFILTER&, void**);
        Paths expected;
    };
    // The lambdas capture nothing, so they convert to plain function pointers; the bound values
    // reach them through this array, at the indexes the cases use.
    void* v[] = {&hidden, &hiddenSystem, &inUse, &t110, &t210, &t310, &t1, &tHigh, &s20, &sHigh};
    // Bounds are inclusive: creation from 110 and creation to 110 both keep r, so a one-value
    // range gives r alone. {0x10, 0} is 16 and passes all four, including u's 0x100000005; {5, 1}
    // equals 0x100000005 and passes only u. Sizes work the same way, and sHigh gives u alone.
    const Case cases[] = {
        {"attributes set",
         [](PX_FINDFILTER& f, void** v) { f.pdwAttributesSet = (DWORD*)v[0]; },
         {"h", "s"}},
        {"several attributes set",
         [](PX_FINDFILTER& f, void** v) { f.pdwAttributesSet = (DWORD*)v[1]; },
         {"s"}},
        {"attributes not set",
         [](PX_FINDFILTER& f, void** v) { f.pdwAttributesNotSet = (DWORD*)v[0]; },
         {"r", "u"}},
        {"entry flags", [](PX_FINDFILTER& f, void** v) { f.pdwEntryFlags = (DWORD*)v[2]; }, {"r"}},
        {"earliest creation",
         [](PX_FINDFILTER& f, void** v) { f.pftCreationFrom = (FILETIME*)v[3]; },
         {"r", "s", "u"}},
        {"latest creation",
         [](PX_FINDFILTER& f, void** v) { f.pftCreationTo = (FILETIME*)v[3]; },
         {"h", "r"}},
        {"creation range of one value",
         [](PX_FINDFILTER& f, void** v) { f.pftCreationFrom = f.pftCreationTo = (FILETIME*)v[3]; },
         {"r"}},
        {"last access range of one value",
         [](PX_FINDFILTER& f, void** v) {
             f.pftLastAccessFrom = f.pftLastAccessTo = (FILETIME*)v[4];
         },
         {"r"}},
        {"last write range of one value",
         [](PX_FINDFILTER& f, void** v) {
             f.pftLastWriteFrom = f.pftLastWriteTo = (FILETIME*)v[5];
         },
         {"r"}},
        {"high part of a time",
         [](PX_FINDFILTER& f, void** v) { f.pftCreationFrom = (FILETIME*)v[7]; },
         {"u"}},
        {"low part only",
         [](PX_FINDFILTER& f, void** v) { f.pftCreationFrom = (FILETIME*)v[6]; },
         {"h", "r", "s", "u"}},
        {"smallest size",
         [](PX_FINDFILTER& f, void** v) { f.pqwSizeFrom = (ULONGLONG*)v[8]; },
         {"r", "s", "u"}},
        {"largest size",
         [](PX_FINDFILTER& f, void** v) { f.pqwSizeTo = (ULONGLONG*)v[8]; },
         {"h", "r"}},
        {"size range of one value",
         [](PX_FINDFILTER& f, void** v) { f.pqwSizeFrom = f.pqwSizeTo = (ULONGLONG*)v[8]; },
         {"r"}},
        {"64-bit size",
         [](PX_FINDFILTER& f, void** v) { f.pqwSizeFrom = (ULONGLONG*)v[9]; },
         {"u"}},
    };
    // Only the direct children of C:\t are searched, so the folders on the way never appear in the
    // results.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PX_FINDFILTER f{};
        f.lpszStartDirectory = u"C:\\t";
        c.set(f, v);
        Paths expected;
        for (const std::string& name : c.expected) expected.push_back("C:\\t\\" + name);
        EXPECT_EQ(Collect(a, &f), expected);
    }
}

// The filter is copied, texts and values: the caller may change and free it
// as soon as the search has started.
TEST(FilterCopy, CallerMayChangeAndFreeItsFilter) {
    CPXFileArray a;
    Describe(a, u"C:\\d\\one.txt", {FILE_ATTRIBUTE_ARCHIVE, 5});
    Describe(a, u"C:\\d\\two.txt", {FILE_ATTRIBUTE_ARCHIVE, 50});
    Describe(a, u"C:\\d\\photo.txt", {FILE_ATTRIBUTE_ARCHIVE, 7});
    Describe(a, u"C:\\d\\four.doc", {FILE_ATTRIBUTE_ARCHIVE, 1});

    auto filter = std::make_unique<PX_FINDFILTER>();
    auto start = std::make_unique<char16_t[]>(8);
    auto name = std::make_unique<char16_t[]>(8);
    auto extension = std::make_unique<char16_t[]>(8);
    auto largest = std::make_unique<ULONGLONG>(10);
    auto notSet = std::make_unique<DWORD>(FILE_ATTRIBUTE_DIRECTORY);
    // The byte counts include the terminator: "C:\d" is 5 units or 10 bytes, and "*o*" and "txt"
    // are 4 units or 8 bytes each.
    std::memcpy(start.get(), u"C:\\d", 10);
    std::memcpy(name.get(), u"*o*", 8);
    std::memcpy(extension.get(), u"txt", 8);
    filter->lpszStartDirectory = start.get();
    filter->lpszNamePattern = name.get();
    filter->lpszExtensionPattern = extension.get();
    filter->pqwSizeTo = largest.get();
    // The filter keeps names holding an o, with extension txt, size at most 10, and no directory
    // bit. That gives one.txt (5) and photo.txt (7); two.txt is too large and four.doc has the
    // wrong extension.
    filter->pdwAttributesNotSet = notSet.get();

    DWORD index = 0;
    HANDLE find = a.FindFirstFileW(index, filter.get());
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(a.GetPathName(index), u"C:\\d\\one.txt");

    // Changed, then freed: a search that kept the pointers would now match
    // "four.doc" or read freed memory.
    std::memcpy(name.get(), u"*", 4);
    std::memcpy(extension.get(), u"doc", 8);
    *largest = 100;
    filter->lpszNamePattern = u"nothing";
    filter.reset();
    start.reset();
    name.reset();
    extension.reset();
    largest.reset();
    notSet.reset();

    ASSERT_EQ(a.FindNextFileW(find, index), 1);
    EXPECT_EQ(a.GetPathName(index), u"C:\\d\\photo.txt");
    EXPECT_EQ(a.FindNextFileW(find, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindClose(find), 1);
}

// Handles are keys of the array's registry: a value that is not an open
// search of this array is refused with 6 and nothing is read through it.
TEST(SearchHandles, UnknownClosedAndForeignHandlesGive6) {
    CPXFileArray a, b;
    Describe(a, u"C:\\a1");
    Describe(a, u"C:\\a2");
    Describe(b, u"D:\\b1");
    Describe(b, u"D:\\b2");
    DWORD index = 0;
    HANDLE ha = a.FindFirstFileW(index, nullptr);
    HANDLE hb = b.FindFirstFileW(index, nullptr);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    EXPECT_NE(ha, hb);

    // Memory laid out as a handle with its size marker is still not one.
    DWORD fake[6] = {24, 1, 0, 0, 0, 0};
    const DWORD fakeBefore[6] = {24, 1, 0, 0, 0, 0};
    HANDLE closed = a.FindFirstFileW(index, nullptr);
    ASSERT_EQ(a.FindClose(closed), 1);

    // The four values are an arbitrary number, the fake block, a closed handle, and an open handle
    // of array b. Each must fail both calls with ERROR_INVALID_HANDLE and zero the index.
    for (HANDLE h : {reinterpret_cast<HANDLE>(0x1234), static_cast<HANDLE>(fake), closed, hb}) {
        DWORD got = 55;
        EXPECT_EQ(a.FindNextFileW(h, got), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(a.FindClose(h), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Equal bytes show that nothing was written through the fake block.
    EXPECT_EQ(std::memcmp(fake, fakeBefore, sizeof fake), 0);

    // Neither open search was disturbed.
    ASSERT_EQ(b.FindNextFileW(hb, index), 1);
    // Each first step gave the drive entry, so the next ones are D:\b1 and C:\a1.
    EXPECT_EQ(b.GetPathName(index), u"D:\\b1");
    ASSERT_EQ(a.FindNextFileW(ha, index), 1);
    EXPECT_EQ(a.GetPathName(index), u"C:\\a1");
    EXPECT_EQ(a.FindClose(ha), 1);
    EXPECT_EQ(b.FindClose(hb), 1);
}

TEST(SearchHandles, DoubleCloseFreesNothingTwice) {
    CPXFileArray a;
    Describe(a, u"C:\\x");
    DWORD index = 0;
    HANDLE find = a.FindFirstFileW(index, nullptr);
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(a.FindClose(find), 1);
    EXPECT_EQ(a.FindClose(find), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A later search gets a value of its own: the closed one stays dead.
    HANDLE again = a.FindFirstFileW(index, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, find);
    EXPECT_EQ(a.FindClose(find), 0);
    EXPECT_EQ(a.FindClose(again), 1);
}

// FindNextFileW treats null and INVALID_HANDLE_VALUE as an ended search and reports
// ERROR_NO_MORE_FILES, while FindClose refuses both with ERROR_INVALID_HANDLE.
TEST(SearchHandles, NullAndInvalidValues) {
    CPXFileArray a;
    DWORD index = 3;
    EXPECT_EQ(a.FindNextFileW(nullptr, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindNextFileW(INVALID_HANDLE_VALUE, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindClose(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(a.FindClose(INVALID_HANDLE_VALUE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each handle has its own filter and position. The doc-only search ends after two.doc while the
// unfiltered one goes on, even after the other has been closed.
TEST(SearchHandles, SearchesOfOneArrayAreIndependent) {
    CPXFileArray a;
    Describe(a, u"C:\\one.txt");
    Describe(a, u"C:\\two.doc");
    PX_FINDFILTER docs{};
    docs.lpszExtensionPattern = u"doc";
    DWORD i1 = 0, i2 = 0;
    HANDLE all = a.FindFirstFileW(i1, nullptr);
    HANDLE onlyDocs = a.FindFirstFileW(i2, &docs);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(onlyDocs, nullptr);
    EXPECT_EQ(a.GetPathName(i1), u"C:\\");
    EXPECT_EQ(a.GetPathName(i2), u"C:\\two.doc");
    EXPECT_EQ(a.FindNextFileW(onlyDocs, i2), 0);
    ASSERT_EQ(a.FindNextFileW(all, i1), 1);
    EXPECT_EQ(a.GetPathName(i1), u"C:\\one.txt");
    EXPECT_EQ(a.FindClose(onlyDocs), 1);
    ASSERT_EQ(a.FindNextFileW(all, i1), 1);
    EXPECT_EQ(a.GetPathName(i1), u"C:\\two.doc");
    EXPECT_EQ(a.FindClose(all), 1);
}

TEST(SearchHandles, EntriesAddedDuringASearchAreReached) {
    CPXFileArray a;
    Describe(a, u"C:\\first");
    DWORD index = 0;
    HANDLE find = a.FindFirstFileW(index, nullptr);
    ASSERT_NE(find, nullptr);
    // The 200 suffixes are distinct: 'A' to 'Z' combined with 'a' to 'h'. Entries appended after
    // FindFirstFileW are still reached by the flat walk, so C:\, first and the 200 new files make
    // 202.
    for (int i = 0; i < 200; ++i)
        Describe(a,
                 u"C:\\more" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26));
    int count = 1;
    while (a.FindNextFileW(find, index)) ++count;
    EXPECT_EQ(count, 202);
    EXPECT_EQ(a.FindClose(find), 1);
}

// Emptying the array voids an open search's position; the search ends
// instead of walking from an offset that is no longer an entry.
TEST(SearchHandles, EmptiedArrayEndsAnOpenSearch) {
    CPXFileArray a;
    for (int i = 0; i < 100; ++i)
        Describe(a, u"C:\\Users\\f" + std::u16string(1, u'A' + i % 26) +
                        std::u16string(1, u'a' + i / 26));
    PX_FINDFILTER f{};
    f.lpszStartDirectory = u"C:\\Users";
    DWORD flatIndex = 0, treeIndex = 0;
    HANDLE flat = a.FindFirstFileW(flatIndex, nullptr);
    HANDLE tree = a.FindFirstFileW(treeIndex, &f);
    // The flat search is left 80 steps into a block of 102 entries and the tree search right after
    // its start. After RemoveAll both must end with ERROR_NO_MORE_FILES, and both can still be
    // closed.
    for (int i = 0; i < 80; ++i) ASSERT_EQ(a.FindNextFileW(flat, flatIndex), 1);
    ASSERT_EQ(a.RemoveAll(), 1);
    EXPECT_EQ(a.FindNextFileW(flat, flatIndex), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindNextFileW(tree, treeIndex), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(a.FindClose(flat), 1);
    EXPECT_EQ(a.FindClose(tree), 1);
}

namespace {

// Offsets of every entry in block order, taken from an unfiltered flat search; the result is empty
// if the search finds nothing.
std::vector<DWORD> Offsets(CPXFileArray& a) {
    std::vector<DWORD> out;
    DWORD index = 0;
    HANDLE find = a.FindFirstFileW(index, nullptr);
    if (!find) return out;
    do out.push_back(index);
    while (a.FindNextFileW(find, index));
    a.FindClose(find);
    return out;
}

// Uses the same suffix scheme as the short names but with a long prefix, so entries filled this
// way sit at other offsets than entries named like "fXx".
void FillLong(CPXFileArray& a, int count) {
    for (int i = 0; i < count; ++i)
        Describe(a, u"C:\\Users\\a-much-longer-name-of-37-units-" + std::u16string(1, u'A' + i % 26) +
                        std::u16string(1, u'a' + i / 26));
}

}  // namespace

// Every way the block's entries can move or go under an open search (emptied
// and refilled, compacted, replaced by raw data or a saved file, assigned
// from another array): the next step continues from the old position only
// where that is still the start of an entry, and otherwise ends the search,
// never walking from the middle of an entry.
TEST(SearchHandles, MovedEntriesEndOrContinueAnOpenSearchSoundly) {
    TempMachine machine;
    CPXFileArray longer;
    FillLong(longer, 100);
    DWORD rawSize = 0;
    const void* raw = longer.GetRawData(&rawSize);
    // The donor array and a copy of its raw bytes are taken once, before the cases, for the
    // raw-data and assignment changes.
    const std::vector<BYTE> longerBlock(static_cast<const BYTE*>(raw), static_cast<const BYTE*>(raw) + rawSize);

    using Change = void (*)(CPXFileArray&, CPXFileArray&, const std::vector<BYTE>&);
    const std::pair<const char*, Change> changes[] = {
        {"emptied and refilled",
         [](CPXFileArray& a, CPXFileArray&, const std::vector<BYTE>&) {
             ASSERT_EQ(a.RemoveAll(), 1);
             FillLong(a, 100);
         }},
        {"compacted",
         [](CPXFileArray& a, CPXFileArray&, const std::vector<BYTE>&) {
             const std::vector<DWORD> all = Offsets(a);
             // Every third entry from the fourth is deleted, so Compact has gaps to close and the
             // later entries move to lower offsets.
             for (std::size_t i = 3; i < all.size(); i += 3) a.DeleteItem(all[i], 2);
             ASSERT_EQ(a.Compact(0), 1);
         }},
        {"replaced by raw data",
         [](CPXFileArray& a, CPXFileArray&, const std::vector<BYTE>& block) {
             std::vector<BYTE> copy = block;
             ASSERT_EQ(a.SetRawData(copy.data(), static_cast<DWORD>(copy.size())), 1);
         }},
        {"assigned", [](CPXFileArray& a, CPXFileArray& other, const std::vector<BYTE>&) { a = other; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        CPXFileArray a;
        for (int i = 0; i < 100; ++i)
            Describe(a, u"C:\\Users\\f" + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26));
        DWORD index = 0;
        HANDLE find = a.FindFirstFileW(index, nullptr);
        ASSERT_NE(find, nullptr);
        // Sixty steps leave the search well inside the block, past the drive and Users entries.
        for (int i = 0; i < 60; ++i) ASSERT_EQ(a.FindNextFileW(find, index), 1);
        const DWORD position = index;
        change(a, longer, longerBlock);
        const std::vector<DWORD> now = Offsets(a);
        const auto it = std::find(now.begin(), now.end(), position);
        // The outcome depends only on the offsets the array holds now. If the old position is not
        // among them, the search ends with ERROR_NO_MORE_FILES; if it is the last one, the search
        // ends with no more entries; otherwise it continues with the next offset in block order.
        const int more = a.FindNextFileW(find, index);
        if (it == now.end()) {
            EXPECT_EQ(more, 0);
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        } else if (it + 1 == now.end()) {
            EXPECT_EQ(more, 0);
        } else {
            EXPECT_EQ(more, 1);
            EXPECT_EQ(index, *(it + 1));
        }
        // Closing succeeds whatever happened to the block under the search.
        EXPECT_EQ(a.FindClose(find), 1);
    }
}
