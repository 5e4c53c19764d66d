// Drive identities: the disks stand-in over the machine map and the host,
// and the manager's conversions between letters and identities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "disks/PXDisks.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"

namespace {

using halvard::testing::ProfileMachine;

struct Id {
    std::u16string disk;
    DWORD partition;
    std::u16string volume;
    BOOL found;
};

Id IdentityOf(const char16_t* drive) {
    CPXProfilManager m;
    CString disk, volume;
    DWORD part = 99;
    const BOOL found = m.GetPhysicalPropertyofDrive(CString(drive), disk, part, volume);
    return {disk.str(), part, volume.str(), found};
}

TEST(DriveIdentity, OfEachLetterFromItsOwnDisk) {
    ProfileMachine pm;
    struct Case {
        const char16_t* drive;
        Id want;
    };
    const Case cases[] = {
        {u"C:\\", {u"DISK0", 1, u"SYS", TRUE}},
        {u"D:\\", {u"DISK0", 2, u"DATA", TRUE}},
        // E: lies on another disk of the same name, partition 2 too: its
        // volume is its own, not D:'s.
        {u"E:\\", {u"DISK0", 2, u"STICK", TRUE}},
        {u"N:\\", {u"", 0, u"", FALSE}},  // remote: no disk
        {u"Q:\\", {u"", 0, u"", FALSE}},  // no such drive
        {u"", {u"", 0, u"", FALSE}},
    };
    for (const Case& c : cases) {
        const Id got = IdentityOf(c.drive);
        EXPECT_EQ(got.disk, c.want.disk) << halvard::testing::U8(c.drive);
        EXPECT_EQ(got.partition, c.want.partition) << halvard::testing::U8(c.drive);
        EXPECT_EQ(got.volume, c.want.volume) << halvard::testing::U8(c.drive);
        EXPECT_EQ(got.found, c.want.found) << halvard::testing::U8(c.drive);
    }
    EXPECT_TRUE(
        pm.LogHas(u"GetVolumeFromDiskPartition strLocationDiskName DISK0 nLocationPart 2 "
                  u"strVolumeName STICK"));
}

TEST(DriveIdentity, BackToTheLetterThatNowCarriesIt) {
    ProfileMachine pm;
    CPXProfilManager m;
    struct Case {
        const char16_t* disk;
        DWORD partition;
        const char16_t* volume;
        const char16_t* letter;  // null: none
    };
    const Case cases[] = {
        {u"DISK0", 2, u"DATA", u"D"},
        {u"DISK0", 2, u"STICK", u"E"},  // same disk name and partition, told apart by the volume
        {u"DISK0", 1, u"SYS", u"C"},
        {u"disk0", 1, u"SYS", nullptr},  // the disk name is compared exactly
        {u"DISK0", 3, u"DATA", nullptr},
        {u"", 0, u"", nullptr},  // no names: never a drive, not even N:
        {u"DISK1", 2, u"DATA", nullptr},
    };
    for (const Case& c : cases) {
        CString letter(u"unchanged");
        const BOOL found = m.GetLetter(CString(c.disk), c.partition, CString(c.volume), letter);
        EXPECT_EQ(found, c.letter ? TRUE : FALSE) << halvard::testing::U8(c.volume);
        EXPECT_EQ(letter.str(), c.letter ? c.letter : u"unchanged");
    }
}

TEST(DriveIdentity, TheSameVolumeUnderAnotherLetter) {
    // D:'s volume moved to F:.
    ProfileMachine pm(
        "disk = DISK0\npartition = 1\nvolume = SYS\n\n"
        "[drive F]\ntype = fixed\nroot = f\ndisk = DISK0\npartition = 2\nvolume = DATA\n\n");
    CPXProfilManager m;
    CString letter;
    EXPECT_TRUE(m.GetLetter(CString(u"DISK0"), 2, CString(u"DATA"), letter));
    EXPECT_EQ(letter, u"F");
}

TEST(DriveIdentity, VolumeOfADiskPartitionByName) {
    ProfileMachine pm;
    CPXProfilManager m;
    CString volume(u"stale");
    // The first disk of that name (A-Z folded) with the partition gives it.
    EXPECT_TRUE(m.GetVolumeFromDiskPartition(CString(u"disk0"), 2, volume));
    EXPECT_EQ(volume, u"DATA");
    EXPECT_TRUE(m.GetVolumeFromDiskPartition(CString(u"DISK0"), 1, volume));
    EXPECT_EQ(volume, u"SYS");
    EXPECT_FALSE(m.GetVolumeFromDiskPartition(CString(u"DISK0"), 5, volume));
    EXPECT_EQ(volume, u"");
    EXPECT_FALSE(m.GetVolumeFromDiskPartition(CString(u"NONE"), 1, volume));
}

TEST(DriveIdentity, DisksStandInListsDisksAndPartitions) {
    ProfileMachine pm;
    CPXSystem system;
    ASSERT_TRUE(system.EnumerateDisks());
    ASSERT_EQ(system.GetDiskCount(), 2);  // DISK0 and the other disk numbered 7
    EXPECT_EQ(system.GetDiskAt(1).dwDiskNumber, 7u);
    EXPECT_EQ(system.GetDiskAt(5).dwDiskNumber, PXDISK_NONE);
    EXPECT_EQ(CPXSystem::GetDiskNumber(u'e'), 7u);
    EXPECT_EQ(CPXSystem::GetDiskNumber(u'N'), PXDISK_NONE);
    EXPECT_EQ(CPXSystem::GetPartitionNumber(u'D'), 2u);
    CPXDisk disk;
    ASSERT_TRUE(disk.Open(system.GetDiskAt(0).dwDiskNumber));
    ASSERT_TRUE(disk.Enumerate());
    EXPECT_EQ(disk.GetPartitionCount(), 2);
    WCHAR small[3];
    EXPECT_FALSE(disk.GetName(small, 3));  // "DISK0" does not fit
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(disk.GetPartitionAt(9).dwPartitionNumber, 0u);
    disk.Close();
    EXPECT_FALSE(disk.Enumerate());
    EXPECT_FALSE(disk.Open(12345));
}

// A drive without an identity in the map, whose folder lies on a host block
// device, takes the host's: checked against blkid and sysfs as peers.
TEST(DriveIdentity, FromTheHostBlockDevice) {
    ProfileMachine pm("", "localappdata = C:\\Users\\alice\\AppData\\Local\n");
    struct stat st {};
    ASSERT_EQ(::stat(pm.C().c_str(), &st), 0);
    if (major(st.st_dev) == 0) GTEST_SKIP() << "the test folder is not on a block device";
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string sys = std::filesystem::canonical("/sys/dev/block/" + dev).string();
    const std::string name = std::filesystem::path(sys).filename().string();
    const std::string cmd = "blkid -s UUID -o value /dev/" + name;
    std::string uuid;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[128] = {};
        if (fgets(buf, sizeof buf, p)) uuid = buf;
        pclose(p);
    }
    while (!uuid.empty() && (uuid.back() == '\n' || uuid.back() == ' ')) uuid.pop_back();
    const bool isPartition = std::filesystem::exists(sys + "/partition");
    const std::string diskName =
        isPartition ? std::filesystem::path(sys).parent_path().filename().string() : name;

    const Id got = IdentityOf(u"C:\\");
    EXPECT_EQ(halvard::testing::U8(got.disk), diskName);
    EXPECT_EQ(halvard::testing::U8(got.volume), uuid);
    if (!isPartition) {
        EXPECT_EQ(got.partition, 0u);
    }
    EXPECT_EQ(got.found, !uuid.empty() ? TRUE : FALSE);
    if (!uuid.empty()) {
        CPXProfilManager m;
        CString letter;
        EXPECT_TRUE(m.GetLetter(CString(got.disk.c_str()), got.partition,
                                CString(got.volume.c_str()), letter));
        EXPECT_EQ(letter, u"C");
    }
}

}  // namespace
