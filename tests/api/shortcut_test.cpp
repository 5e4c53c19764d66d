// The emergency shortcut through CreateShortcut; every link written is read
// back with lnkinfo.
#include <gtest/gtest.h>

#include "hive_builder.h"
#include "read_utf16.h"
#include "api/shortcut.h"
#include "lnk_reader.h"
#include "options_fixture.h"
#include "shelllink/ShellLink.h"

namespace {

namespace fs = std::filesystem;
using namespace halvard::testing;

// This is a removable FAT32 drive E: labelled STICK, rooted at the host folder "e"; the link's
// drive type and label checks read these values back.
const char* kDrives = "[drive E]\ntype = removable\nroot = e\nfilesystem = FAT32\nlabel = STICK\n";
// This common-desktop key points into C:, which is where links for destinations on the user
// partition are expected.
const char* kDesktop = "commondesktop = C:\\Users\\Public\\Desktop\n";

class Shortcut : public OptionsTest {
protected:
    // The host folder "e" is created so that drive E: exists, and the public desktop so a link can
    // be written there; keys can be passed in to test a missing desktop or one on X:.
    void StartOn(bool recovery, const std::string& keys = kDesktop) {
        Start(recovery, kDrives, keys);
        fs::create_directories(Host("e"));
        M().Machine().MakeDir("Users/Public/Desktop");
        ClearLog();
    }
    // Files in a host folder, by name.
    std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        }
        // Sorting makes the comparisons independent of the order the directory is read in.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The destination is on E: while the user partition is C:\, so the link goes to E:'s root with
// target E:\Emergency, and no drive identification is logged.
TEST_F(Shortcut, OnAnotherDriveTheLinkGoesToItsRoot) {
    StartOn(false);
    ASSERT_EQ(PXFBackup.PXProfile.strUPLetter.str(), u"C:\\");
    SetDestinationFolder(u"E:\\Backups");
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    const LnkInfo info = ReadLnk(Host("e/Backup.lnk"));
    ASSERT_TRUE(info.ok) << info.text;
    EXPECT_EQ(info.localPath, "E:\\Emergency");
    EXPECT_EQ(info.driveType, "Removable");
    EXPECT_EQ(info.label, "STICK");
    EXPECT_EQ(NewLogCount("Drive USB E:\\Backups"), 1);
    EXPECT_EQ(NewLogCount("strLinkPath : E:\\Backup.lnk"), 1);
    EXPECT_EQ(NewLogCount("Create shortcut succeed"), 1);
    EXPECT_EQ(NewLogCount("COS_Identify::IdentifyFrom"), 0);  // no identification needed
    EXPECT_EQ(NewLogCount("PXFBackup.PXProfile.strDestinationFolder.Left(3) E:\\"), 1);

    // Again: the link is replaced by a new one.
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    EXPECT_EQ(NewLogCount("Create shortcut succeed"), 2);
    // Only one file remains after the second call: the link was overwritten, not written under a
    // second name.
    EXPECT_EQ(FilesIn(Host("e")), (std::vector<std::string>{"Backup.lnk"}));
}

TEST_F(Shortcut, OnTheUserPartitionTheLinkGoesToTheDesktop) {
    StartOn(false);
    SetDestinationFolder(u"c:\\data");  // letters of different case count as equal
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    const LnkInfo info = ReadLnk(C() / "Users/Public/Desktop/Backup.lnk");
    ASSERT_TRUE(info.ok) << info.text;
    EXPECT_EQ(info.localPath, "c:\\Emergency");
    EXPECT_EQ(info.driveType, "Fixed");
    EXPECT_EQ(info.relativePath, "..\\..\\..\\Emergency");
    EXPECT_EQ(NewLogCount("tcTemp : C:\\Users\\Public\\Desktop"), 1);
    EXPECT_EQ(NewLogCount("strLinkPath : C:\\Users\\Public\\Desktop\\Backup.lnk"), 1);
    EXPECT_EQ(NewLogCount("strTargetFolder : c:\\Emergency"), 1);
    EXPECT_EQ(NewLogCount("Create shortcut succeed"), 1);
}

// In recovery the desktop key names X:, and the log shows that value, but the link is written on
// C:, the user partition.
TEST_F(Shortcut, RecoveryDesktopOnXIsTakenOnC) {
    StartOn(true, "commondesktop = X:\\Users\\Public\\Desktop\n");
    ASSERT_EQ(PXFBackup.PXProfile.strUPLetter.str(), u"C:\\");
    SetDestinationFolder(u"C:\\Backups");
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    const LnkInfo info = ReadLnk(C() / "Users/Public/Desktop/Backup.lnk");
    ASSERT_TRUE(info.ok) << info.text;
    EXPECT_EQ(info.localPath, "C:\\Emergency");
    EXPECT_EQ(NewLogCount("tcTemp : X:\\Users\\Public\\Desktop"), 1);
    EXPECT_EQ(NewLogCount("strLinkPath : C:\\Users\\Public\\Desktop\\Backup.lnk"), 1);
}

// No ".lnk" is appended: the file on E: has exactly the given name and is still a readable link.
TEST_F(Shortcut, NameWithoutExtensionIsUsedAsGiven) {
    StartOn(false);
    SetDestinationFolder(u"E:\\");
    EXPECT_EQ(CreateShortcut(u"Emergency backup"), 0u);
    EXPECT_EQ(FilesIn(Host("e")), (std::vector<std::string>{"Emergency backup"}));
    EXPECT_EQ(ReadLnk(Host("e/Emergency backup")).localPath, "E:\\Emergency");
}

// Every case returns 0 and adds exactly one failure line (with its double space); afterwards no
// file exists on E:, on the desktop or in Users\Public, and C:'s root holds at most test.log.
TEST_F(Shortcut, NothingIsCreatedForAnEmptyDestinationOrAnUnsafeName) {
    StartOn(false);
    struct {
        LPCWSTR destination, name;
    } cases[] = {
        {u"", u"Backup.lnk"},
        {u"E:\\Backups", u""},
        {u"E:\\Backups", nullptr},
        {u"E:\\Backups", u"."},
        {u"E:\\Backups", u".."},
        {u"E:\\Backups", u"..\\Backup.lnk"},
        {u"E:\\Backups", u"sub\\Backup.lnk"},
        {u"E:\\Backups", u"sub/Backup.lnk"},
        {u"E:\\Backups", u"C:Backup.lnk"},
        {u"c:\\data", u"..\\..\\Backup.lnk"},
        {u"E:\\Backups", u"bad|name.lnk"},  // refused by the file system
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.name ? c.name : u"(null)"));
        SetDestinationFolder(c.destination);
        EXPECT_EQ(CreateShortcut(c.name), 0u);
        // n is the running total, so each case must add exactly one failure line.
        EXPECT_EQ(NewLogCount("Create shortcut  failed"), ++n);
    }
    EXPECT_TRUE(FilesIn(Host("e")).empty());
    EXPECT_TRUE(FilesIn(C() / "Users/Public/Desktop").empty());
    EXPECT_TRUE(FilesIn(C() / "Users/Public").empty());
    EXPECT_TRUE(FilesIn(C()).empty() || FilesIn(C()) == std::vector<std::string>{"test.log"});
}

// A file at that name that is not a shell link is left byte for byte and the call logs a failure,
// while a link saved by CShellLink with another target is overwritten with E:\Emergency.
TEST_F(Shortcut, AFileThatIsNoLinkIsNeverReplaced) {
    StartOn(false);
    std::ofstream(Host("e/Backup.lnk"), std::ios::binary) << "my notes";
    SetDestinationFolder(u"E:\\Backups");
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    EXPECT_EQ(ReadBytes(Host("e/Backup.lnk")), "my notes");
    EXPECT_EQ(NewLogCount("Create shortcut  failed"), 1);

    // An older shell link is replaced.
    CShellLink older;
    older.SetPath(u"E:\\Elsewhere");
    ASSERT_TRUE(older.Save(u"E:\\Old.lnk"));
    EXPECT_EQ(CreateShortcut(u"Old.lnk"), 0u);
    EXPECT_EQ(ReadLnk(Host("e/Old.lnk")).localPath, "E:\\Emergency");
}

// With no desktop key, a destination on C: has nowhere to put the link; the RETURNED line is
// expected with its "%s" left unfilled.
TEST_F(Shortcut, NoDesktopFolder) {
    StartOn(false, "");
    SetDestinationFolder(u"C:\\data");
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    EXPECT_EQ(NewLogCount("No value obtain in SHGetSpecialFolderPath DESKTOP so creation of shortcut is impossible"),
              1);
    EXPECT_EQ(NewLogCount("Create shortcut  failed"), 1);
    EXPECT_EQ(NewLogCount("CreateShortcut %s : RETURNED 0"), 1);
}

// A SOFTWARE hive with CurrentVersion "5.0" and a SYSTEM hive with an empty ControlSet001 make the
// desktop lookup log its "XP DESKTOP" message instead.
TEST_F(Shortcut, OlderInstalledReleaseAsksForTheSameFolder) {
    StartOn(false, "");
    const fs::path config = C() / "windows/system32/config";
    fs::create_directories(config);
    HiveBuilder software;
    software.Set("Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "string:5.0");
    ASSERT_TRUE(software.Write(config / "SOFTWARE"));
    ASSERT_TRUE(HiveBuilder().Key("ControlSet001").Write(config / "SYSTEM"));
    SetDestinationFolder(u"C:\\data");
    EXPECT_EQ(CreateShortcut(u"Backup.lnk"), 0u);
    EXPECT_EQ(NewLogCount("No value obtain in SHGetSpecialFolderPath XP DESKTOP so creation of shortcut is impossible"),
              1);
    EXPECT_EQ(NewLogCount("Create shortcut  failed"), 1);
}

// CreateLink returns 1 when the link is saved and 0 when the path cannot be written (a drive named
// ":" or missing folders); each of the three calls logs its target.
TEST_F(Shortcut, CreateLinkReportsSaving) {
    StartOn(false);
    EXPECT_EQ(CreateLink(u"E:\\Emergency", u"E:\\direct.lnk"), 1);
    EXPECT_EQ(ReadLnk(Host("e/direct.lnk")).localPath, "E:\\Emergency");
    EXPECT_EQ(CreateLink(u"E:\\Emergency", u":\\direct.lnk"), 0);
    EXPECT_EQ(CreateLink(u"E:\\Emergency", u"E:\\no\\such\\folder.lnk"), 0);
    EXPECT_EQ(NewLogCount("lpszPathObj : E:\\Emergency"), 3);
}

}  // namespace
