/*
 * Drives the drive helpers against a simulated machine whose drives are described by config
 * sections handed to TempMachine. FAT and NTFS images are built on the host with mkfs.fat and
 * mkntfs, then bytes in their boot sectors are patched to plant identifiers. Each case then builds
 * its own TempMachine from those sections, creates the drive root folders and checks the system
 * ID, NTFS detection, recovery drive search, folder creation and path splitting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/PX_Drive.h"
#include "temp_machine.h"
#include "win/win.h"

namespace {

using halvard::testing::TempMachine;
namespace fs = std::filesystem;

// Opening with both in and out keeps the file's length and contents, so only the given bytes are
// overwritten at the given offset.
void Patch(const fs::path& image, std::streamoff offset, const std::string& bytes) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The image holds 1024 blocks; offset 3 is the boot sector's OEM name field, which mkfs.fat fills
// with its own name, so an eight-letter oemName replaces it whole.
fs::path MakeFat(const fs::path& folder, const std::string& name, const std::string& oemName = "") {
    const fs::path image = folder / name;
    const std::string command = "mkfs.fat -C '" + image.string() + "' 1024 > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (!oemName.empty()) Patch(image, 3, oemName);
    return image;
}

// mkntfs needs an existing file of the target size, so an empty file is grown to 4 << 20 = 4194304
// bytes first; -F lets it format a regular file.
fs::path MakeNtfs(const fs::path& folder, const std::string& name) {
    const fs::path image = folder / name;
    std::ofstream(image).close();
    fs::resize_file(image, 4 << 20);
    const std::string command = "mkntfs -F -Q -q '" + image.string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return image;
}

// letter + 32 turns an uppercase ASCII letter into its lowercase one, e.g. 'D' (68) gives 'd'
// (100), matching the folder each test creates under m.Folder(); an empty device leaves the device
// line out.
std::string DriveSection(char letter, const char* type, const std::string& device, bool acl) {
    std::string s = std::string("[drive ") + letter + "]\ntype = " + type + "\nroot = " +
                    static_cast<char>(letter + 32) + "\nacl = " + (acl ? "1" : "0") + "\n";
    if (!device.empty()) s += "device = " + device + "\n";
    return s;
}

TEST(PX_Drive, SystemIdFromRealBootSectors) {
    TempMachine probe;  // only for a folder to build the images in
    const fs::path dir = probe.Folder();
    MakeFat(dir, "fat.img");
    MakeFat(dir, "recovery.img", "RECOVERY");
    MakeFat(dir, "mixed.img", "Recovery");
    const fs::path ntfs = MakeNtfs(dir, "ntfs.img");
    const fs::path ntfsRecovery = MakeNtfs(dir, "ntfsrec.img");
    Patch(ntfsRecovery, 496, "RECOVERY");
    const fs::path ntfsOem = MakeNtfs(dir, "ntfsoem.img");
    Patch(ntfsOem, 3, "RECOVERY");

    struct Case {
        const char* image;
        bool acl;
        const char16_t* id;
    };
    const Case cases[] = {
        {"fat.img", false, u"mkfs.fat"},
        {"recovery.img", false, u"RECOVERY"},
        {"mixed.img", false, u"Recovery"},
        {"ntfsrec.img", true, u"RECOVERY"},  // persistent ACLs: the identifier is at 496
        {"ntfs.img", false, u"NTFS    "},    // without them, the OEM name
    };
    // Both the rooted and the bare drive forms must give the same identifier.
    for (const auto& c : cases) {
        TempMachine m(DriveSection('D', "fixed", (dir / c.image).string(), c.acl));
        fs::create_directories(m.Folder() / "d");
        EXPECT_EQ(PX_Drive::GetSystemID(u"D:\\"), c.id) << c.image;
        EXPECT_EQ(PX_Drive::GetSystemID(u"D:"), c.id) << c.image;
    }
    TempMachine none(DriveSection('D', "fixed", "", false));
    EXPECT_EQ(PX_Drive::GetSystemID(u"D:\\"), u"");  // no device behind the drive
    EXPECT_EQ(GetLastError(), 0u);                    // the error line cleared it
}

TEST(PX_Drive, IsNtfsFollowsPersistentAcls) {
    // Neither drive has a device, so the answer comes from the acl setting alone.
    TempMachine m(DriveSection('D', "fixed", "", true) + DriveSection('E', "fixed", "", false));
    fs::create_directories(m.Folder() / "d");
    fs::create_directories(m.Folder() / "e");
    EXPECT_TRUE(PX_Drive::IsNTFS(u"D:\\anything"));
    EXPECT_FALSE(PX_Drive::IsNTFS(u"e"));
    EXPECT_TRUE(PX_Drive::IsNTFS(u"Q:\\"));  // no volume information: TRUE
}

TEST(GetRecoveryDrive, FirstFixedDriveWithTheIdentifier) {
    TempMachine probe;
    const fs::path dir = probe.Folder();
    const std::string plain = MakeFat(dir, "plain.img").string();
    const std::string rec = MakeFat(dir, "rec.img", "RECOVERY").string();
    const std::string mixed = MakeFat(dir, "mixed.img", "recovery").string();
    const std::string ntfsOem = MakeNtfs(dir, "ntfsoem.img").string();
    Patch(ntfsOem, 3, "RECOVERY");
    struct Case {
        const char* name;
        std::string drives;
        const char16_t* expected;
    };
    // The NTFS case has persistent ACLs, so only offset 496 would count and RECOVERY at the OEM
    // name is not found; mixed and lowercase spellings still match.
    const Case cases[] = {
        {"fixed FAT drive", DriveSection('D', "fixed", plain, false) + DriveSection('E', "fixed", rec, false), u"E:\\"},
        {"mixed case", DriveSection('F', "fixed", mixed, false), u"F:\\"},
        {"first wins", DriveSection('D', "fixed", mixed, false) + DriveSection('E', "fixed", rec, false), u"D:\\"},
        {"removable and remote are not opened",
         DriveSection('D', "removable", rec, false) + DriveSection('E', "remote", rec, false), u""},
        {"NTFS with RECOVERY only as OEM name", DriveSection('D', "fixed", ntfsOem, true), u""},
        {"none", DriveSection('D', "fixed", plain, false), u""},
    };
    for (const auto& c : cases) {
        TempMachine m(c.drives);
        // All three roots are made in every case, whichever drives the case defines.
        for (const char* d : {"d", "e", "f"}) fs::create_directories(m.Folder() / d);
        EXPECT_EQ(GetRecoveryDrive(), c.expected) << c.name;
    }
}

TEST(CreateDir, CreatesTheMissingLevels) {
    TempMachine m;
    m.MakeDir("A");
    EXPECT_TRUE(CreateDir(u"C:\\A\\B\\C"));
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "A" / "B" / "C"));
    EXPECT_TRUE(CreateDir(u"C:\\a\\b\\c\\"));  // all present, trailing backslash: nothing more
    // The second call must leave the deepest folder empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(m.DriveC() / "A" / "B" / "C"), fs::directory_iterator()), 0);
    EXPECT_TRUE(CreateDir(u"C:\\New"));
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "New"));
}

TEST(CreateDir, FailingLevelStillTriesTheDeeperOnesAndReportsTrue) {
    TempMachine m;
    m.WriteFile("File", "x");  // a file where a folder should be
    SetLastError(0);
    // Sub cannot be made under a file, yet the call still tries Deeper and returns true.
    EXPECT_TRUE(CreateDir(u"C:\\File\\Sub\\Deeper"));
    EXPECT_FALSE(fs::exists(m.DriveC() / "File" / "Sub"));
    EXPECT_EQ(GetLastError(), 0u);  // each error line cleared the code
}

TEST(PopPathComponent, Splits) {
    const std::pair<const char16_t*, std::pair<const char16_t*, const char16_t*>> cases[] = {
        {u"A\\B", {u"A", u"B"}}, {u"B", {u"B", u""}}, {u"", {u"", u""}},
        {u"A\\B\\C", {u"A", u"B\\C"}}, {u"\\A", {u"", u"A"}},
    };
    // The text before the first backslash is returned and the rest left in path; with no backslash
    // the whole string is returned and path is emptied, and a leading backslash gives an empty
    // component.
    for (const auto& [input, expected] : cases) {
        CString path(input);
        EXPECT_EQ(PopPathComponent(path), expected.first);
        EXPECT_EQ(path, expected.second);
    }
}

}  // namespace
