// The directory walk over a real host tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "temp_machine.h"

using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using halvard::testing::TempMachine;
using I = PXFileArrayInspector;
namespace fs = std::filesystem;

namespace {

std::set<std::u16string> AllPaths(CPXFileArray& a) {
    std::set<std::u16string> out;
    for (DWORD e : Entries(a)) out.insert(a.GetPathName(e));
    return out;
}

// Records every callback call; answers 1223 for the paths in `skip`.
struct Recorder {
    std::set<std::u16string> skip;
    std::vector<std::u16string> phase1;
    std::vector<std::pair<std::u16string, DWORD>> phase2;

    static std::int64_t Callback(DWORD phase, std::uint64_t context, std::uint64_t value,
                                 std::int64_t value2) {
        auto* self = reinterpret_cast<Recorder*>(context);
        const std::u16string path(reinterpret_cast<const char16_t*>(value));
        if (phase == 1) {
            self->phase1.push_back(path);
            return self->skip.count(path) ? ERROR_CANCELLED : 0;
        }
        if (phase == 2) self->phase2.emplace_back(path, static_cast<DWORD>(value2));
        return 0;
    }
    std::uint64_t Context() { return reinterpret_cast<std::uint64_t>(this); }
};

void MakeTree(const TempMachine& m) {
    m.WriteFile("data/top.txt", "12345");
    m.WriteFile("data/sub/inner.bin", "x");
    m.WriteFile("data/sub/deeper/leaf.doc", "leaf");
    m.MakeDir("data/empty");
}

const std::set<std::u16string> kTree = {
    u"C:\\",
    u"C:\\data",
    u"C:\\data\\top.txt",
    u"C:\\data\\sub",
    u"C:\\data\\sub\\inner.bin",
    u"C:\\data\\sub\\deeper",
    u"C:\\data\\sub\\deeper\\leaf.doc",
    u"C:\\data\\empty",
};

}  // namespace

TEST(Walk, IndexesEveryFileAndFolderWithFullPaths) {
    TempMachine m;
    MakeTree(m);
    CPXFileArray a;
    Recorder rec;
    EXPECT_EQ(a.AddDirectory(u"C:\\data", 0, 4, &Recorder::Callback, rec.Context()), 1);
    EXPECT_EQ(AllPaths(a), kTree);
    ExpectBlockInvariants(a);

    // Every item is announced, and every added one reported with its entry.
    EXPECT_EQ(rec.phase1.size(), 6u);
    EXPECT_EQ(rec.phase2.size(), 4u);  // the files and the empty folder
    for (const auto& [path, offset] : rec.phase2) EXPECT_EQ(a.GetPathName(offset), path);

    // Files carry the user data length asked for (zeros); an empty folder is
    // added without user data.
    for (const auto& [path, offset] : rec.phase2) {
        const BYTE expected = path == u"C:\\data\\empty" ? 0 : 4;
        EXPECT_EQ(PXFA_GET(a, offset, BYTE, bUserDataLength), expected);
    }
    for (const auto& [path, offset] : rec.phase2)
        if (path == u"C:\\data\\top.txt") { EXPECT_EQ(PXFA_GET(a, offset, ULONGLONG, qwSize), 5u); }

    // A second walk finds everything present and adds nothing.
    const DWORD count = I::ItemCount(a);
    EXPECT_EQ(a.AddDirectory(u"c:\\DATA\\", 0, 4, nullptr, 0), 1);
    EXPECT_EQ(I::ItemCount(a), count);
}

TEST(Walk, CallbackSkipsAFileOrAFolderWithItsSubtree) {
    struct Case {
        const char* name;
        std::set<std::u16string> skip;
        std::set<std::u16string> gone;
    } cases[] = {
        {"file", {u"C:\\data\\top.txt"}, {u"C:\\data\\top.txt"}},
        {"folder", {u"C:\\data\\sub"},
         {u"C:\\data\\sub", u"C:\\data\\sub\\inner.bin", u"C:\\data\\sub\\deeper",
          u"C:\\data\\sub\\deeper\\leaf.doc"}},
        {"empty folder", {u"C:\\data\\empty"}, {u"C:\\data\\empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine m;
        MakeTree(m);
        CPXFileArray a;
        Recorder rec;
        rec.skip = c.skip;
        a.AddDirectory(u"C:\\data", 0, 0, &Recorder::Callback, rec.Context());
        std::set<std::u16string> expected = kTree;
        for (const auto& g : c.gone) expected.erase(g);
        EXPECT_EQ(AllPaths(a), expected);
        for (const auto& [path, offset] : rec.phase2) EXPECT_FALSE(c.gone.count(path));
        // A skipped folder's content is never even announced.
        for (const auto& p : rec.phase1)
            for (const auto& s : c.skip) EXPECT_NE(p.rfind(s + u"\\", 0), 0u);
    }
}

TEST(Walk, SkippingEverythingLeavesTheArrayUnchanged) {
    TempMachine m;
    MakeTree(m);
    CPXFileArray a;
    struct All {
        static std::int64_t Cb(DWORD phase, std::uint64_t ctx, std::uint64_t, std::int64_t) {
            if (phase == 2) ++*reinterpret_cast<int*>(ctx);
            return ERROR_CANCELLED;
        }
    };
    int phase2 = 0;
    EXPECT_EQ(a.AddDirectory(u"C:\\data", 0, 0, &All::Cb, reinterpret_cast<std::uint64_t>(&phase2)), 1);
    EXPECT_EQ(I::ItemCount(a), 0u);
    EXPECT_EQ(phase2, 0);
}

TEST(Walk, MissingFolderAddsNothingAndSucceeds) {
    TempMachine m;
    CPXFileArray a;
    EXPECT_EQ(a.AddDirectory(u"C:\\does\\not\\exist", 0, 0, nullptr, 0), 1);
    EXPECT_EQ(a.AddDirectory(u"Q:\\nowhere", 0, 0, nullptr, 0), 1);
    EXPECT_EQ(I::ItemCount(a), 0u);
}

TEST(Walk, NamesDifferingOnlyInCaseStayTwoEntries) {
    TempMachine m;
    m.WriteFile("w/Readme.txt", "upper");
    m.WriteFile("w/readme.txt", "lower!");
    m.WriteFile("w/Dir/one", "1");
    m.WriteFile("w/dir/two", "22");
    CPXFileArray a;
    a.AddDirectory(u"C:\\w", 0, 0, nullptr, 0);
    EXPECT_EQ(AllPaths(a), (std::set<std::u16string>{
                               u"C:\\", u"C:\\w", u"C:\\w\\Readme.txt", u"C:\\w\\readme.txt",
                               u"C:\\w\\Dir", u"C:\\w\\Dir\\one", u"C:\\w\\dir", u"C:\\w\\dir\\two"}));
    for (DWORD e : Entries(a)) {
        const std::u16string p = a.GetPathName(e);
        if (p == u"C:\\w\\Readme.txt") { EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwSize), 5u); }
        if (p == u"C:\\w\\readme.txt") { EXPECT_EQ(PXFA_GET(a, e, ULONGLONG, qwSize), 6u); }
    }
    ExpectBlockInvariants(a);
}

TEST(Walk, SymbolicLinksAreIndexedButNeverEntered) {
    TempMachine m;
    m.WriteFile("w/real/file.txt", "r");
    const fs::path outside = m.Folder() / "outside";
    fs::create_directories(outside / "secret");
    std::ofstream(outside / "secret" / "key.pem") << "k";
    fs::create_directory_symlink(outside, m.DriveC() / "w" / "escape");
    fs::create_directory_symlink("real", m.DriveC() / "w" / "inner");
    fs::create_directory_symlink("..", m.DriveC() / "w" / "real" / "loop");
    CPXFileArray a;
    a.AddDirectory(u"C:\\w", 0, 0, nullptr, 0);
    const auto paths = AllPaths(a);
    for (const auto& p : paths) {
        EXPECT_EQ(p.find(u"secret"), std::u16string::npos);
        EXPECT_EQ(p.find(u"inner\\"), std::u16string::npos);
        EXPECT_EQ(p.find(u"loop\\"), std::u16string::npos);
    }
    EXPECT_TRUE(paths.count(u"C:\\w\\real\\file.txt"));
    // The links themselves are entries, marked as reparse points.
    for (DWORD e : Entries(a)) {
        const std::u16string p = a.GetPathName(e);
        if (p == u"C:\\w\\escape" || p == u"C:\\w\\inner" || p == u"C:\\w\\real\\loop") {
            EXPECT_TRUE(PXFA_GET(a, e, DWORD, dwAttributes) & FILE_ATTRIBUTE_REPARSE_POINT);
            EXPECT_EQ(PXFA_GET(a, e, DWORD, dwFirstChild), 0u);
        }
    }
    EXPECT_TRUE(paths.count(u"C:\\w\\escape"));
    EXPECT_TRUE(paths.count(u"C:\\w\\inner"));
}

TEST(Walk, EntriesAreNamedAsListedAndStayInTheirFolder) {
    // Host names Windows cannot hold: each is either entered whole, under
    // the name the listing gave, or not listed at all; never cut at a ":",
    // never split at a "\", and never taking the items after it elsewhere.
    TempMachine m;
    m.WriteFile("w/0dir/inside.txt", "i");
    m.WriteFile("w/0dir\\evil", "first item of w: a name holding a backslash");
    m.WriteFile("w/Pod::Functions.3pm", "p");
    m.WriteFile("w/File::Functions.3pm", "f");
    m.WriteFile("w/a:..", "dots after a colon");
    m.WriteFile("w/plain.txt", "plain");
    m.WriteFile("w/sub/inner.txt", "inner");
    const std::set<std::u16string> hostNames = {
        u"0dir", u"inside.txt", u"0dir\\evil", u"Pod::Functions.3pm", u"File::Functions.3pm",
        u"a:..", u"plain.txt", u"sub", u"inner.txt"};

    CPXFileArray a;
    a.AddDirectory(u"C:\\w", 0, 0, nullptr, 0);
    const DWORD count = a.GetItemCount(1);
    for (DWORD e : Entries(a)) {
        const std::u16string name = halvard::testing::NameOf(a, e);
        const std::u16string parent = a.GetPath(e);
        if (name == u"C:" || name == u"w") continue;
        EXPECT_TRUE(hostNames.count(name)) << fs::path(a.GetPathName(e)).string();
        if (name == u"inside.txt") {
            EXPECT_EQ(parent, u"C:\\w\\0dir");
        } else if (name == u"inner.txt") {
            EXPECT_EQ(parent, u"C:\\w\\sub");
        } else {
            EXPECT_EQ(parent, u"C:\\w") << fs::path(a.GetPathName(e)).string();
        }
    }
    const auto paths = AllPaths(a);
    for (const char16_t* p : {u"C:\\w\\plain.txt", u"C:\\w\\sub\\inner.txt", u"C:\\w\\0dir\\inside.txt"}) {
        EXPECT_TRUE(paths.count(p)) << fs::path(std::u16string(p)).string();
    }
    // The same walk again finds every entry it made.
    a.AddDirectory(u"C:\\w", 0, 0, nullptr, 0);
    EXPECT_EQ(a.GetItemCount(1), count);
    ExpectBlockInvariants(a);
}

TEST(Walk, CloneAndLookupOnlyFlagsApplyToItemsNotToTheirFolders) {
    TempMachine m;
    MakeTree(m);
    // The files and the empty folder are the walk's items; the folders
    // holding them are components of their paths.
    const std::set<std::u16string> items = {u"C:\\data\\top.txt", u"C:\\data\\sub\\inner.bin",
                                            u"C:\\data\\sub\\deeper\\leaf.doc", u"C:\\data\\empty"};

    // Lookup only on an empty array: no component is there, nothing is made.
    CPXFileArray a;
    Recorder none;
    EXPECT_EQ(a.AddDirectory(u"C:\\data", PXFA_ADD_LOOKUP_ONLY, 0, &Recorder::Callback, none.Context()), 1);
    EXPECT_EQ(I::ItemCount(a), 0u);
    EXPECT_TRUE(none.phase2.empty());

    // After a plain walk, lookup only finds every item and makes nothing,
    // not even for a file that appeared since.
    a.AddDirectory(u"C:\\data", 0, 0, nullptr, 0);
    const DWORD count = I::ItemCount(a);
    m.WriteFile("data/sub/new.txt", "n");
    Recorder found;
    a.AddDirectory(u"C:\\data", PXFA_ADD_LOOKUP_ONLY, 0, &Recorder::Callback, found.Context());
    EXPECT_EQ(I::ItemCount(a), count);
    std::set<std::u16string> reported;
    for (const auto& [path, offset] : found.phase2) {
        EXPECT_EQ(a.GetPathName(offset), path);
        reported.insert(path);
    }
    EXPECT_EQ(reported, items);

    // Clone: each item gets a second entry beside the first, in the same
    // folder entry; the folders on the way are found, never cloned.
    Recorder cloned;
    a.AddDirectory(u"C:\\data", PXFA_ADD_CLONE, 0, &Recorder::Callback, cloned.Context());
    EXPECT_EQ(I::ItemCount(a), count + items.size() + 1);  // new.txt is made once
    std::map<std::u16string, std::vector<DWORD>> byPath;
    for (DWORD e : Entries(a)) byPath[a.GetPathName(e)].push_back(e);
    for (const auto& [path, entries] : byPath) {
        SCOPED_TRACE(fs::path(path).string());
        if (!items.count(path)) {
            EXPECT_EQ(entries.size(), 1u);
            continue;
        }
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(a.HasClones(entries[0]));
        EXPECT_TRUE(a.IsClone(entries[1]));
        EXPECT_EQ(a.GetPath(entries[0]), a.GetPath(entries[1]));
    }
    for (const auto& [path, offset] : cloned.phase2) EXPECT_EQ(a.GetPathName(offset), path);
    ExpectBlockInvariants(a);
}
