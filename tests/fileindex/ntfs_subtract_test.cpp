// Subtraction of indexes of a volume whose names repeat (the same name in
// several folders, the names of a hard link, names that differ in case
// only), on images made by mkntfs and ntfs-3g and checked against fls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "ntfs_fixture.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::DriveN;
using halvard::testing::Entries;
using halvard::testing::ExpectBlockInvariants;
using halvard::testing::FlsItems;
using halvard::testing::PeerItem;
using halvard::testing::TempMachine;

// The modes under which an entry agrees with itself.
constexpr DWORD kSelfModes[] = {
    PXFA_CMP_NAME,
    PXFA_CMP_EXTENSION,
    PXFA_CMP_PARENT,
    PXFA_CMP_NAME | PXFA_CMP_PARENT,
    PXFA_CMP_TIME_EQUAL,
    PXFA_CMP_TIME_NOT_LATER,
    PXFA_CMP_SIZE_EQUAL,
    PXFA_CMP_SIZE_NOT_LARGER,
    PXFA_CMP_NAME | PXFA_CMP_EXTENSION | PXFA_CMP_PARENT | PXFA_CMP_TIME_EQUAL |
        PXFA_CMP_TIME_NOT_LATER | PXFA_CMP_SIZE_EQUAL | PXFA_CMP_SIZE_NOT_LARGER,
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::set<std::string> Paths(CPXFileArray& a) {
    std::set<std::string> out;
    for (DWORD e : Entries(a)) out.insert(Narrow(a.GetPathName(e)));
    return out;
}

void Load(const fs::path& image, CPXFileArray& a) {
    TempMachine m(DriveN(image));
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1) << GetLastError();
}

std::set<std::string> PeerPaths(const std::vector<PeerItem>& items) {
    std::set<std::string> out;
    for (const PeerItem& i : items) out.insert(i.path);
    return out;
}

TEST(NtfsSubtract, AnIdenticalCopyLeavesOnlyTheDummyRoot) {
    NEED_IMAGE(image, "repeated");
    CPXFileArray scanned;
    Load(image, scanned);
    // The names that repeat are there, as fls lists them.
    const auto peer = PeerPaths(FlsItems(image, "-u"));
    for (const char* path : {"N:\\d1\\same.txt", "N:\\d2\\same.txt", "N:\\d3\\same.txt",
                             "N:\\h1\\x.txt", "N:\\h2\\x.txt", "N:\\Case\\readme.txt",
                             "N:\\Case\\README.txt", "N:\\Case\\Readme.TXT"}) {
        ASSERT_TRUE(peer.count(path)) << path;
        ASSERT_TRUE(Paths(scanned).count(path)) << path;
    }
    for (DWORD mode : kSelfModes) {
        CPXFileArray a(scanned), copy(scanned);
        EXPECT_EQ(a.SubtractArray(copy, mode), 1);
        std::string left;
        for (const std::string& p : Paths(a)) left += " " + p;
        EXPECT_EQ(a.GetItemCount(1), 0u) << "mode " << mode << " leaves" << left;
        ExpectBlockInvariants(a);
    }
}

TEST(NtfsSubtract, AnIndexMinusALaterOneLeavesTheFileDeletedSince) {
    NEED_IMAGE(image, "repeated");
    const fs::path later = image.parent_path() / "repeated-later.img";
    CPXFileArray before, after;
    Load(image, before);
    Load(later, after);
    // What fls lists of the first image and not of the later one, with the
    // folders above it.
    std::set<std::string> expected;
    const auto gone = PeerPaths(FlsItems(later, "-u"));
    for (const std::string& p : PeerPaths(FlsItems(image, "-u"))) {
        if (gone.count(p)) continue;
        for (std::size_t cut = p.find('\\'); cut != std::string::npos;
             cut = p.find('\\', cut + 1)) {
            expected.insert(cut == 2 ? "N:\\" : p.substr(0, cut));
        }
        expected.insert(p);
    }
    ASSERT_EQ(expected, (std::set<std::string>{"N:\\", "N:\\d2", "N:\\d2\\same.txt"}));
    for (DWORD mode :
         {PXFA_CMP_NAME | PXFA_CMP_PARENT, PXFA_CMP_NAME | PXFA_CMP_EXTENSION | PXFA_CMP_PARENT}) {
        CPXFileArray a(before);
        EXPECT_EQ(a.SubtractArray(after, mode), 1);
        EXPECT_EQ(Paths(a), expected) << "mode " << mode;
        ExpectBlockInvariants(a);
    }
}

}  // namespace
