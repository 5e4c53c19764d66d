// The FAT reader on volumes made by mkfs.fat and mtools, checked against
// fls (sleuthkit) on the same image, and its walk through the file system
// when the two views disagree.

#include <gtest/gtest.h>

#include "fat_support.h"

namespace halvard::testing {
namespace {

std::u16string Fold(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return s;
}

// Short names stored with lower-case bits (readme.txt, notes.TXT) are named
// by their bytes, in capitals, where fls applies the bits: each component
// of our path is fls's, or fls's in capitals when it is a short name.
bool SameName(const std::u16string& ours, const std::u16string& peer) {
    std::size_t a = 0, b = 0;
    while (a <= ours.size() && b <= peer.size()) {
        const std::size_t ea = std::min(ours.find(u'\\', a), ours.size());
        const std::size_t eb = std::min(peer.find(u'\\', b), peer.size());
        const std::u16string x = ours.substr(a, ea - a), y = peer.substr(b, eb - b);
        if (x != y && !(y.size() <= 12 && x == Fold(y))) return false;
        a = ea + 1;
        b = eb + 1;
    }
    return a > ours.size() && b > peer.size();
}

class FatPeer : public ::testing::TestWithParam<int> {};

TEST_P(FatPeer, EveryItemMatchesFls) {
    const FatFixture f = SharedFatImage(GetParam());
    auto machine = FatMachine(f.image, f.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1) << GetLastError();
    EXPECT_EQ(a.GetFatSystem(), GetParam());
    EXPECT_EQ(a.LoadFATVolume(u"F:\\"), 1);
    a.CloseDrive();
    ExpectBlockInvariants(a);

    const auto peer = FlsListing(f.image);
    auto ours = IndexListing(a);
    ASSERT_TRUE(ours.count(u"F:\\"));
    EXPECT_EQ(ours[u"F:\\"].attributes, FILE_ATTRIBUTE_DIRECTORY);
    ours.erase(u"F:\\");
    std::size_t compared = 0;
    for (const auto& [path, item] : peer) {
        if (path.size() == 3 + 247) {
            // fls cuts names at 247 characters: ours is the whole name.
            EXPECT_EQ(ours.erase(path + u"nnnn.txt"), 1u);
            continue;
        }
        auto it = ours.begin();
        while (it != ours.end() && Fold(it->first) != Fold(path)) ++it;
        ASSERT_NE(it, ours.end()) << "missing " << Narrow(path);
        EXPECT_TRUE(SameName(it->first, path)) << Narrow(it->first) << " for " << Narrow(path);
        const Indexed& e = it->second;
        EXPECT_EQ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, item.directory) << Narrow(path);
        if (!item.directory) {
            EXPECT_EQ(e.size, item.size) << Narrow(path);
        }
        EXPECT_EQ(HostSeconds(e.written), item.mtime) << Narrow(path);
        EXPECT_EQ(e.written2, e.written) << Narrow(path);
        EXPECT_EQ(HostSeconds(e.accessed), item.atime) << Narrow(path);
        EXPECT_EQ(HostSeconds(e.created), item.crtime) << Narrow(path);
        ours.erase(it);
        ++compared;
    }
    EXPECT_GT(compared, 150u);
    for (const auto& [path, item] : ours) ADD_FAILURE() << "not listed by fls: " << Narrow(path);
}

TEST_P(FatPeer, NamesAttributesAndTimesOfTheTestVolume) {
    const FatFixture f = SharedFatImage(GetParam());
    auto machine = FatMachine(f.image, f.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'f'), 1);  // a lower-case letter opens the same volume
    ASSERT_EQ(a.LoadFATVolume(u"F"), 1);
    auto ours = IndexListing(a);
    const std::u16string name255 = u"F:\\" + std::u16string(251, u'n') + u".txt";
    EXPECT_TRUE(ours.count(name255));
    EXPECT_TRUE(ours.count(u"F:\\Ünïcødé-名前.txt"));
    EXPECT_TRUE(ours.count(u"F:\\AUTOEXEC.BAT"));
    EXPECT_TRUE(ours.count(u"F:\\MAKEFILE"));
    EXPECT_TRUE(ours.count(u"F:\\README.TXT"));  // stored as readme.txt by its case bits
    EXPECT_TRUE(ours.count(u"F:\\NOTES.TXT"));
    EXPECT_TRUE(ours.count(u"F:\\Big\\entry number 69.txt"));
    EXPECT_TRUE(ours.count(u"F:\\Frag\\fragmented file 39.txt"));
    EXPECT_FALSE(ours.count(u"F:\\deleted.txt"));
    EXPECT_FALSE(ours.count(u"F:\\Removed"));
    EXPECT_FALSE(ours.count(u"F:\\HALVARD"));  // the volume label
    EXPECT_EQ(ours[u"F:\\HIDDEN.TXT"].attributes & 0x02u, 0x02u);
    EXPECT_EQ(ours[u"F:\\SYSTEM.SYS"].attributes & 0x04u, 0x04u);
    EXPECT_EQ(ours[u"F:\\Secret"].attributes, 0x12u);
    EXPECT_TRUE(ours.count(u"F:\\Secret\\INSIDE.TXT"));
    // 1999-12-31 23:59:58, the access date at midnight UTC.
    const Indexed& summary = ours[u"F:\\Docs\\Reports\\2011\\SUMMARY.TXT"];
    EXPECT_EQ(HostSeconds(summary.written), 946684798);
    EXPECT_EQ(HostSeconds(summary.accessed), 946598400);
    EXPECT_EQ(summary.size, 7u);
}

TEST_P(FatPeer, NamesThatBeginWithADotAreEnteredAndTheDotSlotsAreNot) {
    const FatFixture f = SharedFatImage(GetParam());
    auto machine = FatMachine(f.image, f.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    ASSERT_EQ(a.LoadFATVolume(u"F:"), 1);
    a.CloseDrive();
    const auto peer = FlsListing(f.image);
    auto ours = IndexListing(a);
    for (const char16_t* path :
         {u"F:\\.profile", u"F:\\.gitignore", u"F:\\.Trashes", u"F:\\.Trashes\\501",
          u"F:\\.Trashes\\501\\._old.txt", u"F:\\Docs\\._x"}) {
        ASSERT_TRUE(peer.count(path)) << "fls lacks " << Narrow(path);
        ASSERT_TRUE(ours.count(path)) << "missing " << Narrow(path);
        EXPECT_EQ(ours[path].attributes & FILE_ATTRIBUTE_DIRECTORY,
                  peer.at(path).directory ? FILE_ATTRIBUTE_DIRECTORY : 0u)
            << Narrow(path);
        EXPECT_EQ(ours[path].size, peer.at(path).directory ? 0u : peer.at(path).size)
            << Narrow(path);
    }
    // The "." and ".." slots of every folder give no entry.
    for (DWORD e : Entries(a)) {
        const std::u16string name = NameOf(a, e);
        EXPECT_TRUE(name != u"." && name != u"..") << Narrow(a.GetPathName(e));
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, FatPeer, ::testing::Values(12, 16, 32),
                         [](const auto& info) { return "FAT" + std::to_string(info.param); });

// A copy of the test volume's host tree that a test may change.
struct ChangedTree {
    explicit ChangedTree(int bits) : f(SharedFatImage(bits)) {
        root = fs::temp_directory_path() / ("halvard-fat-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::copy(f.root, root, fs::copy_options::recursive);
    }
    ~ChangedTree() { fs::remove_all(root); }
    FatFixture f;
    fs::path root;
};

// Every host item below `root` as F: paths.
std::set<std::u16string> HostTree(const fs::path& root) {
    std::set<std::u16string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::u16string p = u"F:\\" + fs::relative(e.path(), root).u16string();
        for (char16_t& c : p)
            if (c == u'/') c = u'\\';
        out.insert(p);
    }
    return out;
}

TEST(FatFallback, AFolderTheFileSystemDoesNotShowSwitchesToAWalkOfTheDrive) {
    ChangedTree t(16);
    // Two folders renamed after extraction, at different depths: the first
    // one met starts the walk, the second does not start it again.
    fs::rename(t.root / "Docs" / "Reports", t.root / "Docs" / "Renamed");
    fs::rename(t.root / "Secret", t.root / "Hidden away");
    auto machine = FatMachine(t.f.image, t.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 1);
    ExpectBlockInvariants(a);
    auto ours = IndexListing(a);
    ours.erase(u"F:\\");
    const auto host = HostTree(t.root);
    for (const auto& p : host) EXPECT_TRUE(ours.count(p)) << "missing " << Narrow(p);
    for (const auto& [p, e] : ours) EXPECT_TRUE(host.count(p)) << "not on the host " << Narrow(p);
    // The walk enters a name that begins with a dot, with its host size.
    ASSERT_TRUE(ours.count(u"F:\\.profile"));
    EXPECT_EQ(ours[u"F:\\.profile"].size, 3u);
    EXPECT_EQ(ours.size(), host.size());
}

TEST(FatFallback, TheWalkNamesEntriesAsListed) {
    // Host names Windows cannot hold, met by the walk: each is entered
    // whole under its folder or not listed at all; never cut at a ":", and
    // a second load finds every entry the first one made.
    ChangedTree t(16);
    fs::rename(t.root / "Secret", t.root / "Hidden away");
    for (const char* name : {"Pod::Functions.3pm", "File::Functions.3pm", "a:..", "0\\evil"}) {
        std::ofstream(t.root / "Docs" / name) << "x";
    }
    auto machine = FatMachine(t.f.image, t.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 1);
    const DWORD count = a.GetItemCount(1);
    auto ours = IndexListing(a);
    ours.erase(u"F:\\");
    // Items read raw before the walk began keep their volume's case.
    const auto folded = [](std::u16string p) {
        for (char16_t& c : p)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return p;
    };
    std::set<std::u16string> host;
    for (const auto& p : HostTree(t.root)) host.insert(folded(p));
    for (const auto& [p, e] : ours) {
        EXPECT_TRUE(host.count(folded(p))) << "not on the host " << Narrow(p);
    }
    EXPECT_TRUE(ours.count(u"F:\\Hidden away\\inside.txt"));
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 1);
    EXPECT_EQ(a.GetItemCount(1), count);
    ExpectBlockInvariants(a);
}

TEST(FatFallback, AFileTheFileSystemDoesNotShowIsLeftOut) {
    ChangedTree t(32);
    fs::remove(t.root / "AUTOEXEC.BAT");
    fs::remove(t.root / ".profile");
    auto machine = FatMachine(t.f.image, t.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 1);
    auto ours = IndexListing(a);
    EXPECT_FALSE(ours.count(u"F:\\AUTOEXEC.BAT"));
    EXPECT_TRUE(ours.count(u"F:\\MAKEFILE"));
    EXPECT_TRUE(ours.count(u"F:\\README.TXT"));  // stored as readme.txt by its case bits
    EXPECT_TRUE(ours.count(u"F:\\NOTES.TXT"));
    // No walk ran: the walk would have entered the hidden host-only name.
    EXPECT_FALSE(ours.count(u"F:\\.profile"));
}

}  // namespace
}  // namespace halvard::testing
