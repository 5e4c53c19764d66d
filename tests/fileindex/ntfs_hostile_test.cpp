// NTFS volumes made by mkntfs and ntfs-3g, then damaged the way a hostile
// image would be: a $MFT whose run list maps nothing, a bitmap claiming
// gigabytes, attribute lists naming tens of thousands of records, and names
// that a path would read as several components or as a step up.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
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
using halvard::testing::NameOf;
using halvard::testing::RecordEditor;
using halvard::testing::RunCommand;
using halvard::testing::TempMachine;


// The record of the entry named `name` in an index of the volume.
std::uint64_t RecordOf(CPXFileArray& a, const std::u16string& name) {
    for (DWORD e : Entries(a)) {
        if (NameOf(a, e) == name) return PXFA_GET(a, e, DWORD, dwMftRecord);
    }
    return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `body` in a child process whose data may grow by `bytes` at most
// beyond what it holds when it starts; the child's exit code, or -1 when it
// did not exit (an allocation past the cap aborts it).
int RunWithMemoryCap(std::uint64_t bytes, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t dataKiB = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmData:", 0) == 0) dataKiB = std::stoull(line.substr(7));
        }
        const rlimit cap{dataKiB * 1024 + bytes, dataKiB * 1024 + bytes};
        if (dataKiB == 0 || setrlimit(RLIMIT_DATA, &cap) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first run of a non-resident attribute at `attr` of a record:
// (first cluster, clusters).
std::pair<std::uint64_t, std::uint64_t> FirstRun(const std::vector<BYTE>& rec, std::size_t attr) {
    const std::size_t at = attr + RecordEditor::Get<WORD>(rec.data() + attr + 32);
    const int lengthBytes = rec[at] & 15, offsetBytes = rec[at] >> 4;
    std::uint64_t clusters = 0, lcn = 0;
    for (int i = 0; i < lengthBytes; ++i) clusters |= std::uint64_t{rec[at + 1 + i]} << (8 * i);
    for (int i = 0; i < offsetBytes; ++i) lcn |= std::uint64_t{rec[at + 1 + lengthBytes + i]} << (8 * i);
    return {lcn, clusters};
}

// Writes a non-resident attribute list of `bytes` bytes, stored from cluster
// `lcn`, into a record: in place of the attribute at `at` (keeping its
// length), or at the end marker when `at` is 0.
void PutAttributeList(std::vector<BYTE>& rec, std::size_t at, std::uint64_t lcn,
                      std::uint64_t bytes, std::uint64_t clusterBytes) {
    DWORD length = 72;
    if (at == 0) {
        at = RecordEditor::Get<DWORD>(rec.data() + 24) - 8;  // the end marker
        ASSERT_EQ(RecordEditor::Get<DWORD>(rec.data() + at), 0xFFFFFFFFu);
        ASSERT_LE(at + length + 8, rec.size());
        RecordEditor::Put<DWORD>(rec, at + length, 0xFFFFFFFF);
        RecordEditor::Put<DWORD>(rec, 24, static_cast<DWORD>(at + length + 8));
    } else {
        length = RecordEditor::Get<DWORD>(rec.data() + at + 4);
        ASSERT_GE(length, 72u);
    }
    const std::uint64_t clusters = (bytes + clusterBytes - 1) / clusterBytes;
    ASSERT_LT(clusters, 0x8000u);
    ASSERT_LT(lcn, 0x800000u);
    std::fill(rec.begin() + static_cast<std::ptrdiff_t>(at),
              rec.begin() + static_cast<std::ptrdiff_t>(at + length), 0);
    RecordEditor::Put<DWORD>(rec, at, 0x20);
    RecordEditor::Put<DWORD>(rec, at + 4, length);
    rec[at + 8] = 1;                                    // non-resident
    RecordEditor::Put<WORD>(rec, at + 10, 64);          // name offset
    RecordEditor::Put<WORD>(rec, at + 14, 0x30);        // attribute id
    RecordEditor::Put<std::uint64_t>(rec, at + 24, clusters - 1);
    RecordEditor::Put<WORD>(rec, at + 32, 64);          // run list offset
    RecordEditor::Put<std::uint64_t>(rec, at + 40, clusters * clusterBytes);
    RecordEditor::Put<std::uint64_t>(rec, at + 48, bytes);
    RecordEditor::Put<std::uint64_t>(rec, at + 56, bytes);
    const BYTE run[7] = {0x32, BYTE(clusters), BYTE(clusters >> 8), BYTE(lcn), BYTE(lcn >> 8),
                         BYTE(lcn >> 16), 0};
    std::copy(run, run + 7, rec.begin() + static_cast<std::ptrdiff_t>(at + 64));
}

// A copy of the small test image, with the record editor and a machine whose
// drive N: it is.
class DamagedVolume : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        copy_ = halvard::testing::CopyOfNtfsImage("small", "damaged", why);
        if (copy_.empty()) GTEST_SKIP() << why;
        editor_ = std::make_unique<RecordEditor>(copy_);
        machine_ = std::make_unique<TempMachine>(DriveN(copy_));
    }
    void TearDown() override {
        machine_.reset();
        if (!copy_.empty()) fs::remove(copy_);
    }
    void WriteBoot(std::size_t at, std::uint64_t value) {
        std::fstream boot(copy_, std::ios::binary | std::ios::in | std::ios::out);
        boot.seekp(static_cast<std::streamoff>(at));
        boot.write(reinterpret_cast<const char*>(&value), 8);
    }
    void WriteBytes(std::uint64_t at, const std::vector<BYTE>& bytes) {
        std::fstream out(copy_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::uint64_t ClusterBytes() {
        std::ifstream in(copy_, std::ios::binary);
        BYTE boot[14];
        in.read(reinterpret_cast<char*>(boot), 14);
        return std::uint64_t{RecordEditor::Get<WORD>(boot + 11)} * boot[13];
    }

    fs::path copy_;
    std::unique_ptr<RecordEditor> editor_;
    std::unique_ptr<TempMachine> machine_;
};

TEST_F(DamagedVolume, AnMftRunListThatMapsNothingIsRefused) {
    // One changed byte: the first header byte of the $MFT's run list.
    std::vector<BYTE> rec = editor_->Read(0);
    const std::size_t data = RecordEditor::FindAttribute(rec, 0x80);
    ASSERT_NE(data, 0u);
    rec[data + RecordEditor::Get<WORD>(rec.data() + data + 32)] = 0;
    editor_->Write(0, rec);

    CPXFileArray control;
    EXPECT_EQ(control.LoadVolume(u"N:", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), 1392u);
    CPXFileArray raw;
    if (raw.OpenDrive(u'N')) {
        EXPECT_EQ(raw.AddNTFSVolume2(u"N:", nullptr, 0), 0);
    }
    EXPECT_EQ(raw.GetItemCount(1), 0u);
}

TEST_F(DamagedVolume, ABitmapClaimingGigabytesIsNeverHeld) {
    // The $MFT claims 2^40 records on a volume claiming 2^44 sectors (as a
    // last run of 2^39 clusters), and its $BITMAP 4 GiB, all of it sparse:
    // the device holds 48 MiB.
    std::vector<BYTE> rec = editor_->Read(0);
    const std::size_t data = RecordEditor::FindAttribute(rec, 0x80);
    std::size_t run = data + RecordEditor::Get<WORD>(rec.data() + data + 32), last = run;
    for (; rec[run] != 0; run += 1 + (rec[run] & 15) + (rec[run] >> 4)) last = run;
    ASSERT_EQ(rec[last] >> 4, 1);
    const BYTE delta = rec[last + 1 + (rec[last] & 15)];
    const BYTE longRun[8] = {0x15, 0, 0, 0, 0, 0x80, delta, 0};
    ASSERT_LE(last + 8, data + RecordEditor::Get<DWORD>(rec.data() + data + 4));
    std::copy(longRun, longRun + 8, rec.begin() + static_cast<std::ptrdiff_t>(last));
    for (std::size_t field : {40u, 48u, 56u}) {
        RecordEditor::Put<std::uint64_t>(rec, data + field, std::uint64_t{1} << 50);
    }
    const std::size_t bitmap = RecordEditor::FindAttribute(rec, 0xB0);
    ASSERT_NE(bitmap, 0u);
    ASSERT_EQ(rec[bitmap + 8], 1) << "the $MFT's bitmap is resident";
    const std::size_t runs = bitmap + RecordEditor::Get<WORD>(rec.data() + bitmap + 32);
    ASSERT_LE(runs + 6, bitmap + RecordEditor::Get<DWORD>(rec.data() + bitmap + 4));
    const std::uint64_t claimed = std::uint64_t{4} << 30;
    const std::uint64_t clusters = claimed / ClusterBytes();
    const BYTE sparse[6] = {0x04, BYTE(clusters), BYTE(clusters >> 8), BYTE(clusters >> 16),
                            BYTE(clusters >> 24), 0};
    std::copy(sparse, sparse + 6, rec.begin() + static_cast<std::ptrdiff_t>(runs));
    RecordEditor::Put<std::uint64_t>(rec, bitmap + 24, clusters - 1);
    for (std::size_t field : {40u, 48u, 56u}) {
        RecordEditor::Put<std::uint64_t>(rec, bitmap + field, claimed);
    }
    editor_->Write(0, rec);
    WriteBoot(40, std::uint64_t{1} << 44);

    // 256 MiB more than the process holds: far less than the claim.
    const int code = RunWithMemoryCap(256ULL << 20, [] {
        CPXFileArray control;
        const int loaded = control.LoadVolume(u"N:", nullptr, 0);
        CPXFileArray raw;
        if (raw.OpenDrive(u'N')) raw.AddNTFSVolume2(u"N:", nullptr, 0);
        return loaded == 0 && GetLastError() == 1392 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(DamagedVolume, AttributeListsOfTensOfThousandsOfRecordsCostTheirLength) {
    // A 1 MiB attribute list (stored over the $LogFile's clusters) naming
    // 43,690 records: given to a file's record, then to the $MFT's own.
    const std::vector<BYTE> logFile = editor_->Read(2);
    const auto [lcn, clusters] = FirstRun(logFile, RecordEditor::FindAttribute(logFile, 0x80));
    const std::uint64_t clusterBytes = ClusterBytes();
    constexpr std::uint64_t kBytes = 1 << 20;
    ASSERT_GE(clusters * clusterBytes, kBytes);
    std::vector<BYTE> list(kBytes, 0);
    for (std::size_t at = 0, i = 1; at + 24 <= list.size(); at += 24, ++i) {
        RecordEditor::Put<DWORD>(list, at, 0x80);
        RecordEditor::Put<WORD>(list, at + 4, 24);
        RecordEditor::Put<std::uint64_t>(list, at + 16, i | (std::uint64_t{1} << 48));
    }
    WriteBytes(lcn * clusterBytes, list);

    std::uint64_t target = 0;
    {
        CPXFileArray a;
        ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
        target = RecordOf(a, u"SYSTEM");
        ASSERT_NE(target, 0u);
    }
    std::vector<BYTE> file = editor_->Read(target);
    PutAttributeList(file, 0, lcn, kBytes, clusterBytes);
    editor_->Write(target, file);
    auto started = std::chrono::steady_clock::now();
    CPXFileArray a;
    EXPECT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1) << GetLastError();
    EXPECT_EQ(RecordOf(a, u"SYSTEM"), target);
    EXPECT_LT(SecondsSince(started), 5.0);

    std::vector<BYTE> mft = editor_->Read(0);
    // The $MFT's record has no room left: the list takes its name's place.
    PutAttributeList(mft, RecordEditor::FindAttribute(mft, 0x30), lcn, kBytes, clusterBytes);
    editor_->Write(0, mft);
    started = std::chrono::steady_clock::now();
    CPXFileArray b;
    EXPECT_EQ(b.LoadVolume(u"N:", nullptr, 0), 0);
    EXPECT_LT(SecondsSince(started), 5.0);
}

// Names that a path would read as several components, or as a step in
// place or up: on a volume made by mkntfs and filled through ntfs-3g, with
// two more names changed to "." and ".." in the records of the image.
TEST(NtfsNames, NoPathClimbsOrSplitsAName) {
    const fs::path dir = fs::temp_directory_path() / ("halvard-names-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "names.img";
    int status = 0;
    const std::string log = RunCommand(
        std::string(HALVARD_NTFS_SCRIPT) + " '" + image.string() + "' 8 4096 512 names 2>&1", &status);
    if (status == 77) GTEST_SKIP() << "FUSE cannot mount ntfs-3g here: " << log;
    ASSERT_EQ(status, 0) << log;
    TempMachine m(DriveN(image));
    {
        CPXFileArray before;
        ASSERT_EQ(before.LoadVolume(u"N:", nullptr, 0), 1);
        RecordEditor editor(image);
        for (const auto& [from, to] : {std::pair{u"dot.txt", u"."}, std::pair{u"dots.txt", u".."}}) {
            const std::uint64_t record = RecordOf(before, from);
            ASSERT_NE(record, 0u);
            std::vector<BYTE> rec = editor.Read(record);
            const std::size_t name = RecordEditor::FindAttribute(rec, 0x30);
            const std::size_t value = name + RecordEditor::Get<WORD>(rec.data() + name + 20);
            const std::u16string text = to;
            rec[value + 64] = static_cast<BYTE>(text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                RecordEditor::Put<char16_t>(rec, value + 66 + 2 * i, text[i]);
            }
            editor.Write(record, rec);
        }
    }

    for (const bool rawScan : {false, true}) {
        CPXFileArray a;
        if (rawScan) {
            ASSERT_EQ(a.OpenDrive(u'N'), 1);
            ASSERT_EQ(a.AddNTFSVolume2(u"N:", nullptr, 0), 1);
        } else {
            ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1);
        }
        ExpectBlockInvariants(a);
        std::set<std::u16string> paths;
        for (DWORD e : Entries(a)) {
            const std::u16string name = NameOf(a, e);
            EXPECT_EQ(name.find_first_of(u"\\/"), std::u16string::npos) << rawScan;
            EXPECT_NE(name, u".");
            EXPECT_NE(name, u"..");
            paths.insert(a.GetPathName(e));
        }
        EXPECT_TRUE(paths.count(u"N:\\Users\\alice\\ok.txt"));
        EXPECT_TRUE(paths.count(u"N:\\Users\\alice\\x:y.txt"));  // ":" is kept
        EXPECT_FALSE(paths.count(u"N:\\Windows\\evil.dll"));
        for (const auto& p : paths) {
            EXPECT_EQ(p.find(u"\\..\\"), std::u16string::npos);
            EXPECT_EQ(p.find(u"evil"), std::u16string::npos);
            EXPECT_EQ(p.find(u"slash"), std::u16string::npos);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
