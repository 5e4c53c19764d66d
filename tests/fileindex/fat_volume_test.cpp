// Opening volumes, file-system detection, sector and cluster reads, and the
// checks of the boot sector before anything is read by it.

#include <gtest/gtest.h>

#include "fat_support.h"

namespace halvard::testing {
namespace {

// A machine whose F: is `bytes`, written to a file of its folder.
struct ImageMachine {
    // Writes the bytes to f.img in a folder named by the process id, and maps drive F: to that
    // image with an empty root folder beside it.
    explicit ImageMachine(const std::vector<BYTE>& bytes) {
        dir = fs::temp_directory_path() / ("halvard-fatimg-" + std::to_string(::getpid()));
        fs::create_directories(dir / "root");
        std::ofstream(dir / "f.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        machine = FatMachine(dir / "f.img", dir / "root");
    }
    // Removes the image and its folder when the test ends.
    ~ImageMachine() { fs::remove_all(dir); }
    fs::path dir;
    std::unique_ptr<TempMachine> machine;
};

// Builds a 16-bit image and rewrites its boot sector. Both 8-byte type text fields, at 54 and 82,
// are first blanked to spaces. Then, when given, the OEM name goes at offset 3 and the two texts
// at at54 and 82, each without a terminator. Byte 16, the FAT count, is set last.
std::vector<BYTE> Sector0(const char* oem, int at54, const char* text54, const char* text82, BYTE fats) {
    FatBuilder b(16, 64);
    BYTE* boot = b.Boot();
    std::memset(boot + 54, ' ', 8);
    std::memset(boot + 82, ' ', 8);
    if (oem) std::memcpy(boot + 3, oem, 8);
    if (text54) std::memcpy(boot + at54, text54, std::strlen(text54));
    if (text82) std::memcpy(boot + 82, text82, std::strlen(text82));
    boot[16] = fats;
    return b.Bytes();
}

// One detection row: the boot-sector texts and FAT count, the OpenDrive result expected, and the
// type GetFatSystem then reports.
struct Detection {
    const char* name;
    const char* oem;
    const char* text54;
    const char* text82;
    BYTE fats;
    int result;
    int type;
};

class DetectionTest : public ::testing::TestWithParam<Detection> {};

TEST_P(DetectionTest, TypeFromTheBootSector) {
    const Detection& d = GetParam();
    ImageMachine m(Sector0(d.oem, 54, d.text54, d.text82, d.fats));
    CPXFileArray a;
    EXPECT_EQ(a.OpenDrive(u'F'), d.result);
    EXPECT_EQ(a.GetFatSystem(), d.type);
    // A successful open leaves no error and a live volume handle; a failed one leaves no handle.
    if (d.result) {
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_NE(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    } else {
        EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    }
    // A rejected sector whose type stayed 0 is reported as ERROR_BAD_FORMAT.
    if (!d.result && d.type == 0) {
        EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    }
    a.CloseDrive();
    // Closing an open volume resets the type to 0. After a failed open, the type found during
    // detection stays.
    EXPECT_EQ(a.GetFatSystem(), d.result ? 0 : d.type);
}

// The rows show that the text at 82 beats the text at 54. With a RECOVERY OEM name and no text,
// the FAT count decides the type. The text match is case-sensitive and needs all five characters.
INSTANTIATE_TEST_SUITE_P(
    Fat, DetectionTest,
    ::testing::Values(
        Detection{"Fat12", nullptr, "FAT12", nullptr, 1, 1, 12},
        Detection{"Fat16", nullptr, "FAT16", nullptr, 1, 1, 16},
        Detection{"Fat32", nullptr, nullptr, "FAT32", 1, 1, 32},
        Detection{"Fat32WinsOverText54", nullptr, "FAT12", "FAT32", 1, 1, 32},
        Detection{"RecoveryWithFats", "RECOVERY", nullptr, nullptr, 2, 1, 32},
        Detection{"RecoveryWithoutFats", "RECOVERY", nullptr, nullptr, 0, 1, 1},
        Detection{"RecoveryBesideText", "RECOVERY", "FAT16", nullptr, 2, 1, 16},
        Detection{"LowerCaseText", nullptr, "fat16", nullptr, 1, 0, 0},
        Detection{"ShortText", nullptr, "FAT", nullptr, 1, 0, 0},
        Detection{"Nothing", nullptr, nullptr, nullptr, 1, 0, 0},
        // The NTFS volume data of this fake cannot be read: type 1, closed.
        Detection{"NtfsWithoutVolumeData", "NTFS    ", "FAT12", "FAT32", 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FatVolume, RecoveryVolumeWithoutFatsKeepsNoEarlierNtfsData) {
    ImageMachine m(Sector0("RECOVERY", 54, nullptr, nullptr, 0));
    CPXFileArray a;
    // What an earlier NTFS volume left behind.
    std::memset(PXFileArrayInspector::NtfsVolumeData(a), 0x5A, 96);
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.GetFatSystem(), 1);
    const std::vector<BYTE> data(PXFileArrayInspector::NtfsVolumeData(a),
                                 PXFileArrayInspector::NtfsVolumeData(a) + 96);
    EXPECT_EQ(data, std::vector<BYTE>(96, 0));
    // With the data zeroed, a later NTFS load of the same drive is refused as ERROR_BAD_FORMAT.
    EXPECT_EQ(a.AddNTFSVolume2(u"F:", nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
}

TEST(FatVolume, OpenFailures) {
    // 300 bytes is shorter than one 512-byte boot sector, so the open fails before any type is
    // read.
    ImageMachine m(std::vector<BYTE>(300, 0));  // shorter than a boot sector
    CPXFileArray a;
    EXPECT_EQ(a.OpenDrive(u'F'), 0);
    EXPECT_EQ(a.GetFatSystem(), 0);
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(a.OpenDrive(u'Q'), 0);  // no such drive
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(a.GetVolumeHandle(), INVALID_HANDLE_VALUE);
    a.CloseDrive();  // closed: nothing changes
    EXPECT_EQ(a.GetFatSystem(), 0);
    // Without a volume, nothing is read and the root entry stays alone.
    EXPECT_EQ(a.ReadDir(0, const_cast<WCHAR*>(u"F:")), 0);
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 0);
    // The count of 1 is the root entry the array keeps.
    EXPECT_EQ(a.GetItemCount(1), 1u);
}

TEST(FatVolume, SectorAndClusterPositions) {
    FatBuilder b(16, 64);
    std::vector<BYTE>& bytes = b.Bytes();
    // The root directory of this image starts at byte 1024, which is sector 2.
    const std::size_t root = 512 * 2, cluster2 = b.ClusterOffset(2), cluster5 = b.ClusterOffset(5);
    bytes[root] = 'R';
    bytes[cluster2] = '2';
    bytes[cluster5] = '5';
    ImageMachine m(bytes);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    BYTE buffer[512] = {};
    ASSERT_EQ(a.ReadCluster12(0, buffer, 512), 1);
    EXPECT_EQ(buffer[0], 'R');
    // ReadCluster12 and ReadCluster16 both read the root directory for 0. For other numbers,
    // ReadCluster12 takes the cluster number itself, while ReadCluster16 takes it minus two, so 5
    // and 3 both land on cluster 5.
    ASSERT_EQ(a.ReadCluster16(0, buffer, 512), 1);
    EXPECT_EQ(buffer[0], 'R');
    ASSERT_EQ(a.ReadCluster12(5, buffer, 512), 1);
    EXPECT_EQ(buffer[0], '5');
    ASSERT_EQ(a.ReadCluster16(3, buffer, 512), 1);
    EXPECT_EQ(buffer[0], '5');
    // ReadLogicalSector counts 512-byte sectors from the start of the volume.
    ASSERT_EQ(a.ReadLogicalSector(static_cast<LONGLONG>(cluster2 / 512), buffer, 512), 1);
    EXPECT_EQ(buffer[0], '2');
    // Past the end of the volume, outside it, or a negative sector: 0.
    EXPECT_EQ(a.ReadLogicalSector(static_cast<LONGLONG>(bytes.size() / 512), buffer, 512), 0);
    EXPECT_EQ(a.ReadLogicalSector(static_cast<LONGLONG>(bytes.size() / 512) - 1, buffer, 1024), 0);
    EXPECT_EQ(a.ReadLogicalSector(-1, buffer, 512), 0);
    EXPECT_EQ(a.ReadLogicalSector(0x7FFFFFFFFFFFFFFF, buffer, 512), 0);
    // Cluster 66 lies beyond the data area and cluster 1 is reserved in FAT, so both reads fail.
    EXPECT_EQ(a.ReadCluster12(66, buffer, 512), 0);
    EXPECT_EQ(a.ReadCluster12(1, buffer, 512), 0);
    EXPECT_EQ(a.ReadCluster16(-1, buffer, 512), 0);
    a.CloseDrive();
    EXPECT_EQ(a.ReadLogicalSector(0, buffer, 512), 0);  // closed

    FatBuilder b32(32, 64);
    b32.Bytes()[b32.ClusterOffset(2)] = '2';
    ImageMachine m32(b32.Bytes());
    CPXFileArray c;
    ASSERT_EQ(c.OpenDrive(u'F'), 1);
    // On FAT32, ReadCluster32 also takes the number minus two, so 0 reads cluster 2.
    ASSERT_EQ(c.ReadCluster32(0, buffer, 512), 1);
    EXPECT_EQ(buffer[0], '2');
    EXPECT_EQ(c.ReadCluster32(64, buffer, 512), 0);
}

TEST(FatVolume, EndAndBadMarksByType) {
    // For each width, eoc is the smallest end-of-chain mark and bad is the bad-cluster mark one
    // below it. The value below bad, and the end mark itself, do not count as bad.
    struct Case { int bits; LONGLONG eoc, notEoc, bad; };
    for (const Case& k : {Case{12, 0xFF8, 0xFF7, 0xFF7}, Case{16, 0xFFF8, 0xFFF7, 0xFFF7},
                          Case{32, 0x0FFFFFF8, 0x0FFFFFF7, 0x0FFFFFF7}}) {
        FatBuilder b(k.bits, 64);
        ImageMachine m(b.Bytes());
        CPXFileArray a;
        ASSERT_EQ(a.OpenDrive(u'F'), 1);
        EXPECT_EQ(a.IsEOC(k.eoc), 1);
        EXPECT_EQ(a.IsEOC(k.notEoc), 0);
        EXPECT_EQ(a.IsBad(k.bad), 1);
        EXPECT_EQ(a.IsBad(k.bad - 1), 0);
        EXPECT_EQ(a.IsBad(k.eoc), 0);
    }
    CPXFileArray none;  // type 0: every value ends a chain and is bad
    EXPECT_EQ(none.IsEOC(2), 1);
    EXPECT_EQ(none.IsBad(2), 1);
}

TEST(FatVolume, BuildSystemTime) {
    CPXFileArray a;
    SYSTEMTIME st{};
    // The time packs the hour, the minute and the seconds halved as 15<<11, 30<<5 and 15, so the
    // second is 15*2 = 30. The date packs the years since 1980, the month and the day as 31<<9,
    // 3<<5 and 15, giving 1980+31 = 2011-03-15.
    a.BuildSystemTime((15 << 11) + (30 << 5) + 15, (31 << 9) + (3 << 5) + 15, st);
    EXPECT_EQ(st.wYear, 2011);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wDayOfWeek, 0);
    EXPECT_EQ(st.wHour, 15);
    EXPECT_EQ(st.wMinute, 30);
    EXPECT_EQ(st.wSecond, 30);
    EXPECT_EQ(st.wMilliseconds, 0);
    // 0xFFFF as a time gives hour 31, minute 63 and second 31*2 = 62, and date 0 gives month 0;
    // none of these is refused.
    a.BuildSystemTime(0xFFFF, 0, st);  // nothing is validated
    EXPECT_EQ(st.wMonth, 0);
    EXPECT_EQ(st.wHour, 31);
    EXPECT_EQ(st.wSecond, 62);
}

// Boot sectors whose geometry is not sound: the volume opens (its type
// text is read), but no FAT read is made from them and nothing divides by
// zero.
struct Corrupt {
    // Each row names a boot-sector field by its byte offset and width (1, 2 or 4 bytes), and gives
    // the value written there over a sound image of the given FAT width.
    const char* name;
    int bits;
    std::size_t at;
    int width;
    DWORD value;
};

class CorruptBootTest : public ::testing::TestWithParam<Corrupt> {};

TEST_P(CorruptBootTest, TheReaderFailsCleanly) {
    const Corrupt& c = GetParam();
    FatBuilder b(c.bits, 64);
    // A sound directory, so that a reader that ignored the checks would
    // find something.
    b.WriteDir({b.RootCluster()}, {FatBuilder::Short("FILE    TXT", 0x20)});
    if (c.width == 1) b.Bytes()[c.at] = static_cast<BYTE>(c.value);
    if (c.width == 2) b.Put16(c.at, static_cast<WORD>(c.value));
    if (c.width == 4) b.Put32(c.at, c.value);
    ImageMachine m(b.Bytes());
    // Also puts FILE.TXT in the folder the machine shows for F:, so the entry exists both in the
    // image and in that folder.
    std::ofstream(m.dir / "root" / "FILE.TXT") << "x";
    CPXFileArray a;
    // Opening still succeeds, since it needs only the type text. The failures come from the
    // readers after it.
    ASSERT_EQ(a.OpenDrive(u'F'), 1);
    EXPECT_EQ(a.LoadFATVolume(u"F:"), 0);
    EXPECT_EQ(a.GetItemCount(1), 1u);  // the root entry alone
    BYTE buffer[512];
    EXPECT_EQ(a.ReadCluster12(0, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.ReadCluster12(3, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.ReadCluster16(1, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.ReadCluster32(1, buffer, sizeof buffer), 0);
    EXPECT_EQ(a.ReadNFatEntry(2), 0u);
    // ReadDir starts from cluster 2, the root used on FAT32, and from 0, the fixed root,
    // otherwise.
    EXPECT_EQ(a.ReadDir(a.GetFatSystem() == 32 ? 2 : 0, const_cast<WCHAR*>(u"F:")), 0);
}

// The offsets are the standard boot-sector fields: 11 bytes per sector, 13 sectors per cluster, 16
// FAT count, 19 16-bit sector count, 22 16-bit FAT size, 36 FAT32 FAT size and 44 FAT32 root
// cluster. The rows refuse sector sizes of 256, 768 and 8192 and 3 sectors per cluster, along with
// the zeros, and a volume of 2 sectors ends inside its FAT.
INSTANTIATE_TEST_SUITE_P(
    Fat, CorruptBootTest,
    ::testing::Values(Corrupt{"BytesPerSector0", 16, 11, 2, 0},
                      Corrupt{"BytesPerSector256", 16, 11, 2, 256},
                      Corrupt{"BytesPerSector768", 12, 11, 2, 768},
                      Corrupt{"BytesPerSector8192", 32, 11, 2, 8192},
                      Corrupt{"SectorsPerCluster0", 16, 13, 1, 0},
                      Corrupt{"SectorsPerCluster3", 12, 13, 1, 3},
                      Corrupt{"NoFat", 16, 16, 1, 0},
                      Corrupt{"FatSize0", 12, 22, 2, 0},
                      Corrupt{"Fat32Size0", 32, 36, 4, 0},
                      Corrupt{"RootCluster0", 32, 44, 4, 0},
                      Corrupt{"RootCluster1", 32, 44, 4, 1},
                      Corrupt{"RootClusterOutside", 32, 44, 4, 66},
                      Corrupt{"NoSectors", 16, 19, 2, 0},
                      Corrupt{"VolumeEndsInTheFat", 16, 19, 2, 2},
                      Corrupt{"HugeFat", 32, 36, 4, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvard::testing
