// The stand-in's NTFS control calls on volume handles, against fsstat and
// ils (sleuthkit) on images made by mkntfs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PXFileArray.h"
#include "inspector.h"
#include "ntfs_fixture.h"
#include "temp_machine.h"
#include "win/ioctl.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::RunCommand;
using halvard::testing::TempMachine;

// Reads a T from an arbitrary byte offset with memcpy, so unaligned fields of the output buffers
// are read without misaligned pointer access.
template <typename T>
T At(const BYTE* p, std::size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

// Looks for "key: " and parses the digits after it, so "First Cluster of MFT" does not match the
// "First Cluster of MFT Mirror" line. A missing key yields ~0ULL, which no real field equals, so
// the comparison fails instead of passing on zero.
std::uint64_t FsstatValue(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + ": ");
    return at == std::string::npos ? ~0ULL : std::stoull(text.substr(at + key.size() + 2));
}

// Opens drive N: as a volume device, sharing read and write, which the NTFS control calls below
// need as their handle.
HANDLE OpenN() {
    return win::CreateFileW(u"\\\\.\\N:", win::GENERIC_READ,
                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

class ControlCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(ControlCalls, VolumeDataAndEveryRecordInUse) {
    std::string why;
    const fs::path image = halvard::testing::NtfsImage(GetParam(), why);
    if (image.empty()) GTEST_SKIP() << why;
    TempMachine m("[drive N]\ntype = fixed\nroot = n\ndevice = " + image.string() + "\n");
    HANDLE h = OpenN();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    BYTE data[96] = {};
    DWORD returned = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 96,
                                     &returned, nullptr));
    EXPECT_EQ(returned, 96u);
    // The expected sizes differ by variant: "large" has 4096-byte sectors and records, "small" has
    // 512-byte sectors and 1024-byte records.
    const bool large = std::string(GetParam()) == "large";
    const std::string fsstat = RunCommand("fsstat '" + image.string() + "'");
    EXPECT_EQ(At<DWORD>(data, 40), large ? 4096u : 512u);
    EXPECT_EQ(At<DWORD>(data, 44), FsstatValue(fsstat, "Cluster Size"));
    EXPECT_EQ(At<DWORD>(data, 48), large ? 4096u : 1024u);
    EXPECT_EQ(At<std::uint64_t>(data, 64), FsstatValue(fsstat, "First Cluster of MFT"));
    EXPECT_EQ(At<std::uint64_t>(data, 72), FsstatValue(fsstat, "First Cluster of MFT Mirror"));
    // The record size reported by the call drives the record count (offset 56 divided by it) and
    // the output buffer size below.
    const DWORD recordSize = At<DWORD>(data, 48);

    // From the top down, each answer is the highest record in use at or
    // below the number asked: the base records met are exactly those ils
    // marks allocated (but for its own virtual folder past the MFT's end).
    std::set<std::uint64_t> peer;
    // ils prints one line per record as "number|flag|...". Only lines starting with a digit and
    // flagged "|a|" count, so header lines and unallocated records are skipped.
    std::istringstream ils(RunCommand("ils -a '" + image.string() + "'"));
    for (std::string line; std::getline(ils, line);) {
        const std::size_t bar = line.find('|');
        if (bar != std::string::npos && line.compare(bar, 3, "|a|") == 0 && isdigit(line[0])) {
            const std::uint64_t r = std::stoull(line.substr(0, bar));
            if (r < At<std::uint64_t>(data, 56) / recordSize) peer.insert(r);
        }
    }
    std::set<std::uint64_t> ours;
    std::vector<BYTE> out(12 + recordSize);
    // The walk starts at the last record number (count minus one) and always asks for one below
    // the last answer, so each call must return a strictly lower record.
    std::uint64_t next = At<std::uint64_t>(data, 56) / recordSize - 1;
    for (;;) {
        if (!win::DeviceIoControl(h, win::FSCTL_GET_NTFS_FILE_RECORD, &next, 8, out.data(),
                                  static_cast<DWORD>(out.size()), &returned, nullptr)) {
            // After record 0 is returned, next wraps to 2^64-1; its low 48 bits name a record far
            // past the end, so the expected end of the walk is this failure.
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            break;
        }
        const std::uint64_t r = At<std::uint64_t>(out.data(), 0);
        // Masking to the 48-bit record number matters only after that wrap. Otherwise this guards
        // against an answer above the request, which would loop forever.
        ASSERT_LE(r, next & 0xFFFFFFFFFFFFULL);
        EXPECT_EQ(At<DWORD>(out.data(), 8), recordSize);
        EXPECT_EQ(std::memcmp(out.data() + 12, "FILE", 4), 0);
        // ils leaves extension records out (they belong to a base record).
        if (At<std::uint64_t>(out.data(), 12 + 32) == 0) ours.insert(r);
        next = r - 1;
    }
    std::vector<std::uint64_t> onlyOurs, onlyPeer;
    std::set_difference(ours.begin(), ours.end(), peer.begin(), peer.end(),
                        std::back_inserter(onlyOurs));
    std::set_difference(peer.begin(), peer.end(), ours.begin(), ours.end(),
                        std::back_inserter(onlyPeer));
    // Both differences are reported with their size and first member, so a mismatch names a record
    // to inspect.
    EXPECT_TRUE(onlyOurs.empty()) << onlyOurs.size() << " records only ours, first "
                                  << (onlyOurs.empty() ? 0 : onlyOurs[0]);
    EXPECT_TRUE(onlyPeer.empty()) << onlyPeer.size() << " records only ils's, first "
                                  << (onlyPeer.empty() ? 0 : onlyPeer[0]);
    // More than 3000 base records shows the walk covered the filled volume, not only the system
    // files.
    EXPECT_GT(ours.size(), 3000u);
    EXPECT_TRUE(win::CloseHandle(h));
}

INSTANTIATE_TEST_SUITE_P(Images, ControlCalls, ::testing::Values("small", "large"));

TEST(ControlCallErrors, Table) {
    std::string why;
    const fs::path image = halvard::testing::NtfsImage("small", why);
    if (image.empty()) GTEST_SKIP() << why;
    // The folder is named per process id, so parallel test processes do not share the FAT image.
    const fs::path dir = fs::temp_directory_path() / ("halvard-ctl-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // mkfs.fat -C counts in KiB, so this is a 4 MiB FAT volume for the "not NTFS" cases.
    RunCommand("mkfs.fat -C '" + (dir / "fat.img").string() + "' 4096 >/dev/null 2>&1");
    TempMachine m("[drive N]\ntype = fixed\nroot = n\ndevice = " + image.string() +
                  "\n[drive F]\ntype = fixed\nroot = f\ndevice = " + (dir / "fat.img").string() +
                  "\n");
    m.WriteFile("plain.txt", "x");
    HANDLE ntfs = OpenN();
    HANDLE fat =
        win::CreateFileW(u"//./F:", win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
    HANDLE file = win::CreateFileW(u"C:\\plain.txt", win::GENERIC_READ, 0, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
    // A handle that was valid once and is already closed, for the closed-handle case.
    HANDLE closed = OpenN();
    win::CloseHandle(closed);
    ASSERT_NE(ntfs, INVALID_HANDLE_VALUE);
    ASSERT_NE(fat, INVALID_HANDLE_VALUE);

    std::vector<BYTE> out(12 + 1024);
    // 2^40 is far beyond the small image's record count, so the lookup must fail rather than
    // search down to an in-use record.
    std::uint64_t zero = 0, past = 1ULL << 40;
    struct Case {
        const char* what;
        HANDLE h;
        DWORD code;
        void* in;
        DWORD inSize;
        DWORD outSize;
        DWORD error;  // 0: success
    };
    // 1036 is 12 bytes of output header plus the small image's 1024-byte record; 1035 and 95 are
    // each one byte short. The error values are the Win32 codes ERROR_INVALID_PARAMETER (87),
    // ERROR_INSUFFICIENT_BUFFER (122), ERROR_INVALID_FUNCTION (1) and ERROR_INVALID_HANDLE (6).
    const Case cases[] = {
        {"record 0", ntfs, win::FSCTL_GET_NTFS_FILE_RECORD, &zero, 8, 1036, 0},
        {"input too short", ntfs, win::FSCTL_GET_NTFS_FILE_RECORD, &zero, 4, 1036, 87},
        {"past the end", ntfs, win::FSCTL_GET_NTFS_FILE_RECORD, &past, 8, 1036, 87},
        {"record buffer short", ntfs, win::FSCTL_GET_NTFS_FILE_RECORD, &zero, 8, 1035, 122},
        {"volume data buffer short", ntfs, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, 95, 122},
        {"unknown code", ntfs, 0x90000, nullptr, 0, 96, 1},
        {"not NTFS", fat, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, 96, 1},
        {"not NTFS, record", fat, win::FSCTL_GET_NTFS_FILE_RECORD, &zero, 8, 1036, 1},
        {"a file, not a volume", file, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, 96, 1},
        {"closed handle", closed, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, 96, 6},
    };
    for (const Case& c : cases) {
        // The 77 and the cleared last error make sure a failing call itself writes 0 bytes
        // returned and its error code, instead of leaving earlier values in place.
        DWORD returned = 77;
        SetLastError(0);
        const BOOL ok = win::DeviceIoControl(c.h, c.code, c.in, c.inSize, out.data(), c.outSize,
                                             &returned, nullptr);
        if (c.error == 0) {
            EXPECT_TRUE(ok) << c.what;
            EXPECT_EQ(returned, 1036u) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            EXPECT_EQ(returned, 0u) << c.what;
        }
    }
    win::CloseHandle(ntfs);
    win::CloseHandle(fat);
    win::CloseHandle(file);
    fs::remove_all(dir);
}

TEST(ControlCallErrors, AttributeShorterThanItsHeaderIsNotRead) {
    std::string why;
    const fs::path copy = halvard::testing::CopyOfNtfsImage("small", "short-attr", why);
    if (copy.empty()) GTEST_SKIP() << why;
    // The volume's $Bitmap record (6) made to end with a resident $DATA of
    // 16 bytes: the value's offset and length would be read past the record.
    halvard::testing::RecordEditor editor(copy);
    std::vector<BYTE> rec = editor.Read(6);
    const std::size_t size = rec.size();
    using halvard::testing::RecordEditor;
    // The first attribute is moved to 16 bytes before the record's end, and bytes-in-use to the
    // full size. With 1024-byte records the attribute sits at 1008, with no end marker after it.
    RecordEditor::Put<WORD>(rec, 20, static_cast<WORD>(size - 16));
    RecordEditor::Put<DWORD>(rec, 24, static_cast<DWORD>(size));
    RecordEditor::Put<DWORD>(rec, size - 16, 0x80);
    RecordEditor::Put<DWORD>(rec, size - 12, 16);
    // The zeroed bytes include the non-resident flag, so the attribute reads as resident although
    // it is shorter than a resident header.
    RecordEditor::Put<std::uint64_t>(rec, size - 8, 0);
    editor.Write(6, rec);

    TempMachine m("[drive N]\ntype = fixed\nroot = n\ndevice = " + copy.string() + "\n");
    HANDLE h = OpenN();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE data[96] = {};
    DWORD returned = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 96,
                                     &returned, nullptr));
    EXPECT_EQ(At<std::uint64_t>(data, 24), 0u);  // free clusters: $Bitmap unreadable
    std::uint64_t six = 6;
    std::vector<BYTE> out(12 + size);
    // The damaged record must still be returned whole; only the free-cluster count gives up.
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_NTFS_FILE_RECORD, &six, 8, out.data(),
                                     static_cast<DWORD>(out.size()), &returned, nullptr));
    EXPECT_EQ(At<std::uint64_t>(out.data(), 0), 6u);
    win::CloseHandle(h);
    fs::remove(copy);
}

TEST(ControlCallErrors, AnMftClaimedFarBeyondItsBitmapIsAnsweredAtOnce) {
    std::string why;
    const fs::path copy = halvard::testing::CopyOfNtfsImage("small", "long-mft", why);
    if (copy.empty()) GTEST_SKIP() << why;
    using halvard::testing::RecordEditor;
    RecordEditor editor(copy);
    // The $MFT's last run made 2^39 clusters long and its sizes 2^50 bytes (its
    // bitmap unchanged) on a volume claiming 2^44 sectors: 2^40 records.
    std::vector<BYTE> rec = editor.Read(0);
    const std::size_t data = RecordEditor::FindAttribute(rec, 0x80);
    ASSERT_NE(data, 0u);
    const std::size_t end = data + RecordEditor::Get<DWORD>(rec.data() + data + 4);
    // The run list starts at the offset stored at 32 of the non-resident header. Each run takes 1
    // header byte plus its length and offset byte counts (low and high nibble), and a zero header
    // ends the list.
    std::size_t run = data + RecordEditor::Get<WORD>(rec.data() + data + 32), last = run;
    for (; rec[run] != 0; run += 1 + (rec[run] & 15) + (rec[run] >> 4)) last = run;
    // The last run's single offset byte is kept, so the long run starts at the same cluster as
    // before.
    const BYTE delta = rec[last + 1 + (rec[last] & 15)];
    // The rewrite has room for only one offset byte, and its 8 bytes must stay inside the
    // attribute.
    ASSERT_EQ(rec[last] >> 4, 1);
    ASSERT_LE(last + 8, end);
    // Header 0x15 means 5 length bytes and 1 offset byte; the length bytes 00 00 00 00 80 read as
    // 0x80 << 32 = 2^39 clusters.
    const BYTE longRun[8] = {0x15, 0, 0, 0, 0, 0x80, delta, 0};
    std::memcpy(rec.data() + last, longRun, sizeof longRun);
    // Offsets 40, 48 and 56 are the allocated, data and initialized sizes. At 2^50 bytes over
    // 1024-byte records they claim 2^40 records, as checked below.
    for (std::size_t field : {40u, 48u, 56u}) {
        RecordEditor::Put<std::uint64_t>(rec, data + field, std::uint64_t{1} << 50);
    }
    editor.Write(0, rec);
    {
        std::fstream boot(copy, std::ios::binary | std::ios::in | std::ios::out);
        // Offset 40 of the boot sector is the total sector count. With the small image's 4 KiB
        // clusters of 8 sectors, 2^39 clusters need 2^42 sectors, which 2^44 covers.
        const std::uint64_t sectors = std::uint64_t{1} << 44;
        boot.seekp(40);
        boot.write(reinterpret_cast<const char*>(&sectors), 8);
    }

    TempMachine m("[drive N]\ntype = fixed\nroot = n\ndevice = " + copy.string() + "\n");
    HANDLE h = OpenN();
    BYTE volume[96] = {};
    DWORD returned = 0;
    ASSERT_TRUE(win::DeviceIoControl(h, win::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, volume, 96,
                                     &returned, nullptr));
    win::CloseHandle(h);
    // The volume data reports the claimed length unchanged, so the index loader must cope with
    // 2^40 records it cannot enumerate one by one.
    ASSERT_GE(At<std::uint64_t>(volume, 56) / 1024, std::uint64_t{1} << 40);
    CPXFileArray a;
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1) << GetLastError();
    EXPECT_GT(a.GetItemCount(1), 3000u);
    // The raw scan stops where the device ends, not where the $MFT claims to.
    CPXFileArray raw;
    ASSERT_EQ(raw.OpenDrive(u'N'), 1);
    EXPECT_EQ(raw.AddNTFSVolume2(u"N:", nullptr, 0), 1) << GetLastError();
    EXPECT_GT(raw.GetItemCount(1), 3000u);
    fs::remove(copy);
}

TEST(ControlCallGeometry, ClustersAbove64KiB) {
    // mkntfs writes sectors per cluster 256 as the byte 0xF8 (2^(256-248)).
    const fs::path dir = fs::temp_directory_path() / ("halvard-big-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "big.img";
    int status = 0;
    RunCommand("truncate -s 256M '" + image.string() + "' && mkntfs -F -f -Q -q -c 131072 '" +
                   image.string() + "' >/dev/null 2>&1",
               &status);
    // Some mkntfs builds refuse 128 KiB clusters, so the test is skipped rather than failed.
    if (status != 0) GTEST_SKIP() << "mkntfs cannot make 128 KiB clusters here";
    {
        std::ifstream in(image, std::ios::binary);
        char boot[14];
        in.read(boot, 14);
        // The check that byte 13 holds the exponent form ensures the index has to decode it, not a
        // plain sectors-per-cluster count.
        ASSERT_EQ(static_cast<BYTE>(boot[13]), 0xF8);
    }
    TempMachine m("[drive N]\ntype = fixed\nroot = n\ndevice = " + image.string() + "\n");
    CPXFileArray a;
    ASSERT_EQ(a.LoadVolume(u"N:", nullptr, 0), 1) << GetLastError();
    std::set<std::u16string> names;
    for (DWORD e : halvard::testing::Entries(a)) names.insert(halvard::testing::NameOf(a, e));
    // The root and system files must each appear exactly once; a wrong cluster size would misplace
    // the $MFT and lose them.
    for (const char16_t* n : {u"N:", u"$MFT", u"$MFTMirr", u"$Bitmap", u"$Extend", u"$UpCase"}) {
        EXPECT_EQ(names.count(n), 1u);
    }
    fs::remove_all(dir);
}

}  // namespace
