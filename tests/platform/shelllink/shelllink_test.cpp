// Shell links written by CShellLink, read back with lnkinfo (liblnk-utils).
#include "shelllink/ShellLink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lnk_reader.h"
#include "temp_machine.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::LnkInfo;
using halvard::testing::ReadLnk;
using halvard::testing::TempMachine;

// Reads the whole file into a string.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds a removable E: drive rooted at the host folder e; its label and serial must reappear in the
// volume data of links to it.
const char* kDrives =
    "[drive E]\ntype = removable\nroot = e\nfilesystem = FAT32\nlabel = STICK\nserial = 00C0FFEE\n";

TEST(ShellLink, ReadBackByLnkinfo) {
    TempMachine m(kDrives);
    // The targets on E: are created through the host folder that backs that drive.
    fs::create_directories(m.Folder() / "e" / "Emergency");
    // Save needs the link's folder to exist already.
    m.MakeDir("Users/Public/Desktop");
    struct {
        LPCWSTR target, link;
        const char* hostLink;
        const char* driveType;
        const char* serial;
        const char* label;
        const char* relative;
    } cases[] = {
        {u"E:\\Emergency", u"E:\\Backup.lnk", "e/Backup.lnk", "Removable", "0x00c0ffee", "STICK",
         ".\\Emergency"},
        {u"C:\\Emergency", u"C:\\Users\\Public\\Desktop\\Backup.lnk", "c/Users/Public/Desktop/Backup.lnk",
         "Fixed", "0x1234abcd", "SYSTEM", "..\\..\\..\\Emergency"},
        {u"c:\\Emergency", u"C:\\users\\Public\\Desktop\\NoExtension", "c/Users/Public/Desktop/NoExtension",
         "Fixed", "0x1234abcd", "SYSTEM", "..\\..\\..\\Emergency"},
        {u"E:\\Emergency", u"C:\\Users\\Public\\Desktop\\Other.lnk", "c/Users/Public/Desktop/Other.lnk",
         "Removable", "0x00c0ffee", "STICK", ""},
        {u"E:\\Fr\u00e9d \u03a9", u"E:\\Unicode.lnk", "e/Unicode.lnk", "Removable", "0x00c0ffee", "STICK",
         ".\\Fr\u00e9d \u03a9"},
    };
    // Each target is saved as a link and read back with lnkinfo. The stored local path keeps the
    // target as written. Drive type, serial and label come from the target's drive, and the
    // relative path leads from the link's folder to the target. A link on another drive than its
    // target gets no relative path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostLink);
        CShellLink link;
        // The lower-case c: and users in the third case still resolve, to the existing Users
        // folder.
        link.SetPath(c.target);
        ASSERT_TRUE(link.Save(c.link)) << ::GetLastError();
        const fs::path host = m.Folder() / c.hostLink;
        ASSERT_TRUE(fs::exists(host));
        const LnkInfo info = ReadLnk(host);
        ASSERT_TRUE(info.ok) << info.text;
        EXPECT_EQ(info.localPath, win::Utf16ToUtf8(c.target)) << info.text;
        EXPECT_EQ(info.driveType, c.driveType) << info.text;
        EXPECT_EQ(info.serial, c.serial) << info.text;
        EXPECT_EQ(info.label, c.label) << info.text;
        EXPECT_EQ(info.relativePath, c.relative) << info.text;
        // IsShellLinkFile also accepts the link saved without a .lnk extension.
        EXPECT_TRUE(CShellLink::IsShellLinkFile(c.link));
    }
    // No temporary file is left beside the links.
    for (const auto& dir : {m.Folder() / "e", m.DriveC() / "Users/Public/Desktop"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
        }
    }
}

TEST(ShellLink, HeaderCarriesTheTargetsData) {
    TempMachine m;
    m.MakeDir("Emergency");
    CShellLink link;
    link.SetPath(u"C:\\Emergency");
    // Build returns the link's bytes without writing a file.
    const std::string bytes = link.Build(u"C:\\x.lnk");
    ASSERT_GE(bytes.size(), 0x4Cu + 4);
    // The header begins with its own size, 0x4C, as a 32-bit little-endian number.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x18]) & 0x10, 0x10);  // folder attribute
    EXPECT_NE(bytes.substr(0x24, 8), std::string(8, '\0'));          // its write time
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));  // terminal block

    // A target that does not exist yet still makes a link, with no data of it.
    CShellLink missing;
    missing.SetPath(u"C:\\NotYet");
    const std::string none = missing.Build(u"C:\\y.lnk");
    // For a target that does not exist, the attributes, the 24 bytes of times and the four bytes
    // after them are all zero.
    EXPECT_EQ(none.substr(0x18, 4 + 24 + 4), std::string(32, '\0'));
    ASSERT_TRUE(missing.Save(u"C:\\y.lnk"));
    const LnkInfo info = ReadLnk(m.DriveC() / "y.lnk");
    // The target path is still stored in full.
    EXPECT_EQ(info.localPath, "C:\\NotYet") << info.text;
}

TEST(ShellLink, ReplacesOnlyAShellLink) {
    TempMachine m;
    CShellLink first;
    first.SetPath(u"C:\\First");
    ASSERT_TRUE(first.Save(u"C:\\a.lnk"));
    CShellLink second;
    second.SetPath(u"C:\\Second");
    ASSERT_TRUE(second.Save(u"C:\\A.LNK"));  // the same file, by another case
    // The lookup ignores case, so the existing a.lnk is replaced and no A.LNK appears beside it.
    EXPECT_EQ(ReadLnk(m.DriveC() / "a.lnk").localPath, "C:\\Second");
    EXPECT_FALSE(fs::exists(m.DriveC() / "A.LNK"));

    m.WriteFile("notes.txt", "keep me");
    // A file that is not a shell link is never overwritten: Save fails with ERROR_FILE_EXISTS and
    // the content stays.
    EXPECT_FALSE(second.Save(u"C:\\notes.txt"));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read(m.DriveC() / "notes.txt"), "keep me");

    m.WriteFile("short.lnk", std::string("\x4C\0\0\0\x01\x14", 6));  // too short to be a link
    // The file starts like a link header but is too short, so it is kept as well.
    EXPECT_FALSE(second.Save(u"C:\\short.lnk"));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_EXISTS);

    m.MakeDir("folder.lnk");
    // A folder with the link's name gives ERROR_ACCESS_DENIED and stays a folder.
    EXPECT_FALSE(second.Save(u"C:\\folder.lnk"));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "folder.lnk"));

    fs::permissions(m.DriveC() / "a.lnk", fs::perms::owner_read);  // read-only link: not replaced
    EXPECT_FALSE(first.Save(u"C:\\a.lnk"));
    EXPECT_EQ(ReadLnk(m.DriveC() / "a.lnk").localPath, "C:\\Second");

    // None of the failed saves left a .tmp file behind.
    for (const auto& entry : fs::directory_iterator(m.DriveC())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST(ShellLink, RefusesWhatIsNoPath) {
    TempMachine m;
    struct {
        LPCWSTR target, link;
        DWORD error;
    } cases[] = {
        {u"C:\\Emergency", u":\\Backup.lnk", ERROR_INVALID_NAME},
        {u":\\Emergency", u"C:\\Backup.lnk", ERROR_INVALID_NAME},
        {u"", u"C:\\Backup.lnk", ERROR_INVALID_NAME},
        {u"C:\\Emergency", u"", ERROR_INVALID_NAME},
        {u"C:\\Emergency", u"Backup.lnk", ERROR_INVALID_NAME},
        {u"C:\\Emergency", u"Q:\\Backup.lnk", ERROR_PATH_NOT_FOUND},
        {u"C:\\Emergency", u"C:\\missing\\Backup.lnk", ERROR_PATH_NOT_FOUND},
        {u"C:\\Emergency", u"C:\\bad|name.lnk", ERROR_INVALID_NAME},
    };
    // A link or target with no drive letter, an empty one, a relative one, or one holding | is an
    // invalid name. A drive the machine lacks or a missing folder gives ERROR_PATH_NOT_FOUND.
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.link));
        CShellLink link;
        link.SetPath(c.target);
        EXPECT_FALSE(link.Save(c.link));
        EXPECT_EQ(::GetLastError(), c.error);
    }
    // A link without SetPath has nothing to save, and nothing is created: C: stays empty.
    CShellLink unset;
    EXPECT_FALSE(unset.Save(u"C:\\Backup.lnk"));
    EXPECT_TRUE(fs::is_empty(m.DriveC()));
}

}  // namespace
