// NTFS volumes: the scan through control calls and the raw reader, checked
// against the sleuthkit tools on images made by mkntfs and ntfs-3g, and
// against hostile records written into copies of those images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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
using halvard::testing::NameOf;
using halvard::testing::PeerItem;
using halvard::testing::RecordEditor;
using halvard::testing::RunCommand;
using halvard::testing::TempMachine;

// Converts UTF-16 to UTF-8 so paths can be compared with the peer's text. A high surrogate
// followed by another unit is combined with it into one code point; any other unit is encoded
// alone, by its own value.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes the
        // four-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 11 bits. Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::int64_t UnixSeconds(ULONGLONG filetime) {
    // FILETIME counts 100 ns ticks from 1601. Dividing by 10^7 gives whole seconds, and
    // 11644473600 is the number of seconds from 1601 to 1970. The unsigned division truncates, so
    // sub-second parts are dropped before the shift.
    return static_cast<std::int64_t>(filetime / 10000000) - 11644473600LL;
}

// The entries of records from 64 up (the files of the volume, not its
// metadata) in the peer's form.
std::vector<std::string> Described(CPXFileArray& a, bool inUseOnly) {
    // Each row is path|record|dir-or-size|atime|mtime|ctime|crtime, with the times in Unix
    // seconds. The rows are sorted so ExpectSameSets can run set_difference on them.
    std::vector<std::string> out;
    for (DWORD e : Entries(a)) {
        const DWORD record = PXFA_GET(a, e, DWORD, dwMftRecord);
        if (record < 64 || (inUseOnly && !a.IsInUse(e))) continue;
        const bool dir = a.IsDirectory(e) != 0;
        out.push_back(Utf8(a.GetPathName(e)) + "|" + std::to_string(record) + "|" +
                      (dir ? "dir" : std::to_string(a.GetSize(e))) + "|" +
                      std::to_string(UnixSeconds(PXFA_GET(a, e, ULONGLONG, qwLastAccessTime))) +
                      "|" +
                      std::to_string(UnixSeconds(PXFA_GET(a, e, ULONGLONG, qwLastWriteTime))) +
                      "|" + std::to_string(UnixSeconds(PXFA_GET(a, e, ULONGLONG, qwChangeTime))) +
                      "|" + std::to_string(UnixSeconds(PXFA_GET(a, e, ULONGLONG, qwCreationTime))));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the same row shape from fls items, whose times are already in seconds. Both overloads
// must stay field-for-field identical, or every row differs.
std::vector<std::string> Described(const std::vector<PeerItem>& items) {
    std::vector<std::string> out;
    for (const PeerItem& i : items) {
        if (i.record < 64) continue;
        out.push_back(i.path + "|" + std::to_string(i.record) + "|" +
                      (i.directory ? "dir" : std::to_string(i.size)) + "|" +
                      std::to_string(i.atime) + "|" + std::to_string(i.mtime) + "|" +
                      std::to_string(i.ctime) + "|" + std::to_string(i.crtime));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Both inputs must be sorted, as set_difference requires. At most ten mismatches are printed from
// each side. The size floor keeps two empty lists from passing as equal.
void ExpectSameSets(const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
    std::vector<std::string> onlyOurs, onlyPeer;
    std::set_difference(ours.begin(), ours.end(), peer.begin(), peer.end(),
                        std::back_inserter(onlyOurs));
    std::set_difference(peer.begin(), peer.end(), ours.begin(), ours.end(),
                        std::back_inserter(onlyPeer));
    std::string text;
    for (std::size_t i = 0; i < std::min<std::size_t>(onlyOurs.size(), 10); ++i) {
        text += "\n  only ours: " + onlyOurs[i];
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(onlyPeer.size(), 10); ++i) {
        text += "\n  only fls:  " + onlyPeer[i];
    }
    EXPECT_TRUE(onlyOurs.empty() && onlyPeer.empty())
        << onlyOurs.size() << " only ours, " << onlyPeer.size() << " only fls" << text;
    EXPECT_GT(ours.size(), 3000u);
}

// Returns every entry with exactly that name, in entry order, or an empty vector when there is
// none.
std::vector<DWORD> Named(CPXFileArray& a, const std::u16string& name) {
    std::vector<DWORD> out;
    for (DWORD e : Entries(a)) {
        if (NameOf(a, e) == name) out.push_back(e);
    }
    return out;
}

// The parameter is the image name handed to NEED_IMAGE. The suite is instantiated below for
// "small" and "large".
class NtfsImages : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsImages, ControlScanMatchesFls) {
    NEED_IMAGE(image, GetParam());
    TempMachine m(DriveN(image));
    CPXFileArray a;
    // The trailing backslash is accepted here; other calls pass "N:" bare. After a successful load
    // the volume handle is already closed again.
    ASSERT_EQ(a.LoadVolume(u"N:\\", nullptr, 0), 1) << GetLastError();
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    ExpectBlockInvariants(a);
    // "-u" restricts fls to files in use, which is all a control-call scan can see.
    ExpectSameSets(Described(a, false), Described(FlsItems(image, "-u")));
    EXPECT_GT(RecordEditor(image).MftRuns(), 1u);  // the $MFT is fragmented

    // Hard links: one entry per name, in their own folders, sharing the data.
    const auto twelve = Named(a, u"twelve.dat");
    // The twelve names of this record differ, so only one of them is "twelve.dat". The loop then
    // gathers every entry of the same record: 12 names, in 2 folders, each reporting the shared
    // 2000-byte size.
    ASSERT_EQ(twelve.size(), 1u);
    const DWORD record = PXFA_GET(a, twelve[0], DWORD, dwMftRecord);
    std::set<std::u16string> folders;
    int links = 0;
    for (DWORD e : Entries(a)) {
        if (PXFA_GET(a, e, DWORD, dwMftRecord) != record) continue;
        ++links;
        folders.insert(a.GetPath(e));
        EXPECT_EQ(a.GetSize(e), 2000u);
    }
    EXPECT_EQ(links, 12);
    EXPECT_EQ(folders.size(), 2u);
    const DWORD many = PXFA_GET(a, Named(a, u"many.dat")[0], DWORD, dwMftRecord);
    int manyLinks = 0;
    // The comparison yields a bool, so each name of the record adds one.
    for (DWORD e : Entries(a)) manyLinks += PXFA_GET(a, e, DWORD, dwMftRecord) == many;
    EXPECT_EQ(manyLinks, 150);

    // Names taken whole; DOS names are no entries; the root is "N:" below
    // the dummy root with the metadata files in it.
    EXPECT_EQ(Named(a, u"a:b").size(), 1u);
    EXPECT_EQ(a.GetPathName(Named(a, u"x:y:z.txt")[0]), u"N:\\Users\\alice\\x:y:z.txt");
    EXPECT_TRUE(Named(a, u"LONGFI~1.TEX").empty());
    EXPECT_EQ(Named(a, u"Long File Name.text").size(), 1u);
    EXPECT_EQ(Named(a, std::u16string(255, u'D')).size(), 1u);
    // The volume root is one entry named "N:". It has parent 0 (the dummy root) and record 5, and
    // the metadata files such as $MFT hang directly from it.
    const auto root = Named(a, u"N:");
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(PXFA_GET(a, root[0], DWORD, dwParent), 0u);
    EXPECT_EQ(PXFA_GET(a, root[0], DWORD, dwMftRecord), 5u);
    EXPECT_EQ(PXFA_GET(a, Named(a, u"$MFT")[0], DWORD, dwParent), root[0]);
    // Deleted files are not in a scan through the file system.
    EXPECT_TRUE(Named(a, u"gone.txt").empty());
}

// The raw reader needs the drive opened first. Its entries in use must equal the control scan
// exactly, row for row. The deleted file, the deleted folder and the file inside it come in
// addition, each marked not in use and placed under its old path.
TEST_P(NtfsImages, RawScanAddsDeletedRecords) {
    NEED_IMAGE(image, GetParam());
    TempMachine m(DriveN(image));
    CPXFileArray control;
    ASSERT_EQ(control.LoadVolume(u"N:", nullptr, 0), 1);

    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'N'), 1);
    ASSERT_EQ(a.AddNTFSVolume2(u"N:", nullptr, 0), 1) << GetLastError();
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(a.GetFatSystem(), 0);
    ExpectBlockInvariants(a);
    // Filtering to entries in use leaves the deleted records out, so the raw result can be
    // compared with a scan that never sees them.
    EXPECT_EQ(Described(a, true), Described(control, false));

    for (const char16_t* name : {u"gone.txt", u"gone-dir", u"inside.txt"}) {
        const auto found = Named(a, name);
        ASSERT_EQ(found.size(), 1u) << Utf8(name);
        EXPECT_EQ(a.IsInUse(found[0]), 0);
    }
    EXPECT_EQ(a.GetPathName(Named(a, u"gone.txt")[0]), u"N:\\Trash\\gone.txt");
    EXPECT_EQ(a.GetPathName(Named(a, u"inside.txt")[0]), u"N:\\Trash\\gone-dir\\inside.txt");
    for (DWORD e : Entries(a)) EXPECT_NE(PXFA_GET(a, e, DWORD, dwMftRecord), 0u);
}

// Reads the file's clusters straight from the image file at each run's byte position and joins
// them. The result must equal what icat prints for the same record.
TEST_P(NtfsImages, RunsOfAFragmentedFileGiveIcatsBytes) {
    NEED_IMAGE(image, GetParam());
    TempMachine m(DriveN(image));
    CPXFileArray a;
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
    const DWORD frag = Named(a, u"fragmented.bin")[0];
    std::vector<PXFA_RUN> runs;
    const auto count = a.GetRunList(frag, runs);
    ASSERT_GE(count, 1u) << GetLastError();
    // Only the small image is made so that the file surely has more than one run.
    if (std::string(GetParam()) == "small") {
        EXPECT_GE(count, 2u);  // really fragmented
    }

    std::ifstream in(image, std::ios::binary);
    std::string bytes;
    for (const PXFA_RUN& run : runs) {
        // A sparse run has no position on the volume, so this direct reader could not fill it.
        ASSERT_NE(run.qwPosition, PXFA_RUN_SPARSE);
        std::string part(run.qwLength, '\0');
        in.seekg(static_cast<std::streamoff>(run.qwPosition));
        in.read(part.data(), static_cast<std::streamsize>(part.size()));
        bytes += part;
    }
    // The last run ends on a cluster boundary, so its tail past the file size (40 × 8192 = 327680
    // bytes) is cut off before comparing.
    bytes.resize(a.GetSize(frag));
    const std::string peer = RunCommand("icat '" + image.string() + "' " +
                                        std::to_string(PXFA_GET(a, frag, DWORD, dwMftRecord)));
    EXPECT_EQ(bytes.size(), 40u * 8192);
    EXPECT_TRUE(bytes == peer);

    // Appended, not replaced; the handle holds the same runs.
    EXPECT_EQ(a.GetRunList(frag, runs), 2 * count);
    // FindEntryData allocates the object and the caller deletes it. Its run list must match the
    // one GetRunList gave, and index 1 yields nothing for this file.
    auto* data = static_cast<PXFA_ENTRYDATA*>(a.FindEntryData(frag, 0));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->runs.size(), count);
    EXPECT_EQ(data->runs[0].qwPosition, runs[0].qwPosition);
    EXPECT_EQ(a.ReadEntryData(data, nullptr, 0), 1);
    delete data;
    EXPECT_EQ(a.FindEntryData(frag, 1), nullptr);

    // A resident value: one run, inside the record on the volume.
    const DWORD small = Named(a, u"Long File Name.text")[0];
    runs.clear();
    ASSERT_EQ(a.GetRunList(small, runs), 1u);
    EXPECT_EQ(runs[0].qwLength, 3u);
    std::string three(3, '\0');
    in.seekg(static_cast<std::streamoff>(runs[0].qwPosition));
    in.read(three.data(), 3);
    EXPECT_EQ(three, "dos");
    a.CloseDrive();
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImages, ::testing::Values("small", "large"));

// Reaches the callback through the integer context. mapAtStart keeps 99 until the first phase-0
// report replaces it with the record map's size at that moment.
struct ProgressLog {
    explicit ProgressLog(CPXFileArray* a) : array(a) {}
    CPXFileArray* array;
    std::vector<std::int64_t> values;
    std::size_t mapAtStart = 99;
};

// Only phase-0 values are logged, and the record map is sampled on the first of them, before
// anything has been pushed.
std::int64_t OnProgress(DWORD phase, std::uint64_t context, std::uint64_t value, std::int64_t) {
    auto* log = reinterpret_cast<ProgressLog*>(context);
    if (phase == 0) {
        if (log->values.empty()) log->mapAtStart = PXFileArrayInspector::RecordMapSize(*log->array);
        log->values.push_back(static_cast<std::int64_t>(value));
    }
    return 0;
}

// Progress starts at 0 and rises through the scan. The linking pass then counts up one at a time
// from 852 and ends between 990 and 1002. After a successful scan the record map is empty.
TEST(NtfsScan, ProgressRisesToAboutAThousand) {
    NEED_IMAGE(image, "small");
    TempMachine m(DriveN(image));
    CPXFileArray a;
    ProgressLog log(&a);
    ASSERT_EQ(a.LoadVolume(u"N:", &OnProgress, reinterpret_cast<std::uint64_t>(&log)), 1);
    ASSERT_GT(log.values.size(), 100u);
    EXPECT_EQ(log.values.front(), 0);
    // The scan counts one step per requested multiple of N / 850 (which may
    // pass 851); the linking pass then counts on from 852.
    auto linking = std::find(log.values.rbegin(), log.values.rend(), 852).base();
    ASSERT_NE(linking, log.values.begin());
    --linking;
    EXPECT_TRUE(std::is_sorted(log.values.begin(), linking));
    // The value just before linking starts shows the scan got close to its end of about 850.
    EXPECT_GE(*(linking - 1), 800);
    // From the linking pass on, each value must be exactly one more than the previous one.
    for (auto v = linking; v + 1 != log.values.end(); ++v) EXPECT_EQ(*(v + 1), *v + 1);
    EXPECT_GE(log.values.back(), 990);
    EXPECT_LE(log.values.back(), 1002);
    EXPECT_EQ(PXFileArrayInspector::RecordMapSize(a), 0u);
}

TEST(NtfsScan, FailuresAndTheirErrors) {
    NEED_IMAGE(image, "small");
    // The process id keeps concurrent runs from sharing the scratch FAT image. mkfs.fat then
    // creates it with 4096 blocks.
    const fs::path fat = fs::temp_directory_path() / ("halvard-fat-" + std::to_string(getpid()));
    RunCommand("mkfs.fat -C '" + fat.string() + "' 4096 >/dev/null 2>&1");
    TempMachine m(DriveN(image) + "[drive F]\ntype = fixed\nroot = f\ndevice = " + fat.string() +
                  "\n");
    CPXFileArray a;
    // Without the colon the name is refused before any volume is touched.
    EXPECT_EQ(a.AddNTFSVolume(u"N", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
    EXPECT_EQ(a.AddNTFSVolume2(u"N:", nullptr, 0), 0);
    // AddNTFSVolume2 reads from the drive opened by OpenDrive; none is open yet.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);  // no open volume

    // A FAT volume: the control calls are not answered, and the raw reader
    // has no NTFS volume data to work from.
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.AddNTFSVolume(u"F:", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    // The failed call left no volume handle (checked just above), so the drive is opened again for
    // the raw reader.
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.AddNTFSVolume2(u"F:", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);

    // LoadVolume picks the FAT reader for a FAT volume, and closes it.
    CPXFileArray f;
    EXPECT_EQ(f.LoadVolume(u"F:\\", nullptr, 0), 1);
    EXPECT_EQ(f.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    // A volume this small is formatted as FAT12, and its root entry is named "F:" with path "F:\".
    EXPECT_EQ(f.GetFatSystem(), 12);
    EXPECT_EQ(f.GetPathName(Named(f, u"F:")[0]), u"F:\\");

    // With the raw load lock held, LoadNTFSVolume refuses to start.
    PXFileArrayInspector::SetRawLoadLock(a, 1);
    EXPECT_EQ(a.LoadNTFSVolume(u"N:", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_STATE);
    fs::remove(fat);
}

// Feeds hand-built attributes straight to FindRuns. The drive must be open so that the cluster
// size and the volume's bounds are known.
TEST(NtfsScan, RunListDecoding) {
    NEED_IMAGE(image, "small");
    TempMachine m(DriveN(image));
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'N'), 1);
    // A non-resident attribute header with a run list at 64.
    auto attribute = [](std::vector<BYTE> runs) {
        std::vector<BYTE> attr(64, 0);
        attr[0] = 0x80;
        attr[8] = 1;
        attr[32] = 64;
        attr.insert(attr.end(), runs.begin(), runs.end());
        while (attr.size() % 8) attr.push_back(0);
        const DWORD length = static_cast<DWORD>(attr.size());
        std::memcpy(attr.data() + 4, &length, 4);
        return attr;
    };
    struct Case {
        const char* what;
        std::vector<BYTE> runs;
        std::vector<PXFA_RUN> expected;  // empty: refused with 13
    };
    // First case: 0x11 means one length byte and one offset byte. That gives 8 clusters at cluster
    // 100, then 4 clusters at 100 − 10 = 90, since 0xF6 is −10 relative to the previous run. Each
    // is scaled by 4096-byte clusters. A 0x01 header has no offset bytes, which makes its run
    // sparse. In "no end", the 16 run bytes bring the attribute to 80 bytes, so no padding zero is
    // added and no terminator exists.
    const std::vector<Case> cases = {
        {"two runs, the second before the first",
         {0x11, 8, 100, 0x11, 4, 0xF6, 0},
         {{8 * 4096, 100 * 4096}, {4 * 4096, 90 * 4096}}},
        {"a sparse run",
         {0x11, 2, 50, 0x01, 3, 0x11, 1, 1, 0},
         {{2 * 4096, 50 * 4096}, {3 * 4096, PXFA_RUN_SPARSE}, {4096, 51 * 4096}}},
        {"nibble 9", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, {}},
        {"no end inside the attribute",
         {0x11, 1, 1, 0x11, 1, 1, 0x11, 1, 1, 0x11, 1, 1, 0x11, 1, 1, 0x11},
         {}},
        {"a cluster before the volume", {0x11, 1, 0x80, 0}, {}},
        {"a cluster past the volume", {0x14, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0}, {}},
        {"a length of 0", {0x11, 0, 5, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> attr = attribute(c.runs);
        std::vector<PXFA_RUN> runs;
        const int ok = a.FindRuns(attr.data(), runs);
        // A refused list must set ERROR_INVALID_DATA and leave the output vector empty, with no
        // partial runs.
        if (c.expected.empty()) {
            EXPECT_EQ(ok, 0) << c.what;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.what;
            EXPECT_TRUE(runs.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(ok, 1) << c.what;
        ASSERT_EQ(runs.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].qwLength, c.expected[i].qwLength) << c.what << " run " << i;
            EXPECT_EQ(runs[i].qwPosition, c.expected[i].qwPosition) << c.what << " run " << i;
        }
    }
    a.CloseDrive();
}

// Hostile records written into a copy of the small image.
class HostileRecords : public ::testing::Test {
protected:
    // Copies the small image to a per-process temp file and mounts the copy as N. A control scan
    // then maps each path to its record, and the editor is opened on the copy only afterwards.
    void SetUp() override {
        NEED_IMAGE(image, "small");
        pristine_ = image;
        copy_ = fs::temp_directory_path() / ("halvard-ntfs-" + std::to_string(getpid()) + ".img");
        fs::copy_file(image, copy_, fs::copy_options::overwrite_existing);
        machine_ = std::make_unique<TempMachine>(DriveN(copy_));
        CPXFileArray a;
        ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
        for (DWORD e : Entries(a))
            records_[Utf8(a.GetPathName(e))] = PXFA_GET(a, e, DWORD, dwMftRecord);
        editor_ = std::make_unique<RecordEditor>(copy_);
    }
    // The machine is dropped before the copy is removed. copy_ stays empty if SetUp stopped before
    // making it.
    void TearDown() override {
        machine_.reset();
        if (!copy_.empty()) fs::remove(copy_);
    }
    // Paths are taken relative to "N:\". at() throws for a path the setup scan did not find.
    std::uint64_t Record(const std::string& path) { return records_.at("N:\\" + path); }

    fs::path pristine_, copy_;
    std::unique_ptr<TempMachine> machine_;
    std::unique_ptr<RecordEditor> editor_;
    std::map<std::string, std::uint64_t> records_;
};

bool HasRecord(CPXFileArray& a, std::uint64_t record) {
    for (DWORD e : Entries(a)) {
        if (PXFA_GET(a, e, DWORD, dwMftRecord) == record) return true;
    }
    return false;
}

// Each case damages a fresh copy of one record. sealed=false writes it without sealing, which
// alone makes "bad update sequence". The control scan either fails with controlError or succeeds
// with or without the record. The raw scan must always succeed with the rest of the volume, and
// the original record is restored after each case.
TEST_F(HostileRecords, DamagedHeadersAndAttributes) {
    const std::uint64_t target = Record("Users\\alice\\Documents\\notes.txt");
    const std::vector<BYTE> original = editor_->Read(target);
    // The offset of the record's first attribute is the word at byte 20 of the record header.
    const std::size_t first = RecordEditor::Get<WORD>(original.data() + 20);
    struct Case {
        const char* what;
        std::function<void(std::vector<BYTE>&)> damage;
        bool sealed;
        DWORD controlError;  // 0: the scan succeeds without the record
        bool rawHasRecord;
    };
    const std::vector<Case> cases = {
        {"bad update sequence", [](std::vector<BYTE>&) {}, false, 1392, false},
        {"first attribute at 0xFFFF", [](auto& r) { RecordEditor::Put<WORD>(r, 20, 0xFFFF); }, true,
         0, false},
        {"attribute length 0", [&](auto& r) { RecordEditor::Put<DWORD>(r, first + 4, 0); }, true, 0,
         false},
        {"attribute length past the end",
         [&](auto& r) { RecordEditor::Put<DWORD>(r, first + 4, 0x10000); }, true, ERROR_READ_FAULT,
         false},
        {"link count 0xFFFF", [](auto& r) { RecordEditor::Put<WORD>(r, 18, 0xFFFF); }, true, 0,
         true},
        {"every name of length 0",
         [](auto& r) {
             // FindAttribute returns 0 once there is no n-th $FILE_NAME (0x30), which ends the
             // loop. The word at +20 is the value offset, and value + 64 is the name-length byte,
             // set to 0 here.
             for (int n = 0; std::size_t name = RecordEditor::FindAttribute(r, 0x30, n); ++n) {
                 r[name + RecordEditor::Get<WORD>(r.data() + name + 20) + 64] = 0;
             }
         },
         true, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> damaged = original;
        c.damage(damaged);
        editor_->Write(target, damaged, c.sealed);

        CPXFileArray control;
        const int ok = control.LoadVolume(u"N:", nullptr, 0);
        if (c.controlError) {
            EXPECT_EQ(ok, 0) << c.what;
            EXPECT_EQ(GetLastError(), c.controlError) << c.what;
        } else {
            EXPECT_EQ(ok, 1) << c.what;
            EXPECT_EQ(HasRecord(control, target), c.rawHasRecord) << c.what;
            if (c.rawHasRecord) {
                // An absurd link count does not change how many names are taken. The four
                // notes.txt entries of the undamaged volume are all still there.
                EXPECT_EQ(Named(control, u"notes.txt").size(), 4u) << c.what;
            }
            ExpectBlockInvariants(control);
        }
        CPXFileArray raw;
        ASSERT_EQ(raw.OpenDrive(u'N'), 1);
        EXPECT_EQ(raw.AddNTFSVolume2(u"N:", nullptr, 0), 1) << c.what;
        EXPECT_EQ(HasRecord(raw, target), c.rawHasRecord) << c.what;
        EXPECT_GT(raw.GetItemCount(1), 3000u) << c.what;
        ExpectBlockInvariants(raw);
        // Restoring after each case makes every case start from the undamaged record.
        editor_->Write(target, original);
    }
}

// Breaks only the run list of fragmented.bin. The scan still succeeds and reports the size from
// the attribute header. Asking for the runs then fails with ERROR_INVALID_DATA and leaves the
// caller's vector as it was.
TEST_F(HostileRecords, DamagedRunListsFailOnlyTheirRunList) {
    const std::uint64_t target = Record("Frag\\fragmented.bin");
    std::vector<BYTE> rec = editor_->Read(target);
    const std::size_t data = RecordEditor::FindAttribute(rec, 0x80);
    ASSERT_NE(data, 0u);
    // The run list starts at the offset stored at +32 of the attribute header, and the attribute
    // ends at its length stored at +4.
    const std::size_t runs = data + RecordEditor::Get<WORD>(rec.data() + data + 32);
    const std::size_t end = data + RecordEditor::Get<DWORD>(rec.data() + data + 4);
    for (const char* what : {"nibble 9", "no end"}) {
        std::vector<BYTE> damaged = rec;
        if (std::string(what) == "nibble 9") {
            damaged[runs] = 0x19;
        } else {
            // Filling with 0x11 leaves no zero terminator anywhere inside the attribute.
            for (std::size_t i = runs; i < end; ++i) damaged[i] = 0x11;
        }
        editor_->Write(target, damaged);
        CPXFileArray a;
        ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1) << what;
        const auto frag = Named(a, u"fragmented.bin");
        ASSERT_EQ(frag.size(), 1u) << what;
        EXPECT_EQ(a.GetSize(frag[0]), 40u * 8192) << what;
        // The pre-filled element shows whether a failing call appends to or clears the vector.
        std::vector<PXFA_RUN> list{{1, 2}};
        EXPECT_EQ(a.GetRunList(frag[0], list), 0u) << what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << what;
        EXPECT_EQ(list.size(), 1u) << what;
        EXPECT_EQ(a.FindEntryData(frag[0], 0), nullptr) << what;
        a.CloseDrive();
    }
}

// Makes bin its own parent, and bob and carol each other's parent. Both scans must put these three
// directly below the dummy root (parent 0) under their bare names. Their descendants still get
// paths through them.
TEST_F(HostileRecords, ParentLoopsHangBelowTheDummyRoot) {
    auto setParent = [&](std::uint64_t record, std::uint64_t parent) {
        std::vector<BYTE> rec = editor_->Read(record);
        const std::size_t name = RecordEditor::FindAttribute(rec, 0x30);
        const std::size_t value = name + RecordEditor::Get<WORD>(rec.data() + name + 20);
        // The parent's own sequence number: a reference with another one
        // would hang below the dummy root without any loop.
        const auto sequence = RecordEditor::Get<WORD>(editor_->Read(parent).data() + 16);
        // A file reference holds the record in its low 48 bits and the sequence number in its top
        // 16.
        RecordEditor::Put<std::uint64_t>(rec, value, parent | (std::uint64_t{sequence} << 48));
        editor_->Write(record, rec);
    };
    const std::uint64_t self = Record("Program Files\\Tool\\bin");
    const std::uint64_t bob = Record("Users\\bob"), carol = Record("Users\\carol");
    setParent(self, self);
    setParent(bob, carol);
    setParent(carol, bob);

    // Pass 0 uses the control scan and pass 1 the raw reader; both must handle the loops alike.
    for (int raw = 0; raw < 2; ++raw) {
        CPXFileArray a;
        if (raw) {
            ASSERT_EQ(a.OpenDrive(u'N'), 1);
            ASSERT_EQ(a.AddNTFSVolume2(u"N:", nullptr, 0), 1);
        } else {
            ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
        }
        ExpectBlockInvariants(a);
        for (const char16_t* name : {u"bin", u"bob", u"carol"}) {
            const auto found = Named(a, name);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(PXFA_GET(a, found[0], DWORD, dwParent), 0u) << Utf8(name);
            EXPECT_EQ(a.GetPathName(found[0]), name);
        }
        EXPECT_EQ(a.GetPathName(Named(a, u"tool.exe")[0]), u"bin\\deep\\er\\est\\tool.exe");
        EXPECT_EQ(a.GetPath(Named(a, u"bobs-notes.txt")[0]), u"carol");
    }
}

// Searches the 199 records after many.dat for one whose base reference (offset 32, low 48 bits)
// names it. It counts that record's names, then points the reference at record 64. The scan must
// then drop exactly those names and give the extension record no entry of its own.
TEST_F(HostileRecords, ExtensionRecordOfAnotherFileIsNotUsed) {
    const std::uint64_t many = Record("Links\\many.dat");
    // An extension record of the file, made to claim another base record.
    std::uint64_t extension = 0;
    int names = 0;
    for (std::uint64_t r = many + 1; r < many + 200 && !extension; ++r) {
        const std::vector<BYTE> rec = editor_->Read(r);
        if ((RecordEditor::Get<std::uint64_t>(rec.data() + 32) & 0xFFFFFFFFFFFFULL) != many)
            continue;
        extension = r;
        while (RecordEditor::FindAttribute(rec, 0x30, names)) ++names;
    }
    ASSERT_NE(extension, 0u);
    ASSERT_GT(names, 0);
    std::vector<BYTE> rec = editor_->Read(extension);
    RecordEditor::Put<std::uint64_t>(rec, 32, 64);
    editor_->Write(extension, rec);

    CPXFileArray a;
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
    int links = 0;
    for (DWORD e : Entries(a)) links += PXFA_GET(a, e, DWORD, dwMftRecord) == many;
    EXPECT_EQ(links, 150 - names);
    EXPECT_FALSE(HasRecord(a, extension));
}

// The damaged attribute length makes LoadVolume fail, as in the damaged-headers cases.
TEST_F(HostileRecords, RecordMapIsEmptiedBeforeEachScan) {
    // A scan that fails keeps its record map; the next one starts empty.
    const std::uint64_t target = Record("Users\\alice\\Documents\\notes.txt");
    std::vector<BYTE> rec = editor_->Read(target);
    const std::size_t first = RecordEditor::Get<WORD>(rec.data() + 20);
    RecordEditor::Put<DWORD>(rec, first + 4, 0x10000);
    editor_->Write(target, rec);
    CPXFileArray a;
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 0);
    ASSERT_GT(PXFileArrayInspector::RecordMapSize(a), 0u);
    ProgressLog log(&a);
    ASSERT_EQ(a.OpenDrive(u'N'), 1);
    EXPECT_EQ(a.AddNTFSVolume(u"N:", &OnProgress, reinterpret_cast<std::uint64_t>(&log)), 0);
    // A value still at 99 would mean no phase-0 report came at all; 0 shows the map was emptied
    // before the scan began.
    EXPECT_EQ(log.mapAtStart, 0u);
    a.CloseDrive();
    ASSERT_GT(PXFileArrayInspector::RecordMapSize(a), 0u);
    // RemoveAll empties the record map that the failed scans left behind.
    EXPECT_EQ(a.RemoveAll(), 1);
    EXPECT_EQ(PXFileArrayInspector::RecordMapSize(a), 0u);
}

}  // namespace
