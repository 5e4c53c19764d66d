// The FAT reader on hand-made volumes: damaged chains and directories,
// cut and mismatched long-name runs, names that are not names, paths too
// long, invalid dates, reads that fail part way.

#include <gtest/gtest.h>

#include "fat_support.h"

namespace halvard::testing {
namespace {

using Slot = FatBuilder::Slot;

// A hand-made volume as drive F:, with the host tree the test makes.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("halvard-hostile-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "root");
    }
    void TearDown() override {
        machine_.reset();
        fs::remove_all(dir_);
    }
    void Host(const std::string& relative, bool folder = false) {
        const fs::path p = dir_ / "root" / fs::u8path(relative);
        fs::create_directories(folder ? p : p.parent_path());
        if (!folder) std::ofstream(p) << "x";
    }
    // Opens the volume and loads it; the load's result.
    int Load(FatBuilder& b, const std::string& keys = "", std::size_t cut = 0) {
        std::vector<BYTE> bytes = b.Bytes();
        if (cut) bytes.resize(cut);
        std::ofstream(dir_ / "f.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        machine_.reset();  // before the next one is made: it unsets the variable
        machine_ = FatMachine(dir_ / "f.img", dir_ / "root", keys);
        if (a_.OpenDrive(u'F') != 1) return -1;
        const int result = a_.LoadFATVolume(u"F:");
        ExpectBlockInvariants(a_);
        return result;
    }
    std::set<std::u16string> Paths() {
        std::set<std::u16string> out;
        for (const auto& [p, e] : IndexListing(a_)) out.insert(p);
        return out;
    }
    static Slot Dir(const std::string& name11, DWORD cluster) { return FatBuilder::Short(name11, 0x10, cluster); }
    static Slot File(const std::string& name11, DWORD size = 1) { return FatBuilder::Short(name11, 0x20, 0, size); }
    static Slot Deleted(Slot s) { s[0] = 0xE5; return s; }
    static std::string Name11(const std::string& base, int i) {
        std::string s = base + std::to_string(i);
        s.resize(8, ' ');
        return s + "TXT";
    }

    fs::path dir_;
    std::unique_ptr<TempMachine> machine_;
    CPXFileArray a_;
};

TEST_F(Hostile, AChainThatLoopsEndsTheDirectory) {
    FatBuilder b(16, 64);
    b.WriteDir({0}, {Dir("LOOP       ", 3)});
    std::vector<Slot> slots = {Dir(".          ", 3), Dir("..         ", 0)};
    for (int i = 0; i < 15; ++i) slots.push_back(File(Name11("F", i)));
    b.WriteDir({3, 4}, slots);
    b.SetFat(3, 4);
    b.SetFat(4, 3);  // back to the first cluster
    Host("LOOP", true);
    for (int i = 0; i < 15; ++i) Host("LOOP/F" + std::to_string(i) + ".TXT");
    EXPECT_EQ(Load(b), 1);
    const auto paths = Paths();
    EXPECT_EQ(paths.size(), 2u + 15u);
    EXPECT_TRUE(paths.count(u"F:\\LOOP\\F14.TXT"));
}

TEST_F(Hostile, ADirectoryPointingAtItselfOrItsParentIsNotReadAgain) {
    FatBuilder b(32, 64);
    b.WriteDir({2}, {Dir("SUB        ", 3)});
    b.WriteDir({3}, {Dir(".          ", 3), Dir("..         ", 0), Dir("UP         ", 2),
                     Dir("SELF       ", 3), File("FILE    TXT")});
    b.Chain({3});
    for (const char* p : {"SUB/UP", "SUB/SELF", "SUB/UP/SUB", "SUB/SELF/SELF"}) Host(p, true);
    Host("SUB/FILE.TXT");
    EXPECT_EQ(Load(b), 1);
    EXPECT_EQ(Paths(), (std::set<std::u16string>{u"F:\\", u"F:\\SUB", u"F:\\SUB\\UP",
                                                 u"F:\\SUB\\SELF", u"F:\\SUB\\FILE.TXT"}));
}

TEST_F(Hostile, ChainsStopAtEndBadAndFreeMarksAndFat16ReadsCluster2) {
    FatBuilder b(16, 64);
    b.WriteDir({0}, {Dir("FIRST      ", 2), Dir("BAD        ", 5), Dir("FREE       ", 7)});
    b.WriteDir({2}, {File("IN      TXT")});
    b.Chain({2});
    std::vector<Slot> full;
    for (int i = 0; i < 16; ++i) full.push_back(File(Name11("A", i)));
    b.WriteDir({5}, full);
    b.WriteDir({6}, {File("LOST    TXT")});
    b.SetFat(5, 0xFFF7);  // a bad-cluster mark ends the chain
    b.WriteDir({7}, full);
    b.WriteDir({8}, {File("LOST    TXT")});
    b.SetFat(7, 0);  // so does a free entry
    Host("FIRST/IN.TXT");
    for (const char* d : {"BAD", "FREE"}) {
        for (int i = 0; i < 16; ++i) Host(std::string(d) + "/A" + std::to_string(i) + ".TXT");
        Host(std::string(d) + "/LOST.TXT");
    }
    EXPECT_EQ(Load(b), 1);
    const auto paths = Paths();
    EXPECT_TRUE(paths.count(u"F:\\FIRST\\IN.TXT"));
    EXPECT_TRUE(paths.count(u"F:\\BAD\\A15.TXT"));
    EXPECT_TRUE(paths.count(u"F:\\FREE\\A15.TXT"));
    EXPECT_FALSE(paths.count(u"F:\\BAD\\LOST.TXT"));
    EXPECT_FALSE(paths.count(u"F:\\FREE\\LOST.TXT"));
}

TEST_F(Hostile, LongNameRuns) {
    FatBuilder b(32, 64);
    std::vector<Slot> slots;
    auto add = [&slots](std::vector<Slot> run, const Slot& s) {
        slots.insert(slots.end(), run.begin(), run.end());
        slots.push_back(s);
    };
    // Whole runs: one piece; exactly 13 characters; a first character whose
    // byte 1 is 0 (U+4E00).
    const Slot readme = File("README  TXT");
    add(FatBuilder::Long(u"readme.txt", readme), readme);
    const Slot thirteen = File("THIRTE~1CHR");
    add(FatBuilder::Long(u"thirteen.chr1", thirteen), thirteen);
    const Slot cjk = File("4E00~1  TXT");
    add(FatBuilder::Long(u"\u4E00\u4E8C.txt", cjk), cjk);
    // A run cut short: it announces two pieces, one follows.
    const Slot cut = File("CUTSHO~1TXT");
    add({FatBuilder::Long(u"cut short name.txt", cut)[0]}, cut);
    // A run whose checksum is another short name's.
    const Slot mismatch = File("MISMAT~1TXT");
    add(FatBuilder::Long(u"mismatched name.txt", File("OTHER   TXT")), mismatch);
    // Names that would climb out of the folder or name a drive.
    for (const char16_t* bad : {u"up\\..\\x.txt", u"a/b.txt", u"c:d.txt"}) {
        const Slot s = File("SEPARA~1TXT");
        add(FatBuilder::Long(bad, s), s);
    }
    // More than 255 characters: the short name holds.
    const Slot tooLong = File("TOOLON~1TXT");
    add(FatBuilder::Long(std::u16string(270, u'y'), tooLong), tooLong);
    // A legal 255-character name is read whole.
    const Slot longest = File("LONGES~1TXT");
    const std::u16string name255 = std::u16string(251, u'z') + u".txt";
    add(FatBuilder::Long(name255, longest), longest);
    // A deleted file with its run.
    const Slot gone = File("GONE    TXT");
    auto goneRun = FatBuilder::Long(u"gone file.txt", gone);
    for (auto& s : goneRun) s = Deleted(s);
    add(goneRun, Deleted(gone));
    // Long-name slots that end the directory without their short name.
    const Slot last = File("LAST    TXT");
    for (const Slot& s : FatBuilder::Long(u"never named.txt", last)) slots.push_back(s);
    std::vector<DWORD> clusters;
    for (DWORD c = 2; c < 2 + (slots.size() + 16) / 16; ++c) clusters.push_back(c);
    b.Chain(clusters);
    b.WriteDir(clusters, slots);

    for (const char* p : {"readme.txt", "thirteen.chr1", "一二.txt", "CUTSHO~1.TXT",
                          "cut short name.txt", "MISMAT~1.TXT", "mismatched name.txt",
                          "SEPARA~1.TXT", "a/b.txt", "up/x.txt", "TOOLON~1.TXT", "GONE.TXT",
                          "gone file.txt", "never named.txt", "LAST.TXT"}) {
        Host(p);
    }
    Host(fs::path(name255).string());
    EXPECT_EQ(Load(b), 1);
    EXPECT_EQ(Paths(),
              (std::set<std::u16string>{u"F:\\", u"F:\\readme.txt", u"F:\\thirteen.chr1",
                                        u"F:\\一二.txt", u"F:\\CUTSHO~1.TXT", u"F:\\MISMAT~1.TXT",
                                        u"F:\\TOOLON~1.TXT", u"F:\\" + name255}));
}

TEST_F(Hostile, ShortNameBytesGoThroughTheOemCodePage) {
    FatBuilder b(12, 64);
    b.WriteDir({0}, {File("\x90TE     TXT"), File("\x9D" "BC     TXT"), File("\x05LD     TXT"),
                     File("PLAIN      ")});
    Host("ÉTE.TXT");
    Host("ØBC.TXT");
    Host("ÕLD.TXT");
    Host("PLAIN");
    EXPECT_EQ(Load(b, "", 0), 1);
    EXPECT_EQ(Paths().size(), 3u);  // 437 by default: 0x9D is ¥, 0xE5 σ
    a_.CloseDrive();
    a_.RemoveAll();
    EXPECT_EQ(Load(b, "oemcp = 850\n"), 1);
    EXPECT_EQ(Paths(), (std::set<std::u16string>{u"F:\\", u"F:\\ÉTE.TXT", u"F:\\ØBC.TXT",
                                                 u"F:\\ÕLD.TXT", u"F:\\PLAIN"}));
}

TEST_F(Hostile, Fat12EntryStraddlingASector) {
    FatBuilder b(12, 400);
    // The entry of cluster 341 begins on byte 511 of the first FAT sector.
    b.WriteDir({0}, {Dir("WIDE       ", 340)});
    std::vector<Slot> slots;
    for (int i = 0; i < 40; ++i) slots.push_back(File(Name11("W", i)));
    b.Chain({340, 341, 342});
    b.WriteDir({340, 341, 342}, slots);
    for (int i = 0; i < 40; ++i) Host("WIDE/W" + std::to_string(i) + ".TXT");
    EXPECT_EQ(Load(b), 1);
    EXPECT_EQ(a_.ReadNFatEntry(340), 341u);
    EXPECT_EQ(a_.ReadNFatEntry(341), 342u);
    EXPECT_EQ(a_.ReadNFatEntry(342), 0xFF8u);
    EXPECT_EQ(a_.ReadNFatEntry(5000), 0u);  // outside the FAT
    EXPECT_TRUE(Paths().count(u"F:\\WIDE\\W39.TXT"));
    EXPECT_EQ(Paths().size(), 2u + 40u);
}

TEST_F(Hostile, InvalidDosDatesGiveTime0AndValidOnesFollowTheZone) {
    FatBuilder b(16, 64);
    Slot bad = File("BAD     TXT");
    const WORD zero = 0, month13 = FatBuilder::Date(2011, 13, 1), hour25 = FatBuilder::Time(25, 0, 0);
    std::memcpy(&bad[16], &zero, 2);     // creation date 0
    std::memcpy(&bad[18], &month13, 2);  // last access in month 13
    std::memcpy(&bad[22], &hour25, 2);   // last write at 25:00
    const Slot good = File("GOOD    TXT");
    b.WriteDir({0}, {bad, good});
    Host("BAD.TXT");
    Host("GOOD.TXT");
    ASSERT_EQ(Load(b), 1);
    auto ours = IndexListing(a_);
    EXPECT_EQ(ours[u"F:\\BAD.TXT"].created, 0u);
    EXPECT_EQ(ours[u"F:\\BAD.TXT"].accessed, 0u);
    EXPECT_EQ(ours[u"F:\\BAD.TXT"].written, 0u);
    EXPECT_EQ(HostSeconds(ours[u"F:\\GOOD.TXT"].written), 1300203030);  // 2011-03-15 15:30:30 UTC

    // Five hours west: local times move, the access date stays midnight UTC.
    a_.CloseDrive();
    a_.RemoveAll();
    setenv("TZ", "EST5", 1);
    tzset();
    ASSERT_EQ(a_.OpenDrive(u'F'), 1);
    ASSERT_EQ(a_.LoadFATVolume(u"F:"), 1);
    ours = IndexListing(a_);
    EXPECT_EQ(HostSeconds(ours[u"F:\\GOOD.TXT"].written), 1300203030 + 5 * 3600);
    EXPECT_EQ(HostSeconds(ours[u"F:\\GOOD.TXT"].created), 1300203030 + 5 * 3600);
    EXPECT_EQ(HostSeconds(ours[u"F:\\GOOD.TXT"].accessed), 1300147200);
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(Hostile, ADirectoryHoldsAtMost65536Slots) {
    FatBuilder b(32, 4200);
    std::vector<Slot> slots = {File("BEFORE  TXT")};
    while (slots.size() < 65536) slots.push_back(Deleted(File("OLD     TXT")));
    slots.push_back(File("AFTER   TXT"));
    std::vector<DWORD> clusters;
    for (DWORD c = 3; c < 3 + 4097; ++c) clusters.push_back(c);
    b.Chain(clusters);
    b.WriteDir(clusters, slots);
    b.WriteDir({2}, {Dir("HUGE       ", 3)});
    Host("HUGE/BEFORE.TXT");
    Host("HUGE/AFTER.TXT");
    // Cut at its cap, the directory was not read whole.
    EXPECT_EQ(Load(b), 0);
    EXPECT_TRUE(Paths().count(u"F:\\HUGE\\BEFORE.TXT"));
    EXPECT_FALSE(Paths().count(u"F:\\HUGE\\AFTER.TXT"));

    // Exactly 65,536 slots, its chain ending there: read whole.
    clusters.pop_back();
    b.Chain(clusters);
    a_.CloseDrive();
    a_.RemoveAll();
    EXPECT_EQ(Load(b), 1);
    EXPECT_TRUE(Paths().count(u"F:\\HUGE\\BEFORE.TXT"));
}

TEST_F(Hostile, CrossLinkedDirectoriesNeverReadAClusterTwice) {
    // One chain of 4,096 clusters (65,536 slots) on which ten directories
    // start one after the other, and one more directory whose own cluster
    // runs into it. Read once, the chain belongs to the first directory
    // alone: the others are cut where they meet it.
    constexpr DWORD kChain = 4096, kFirst = 3, kOwn = kFirst + kChain;
    FatBuilder b(32, kChain + 16);
    std::vector<DWORD> chain;
    for (DWORD c = kFirst; c < kFirst + kChain; ++c) chain.push_back(c);
    b.Chain(chain);
    std::vector<Slot> slots;
    // Every 16th slot a file the host lacks (a lookup each), the rest deleted.
    for (DWORD i = 0; slots.size() < 16 * kChain; ++i) {
        slots.push_back(i % 16 ? Deleted(File("OLD     TXT")) : File(Name11("M", i / 16)));
    }
    slots[16 * 100] = File("SHARED  TXT");  // in cluster kFirst + 100
    b.WriteDir(chain, slots);
    std::vector<Slot> root;
    for (DWORD d = 0; d < 10; ++d) root.push_back(Dir(Name11("D", d).substr(0, 8) + "   ", kFirst + 40 * d));
    root.push_back(Dir("OWN        ", kOwn));
    b.WriteDir({2}, root);
    b.WriteDir({kOwn}, {File("MINE    TXT")});
    b.SetFat(kOwn, kFirst + 100);
    for (DWORD d = 0; d < 10; ++d) Host("D" + std::to_string(d) + "/SHARED.TXT");
    Host("OWN/MINE.TXT");
    Host("OWN/SHARED.TXT");
    EXPECT_EQ(Load(b), 1);
    const auto paths = Paths();
    EXPECT_TRUE(paths.count(u"F:\\D0\\SHARED.TXT"));
    for (DWORD d = 1; d < 10; ++d) {
        EXPECT_TRUE(paths.count(u"F:\\D" + fs::path(std::to_string(d)).u16string()));
        EXPECT_FALSE(paths.count(u"F:\\D" + fs::path(std::to_string(d)).u16string() + u"\\SHARED.TXT"))
            << d;
    }
    EXPECT_TRUE(paths.count(u"F:\\OWN\\MINE.TXT"));
    EXPECT_FALSE(paths.count(u"F:\\OWN\\SHARED.TXT"));
}

TEST_F(Hostile, NestedFullDirectoriesAreNotAllHeldAtOnce) {
    // Five nested directories of 65,536 slots each, each naming the next in
    // its first slot: the reader holds four of them at most, so the fifth is
    // not read and the load reports a walk not read whole.
    constexpr DWORD kLevels = 5, kClusters = 4097;
    FatBuilder b(32, kLevels * kClusters + 16);
    const auto first = [](DWORD level) { return 3 + level * kClusters; };
    const auto name = [](DWORD level) { return "LEVEL" + std::to_string(level); };
    b.WriteDir({2}, {Dir(name(0) + "     ", first(0))});
    std::string host;
    for (DWORD level = 0; level < kLevels; ++level) {
        std::vector<DWORD> clusters;
        for (DWORD c = first(level); c < first(level) + kClusters; ++c) clusters.push_back(c);
        b.Chain(clusters);
        std::vector<Slot> slots;
        if (level + 1 < kLevels) slots.push_back(Dir(name(level + 1) + "     ", first(level + 1)));
        slots.push_back(File("KEEP    TXT"));
        while (slots.size() < 65536) slots.push_back(Deleted(File("OLD     TXT")));
        b.WriteDir(clusters, slots);
        host += (host.empty() ? "" : "/") + name(level);
        Host(host + "/KEEP.TXT");
    }
    EXPECT_EQ(Load(b), 0);
    EXPECT_TRUE(Paths().count(u"F:\\LEVEL0\\LEVEL1\\LEVEL2\\LEVEL3\\KEEP.TXT"));
    EXPECT_FALSE(Paths().count(u"F:\\LEVEL0\\LEVEL1\\LEVEL2\\LEVEL3\\LEVEL4\\KEEP.TXT"));
}

TEST_F(Hostile, PathsOf260CharactersAreSkippedWithoutTheWalk) {
    FatBuilder b(32, 64);
    const std::u16string deep(240, u'd');
    const Slot deepShort = Dir("DDDDDD~1   ", 3);
    std::vector<Slot> root = FatBuilder::Long(deep, deepShort);
    root.push_back(deepShort);
    b.Chain({2, 5});
    b.WriteDir({2, 5}, root);
    // F:\ddd...\ + 15 characters is 259: entered; + 16 is 260: skipped.
    const std::u16string fits(15, u'f'), folder(16, u'g'), file(20, u'h');
    std::vector<Slot> inside;
    for (const auto& [name, slot] : {std::pair{fits, File("FFFFFF~1   ")},
                                     std::pair{folder, Dir("GGGGGG~1   ", 4)},
                                     std::pair{file, File("HHHHHH~1   ")}}) {
        auto run = FatBuilder::Long(name, slot);
        inside.insert(inside.end(), run.begin(), run.end());
        inside.push_back(slot);
    }
    b.Chain({3});
    b.WriteDir({3}, inside);
    b.Chain({4});
    const std::string d = fs::path(deep).string();
    Host(d + "/" + fs::path(fits).string());
    Host(d + "/" + fs::path(file).string());
    Host("HOSTONLY.TXT");  // only a walk through the file system would enter this
    EXPECT_EQ(Load(b), 1);
    EXPECT_EQ(Paths(), (std::set<std::u16string>{u"F:\\", u"F:\\" + deep,
                                                 u"F:\\" + deep + u"\\" + fits}));
}

TEST_F(Hostile, AReadThatFailsPartWayGives0) {
    FatBuilder b(16, 64);
    b.WriteDir({0}, {File("EARLY   TXT"), Dir("LATE       ", 60), Dir("AWAY       ", 3)});
    b.Chain({60});
    b.WriteDir({60}, {File("IN      TXT")});
    b.SetFat(3, 9999);  // a full cluster whose chain then leaves the volume
    std::vector<Slot> away(16, File("X       TXT"));
    for (int i = 1; i < 16; ++i) away[i] = File(Name11("Y", i));
    b.WriteDir({3}, away);
    Host("EARLY.TXT");
    Host("LATE/IN.TXT");
    Host("AWAY/X.TXT");
    // The image ends before cluster 60.
    EXPECT_EQ(Load(b, "", b.ClusterOffset(60)), 0);
    EXPECT_TRUE(Paths().count(u"F:\\EARLY.TXT"));
    EXPECT_TRUE(Paths().count(u"F:\\LATE"));
    EXPECT_FALSE(Paths().count(u"F:\\LATE\\IN.TXT"));
    EXPECT_TRUE(Paths().count(u"F:\\AWAY\\X.TXT"));

    // Whole, the image still has the chain that leaves the volume.
    a_.CloseDrive();
    a_.RemoveAll();
    EXPECT_EQ(Load(b), 0);
    EXPECT_TRUE(Paths().count(u"F:\\LATE\\IN.TXT"));
}

TEST_F(Hostile, AnEmptyRootGivesTheRootEntryAlone) {
    FatBuilder b(12, 64);
    EXPECT_EQ(Load(b), 1);
    EXPECT_EQ(Paths(), (std::set<std::u16string>{u"F:\\"}));
}

}  // namespace
}  // namespace halvard::testing
