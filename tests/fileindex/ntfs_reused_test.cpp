// Deleted NTFS files whose folder's record was taken by a newer file: the
// raw scan against fls on an image made by mkntfs and ntfs-3g.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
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
using halvard::testing::NameOf;
using halvard::testing::PeerItem;
using halvard::testing::RunCommand;
using halvard::testing::TempMachine;

// The items of records from 64 up (the files, not the volume's metadata) as
// "path|record|dir or size"; the names are ASCII.
std::vector<std::string> Items(CPXFileArray& a) {
    std::vector<std::string> out;
    for (DWORD e : Entries(a)) {
        const DWORD record = PXFA_GET(a, e, DWORD, dwMftRecord);
        if (record < 64) continue;
        const std::u16string path = a.GetPathName(e);
        out.push_back(std::string(path.begin(), path.end()) + "|" + std::to_string(record) + "|" +
                      (a.IsDirectory(e) ? "dir" : std::to_string(a.GetSize(e))));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Items(const std::vector<PeerItem>& peer) {
    std::vector<std::string> out;
    for (const PeerItem& i : peer) {
        if (i.record < 64) continue;
        out.push_back(i.path + "|" + std::to_string(i.record) + "|" +
                      (i.directory ? "dir" : std::to_string(i.size)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A number that istat prints after `label` (the first one).
std::uint64_t IstatField(const fs::path& image, std::uint64_t record, const std::string& label) {
    const std::string text =
        RunCommand("istat '" + image.string() + "' " + std::to_string(record) + " 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(label + ":\\s*(\\d+)"))) return ~0ULL;
    return std::stoull(m[1]);
}

DWORD Named(CPXFileArray& a, const std::u16string& name) {
    DWORD found = 0;
    for (DWORD e : Entries(a)) {
        if (NameOf(a, e) == name) {
            EXPECT_EQ(found, 0u) << "more than one entry of that name";
            found = e;
        }
    }
    return found;
}

TEST(NtfsReusedRecord, AFileOfTheFolderThatHadTheRecordHangsBelowTheDummyRoot) {
    NEED_IMAGE(image, "reused");
    TempMachine m(DriveN(image));
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'N'), 1);
    ASSERT_EQ(a.AddNTFSVolume2(u"N:", nullptr, 0), 1) << GetLastError();
    ExpectBlockInvariants(a);

    // The volume as the fixture means it: report.doc's parent reference
    // names the record D1 has now, with the sequence number Old had.
    const DWORD report = Named(a, u"report.doc");
    const DWORD d1 = Named(a, u"D1");
    ASSERT_TRUE(report && d1);
    const DWORD reportRecord = PXFA_GET(a, report, DWORD, dwMftRecord);
    const DWORD d1Record = PXFA_GET(a, d1, DWORD, dwMftRecord);
    ASSERT_EQ(IstatField(image, reportRecord, "Parent MFT Entry"), d1Record);
    ASSERT_NE(IstatField(image, reportRecord, "Parent MFT Entry: \\d+\\s*Sequence"),
              IstatField(image, d1Record, "Sequence"));

    // fls lists it among its orphans; here it hangs below the dummy root,
    // never in D1, which holds nothing.
    EXPECT_EQ(Items(a), Items(FlsItems(image, "", true)));
    EXPECT_EQ(PXFA_GET(a, report, DWORD, dwParent), 0u);
    EXPECT_EQ(a.GetPathName(report), u"report.doc");
    EXPECT_EQ(a.IsInUse(report), 0);
    EXPECT_EQ(PXFA_GET(a, d1, DWORD, dwFirstChild), 0u);
    // A deleted file of a folder still in use stays in it.
    EXPECT_EQ(a.GetPathName(Named(a, u"gone.txt")), u"N:\\Keep\\gone.txt");

    // The scan through the file system sees the files in use only, each in
    // its folder.
    CPXFileArray live;
    ASSERT_EQ(live.LoadVolume(u"N:", nullptr, 0), 1);
    EXPECT_EQ(Items(live), Items(FlsItems(image, "-u")));
}

}  // namespace
