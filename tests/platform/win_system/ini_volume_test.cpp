/*
 * Checks profile reading, drive and volume queries, the current folder, and file moves, deletes
 * and folder creation against a temporary machine whose host folders hold the drives. Profile
 * files are written as host bytes, either code page 1252 text or UTF-16 built by Utf16File, and
 * read back through Windows names. The Volumes fixture describes five drives in the machine map
 * and creates their root folders before each test. Tests that change the current folder put it
 * back at their end, and the last move test switches on host faults to take the rename fallbacks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host_faults.h"
#include "temp_machine.h"
#include "win/ini.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

using halvard::testing::TempMachine;
namespace fs = std::filesystem;

// Builds a UTF-16 little-endian file: the FF FE byte-order mark, then each unit low byte first, so
// 'A' becomes 41 00.
std::string Utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// Reads the whole file as bytes for exact comparison.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Ini, ReadsValuesAsWindowsDoes) {
    TempMachine m;
    // The first section whose name matches LOG, ignoring case and the spaces inside the brackets,
    // is the one read. The later [LOG] holding "second" and the earlier [Other] are never
    // consulted. Keys and values are trimmed, and surrounding quotes are dropped.
    m.WriteFile("a.ini",
                "; comment\r\n[Other]\r\nOutputName=wrong\r\n[ log ]\r\n  outputname =  \"C:\\x y\\t.log\"  \r\n"
                "LogLevel=0x2D\r\nLevel2 = 45junk\r\nNegative=-2\r\nEmpty=\r\nCaf\xE9=\xE9t\xE9\r\n[LOG]\r\nOutputName=second\r\n");
    m.WriteFile("u.ini", Utf16File(u"[LOG]\r\nOutputName=\u00E9\u4E2D.log\r\n"));
    struct Case {
        const char16_t* file;
        const char16_t* key;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"C:\\a.ini", u"OutputName", u"C:\\x y\\t.log"},  // section and key without regard to case, quotes dropped
        {u"C:\\a.ini", u"Empty", u""},
        {u"C:\\a.ini", u"Missing", u"dflt"},
        {u"C:\\a.ini", u"Caf\u00E9", u"\u00E9t\u00E9"},  // code page 1252
        {u"C:\\u.ini", u"OutputName", u"\u00E9\u4E2D.log"},  // UTF-16 with a byte-order mark
        {u"C:\\none.ini", u"OutputName", u"dflt"},
    };
    for (const auto& c : cases) {
        WCHAR out[64];
        // The returned count is the number of units copied without the terminator, so it sizes the
        // string.
        const DWORD n = win::GetPrivateProfileStringW(u"LOG", c.key, u"dflt", out, 64, c.file);
        EXPECT_EQ(std::u16string(out, n), c.expected);
    }
    // Leading decimal digits are read and the rest ignored: "45junk" gives 45, and "0x2D" gives
    // the 0 before the x. -2 comes back as its unsigned form, 4294967294, and a missing key or
    // file gives the default 3.
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"Level2", 3, u"C:\\a.ini"), 45u);
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"LogLevel", 3, u"C:\\a.ini"), 0u);  // "0x2D": decimal only
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"Negative", 3, u"C:\\a.ini"), static_cast<UINT>(-2));
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"Missing", 3, u"C:\\a.ini"), 3u);
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"LogLevel", 3, u"C:\\none.ini"), 3u);
}

TEST(Ini, ValueIsCutToTheBufferAndTerminated) {
    TempMachine m;
    m.WriteFile("a.ini", "[LOG]\nOutputName=abcdefgh\n");
    WCHAR out[5] = {u'#', u'#', u'#', u'#', u'#'};
    // Five units hold four characters and the terminator, and the count returned is 4.
    EXPECT_EQ(win::GetPrivateProfileStringW(u"LOG", u"OutputName", nullptr, out, 5, u"C:\\a.ini"), 4u);
    EXPECT_EQ(std::u16string(out), u"abcd");
}

TEST(Ini, OversizedFileCountsAsMissing) {
    TempMachine m;
    // Past 1 MiB (1 << 20 bytes) the file counts as absent, so the default comes back even though
    // the key is on its second line.
    m.WriteFile("big.ini", "[LOG]\nLogLevel=9\n" + std::string((1 << 20) + 10, ';'));
    EXPECT_EQ(win::GetPrivateProfileIntW(u"LOG", u"LogLevel", 3, u"C:\\big.ini"), 3u);
}

// Each drive section gives a type, a root folder name and optionally a file system, label, serial
// and ACL flag. The constructor makes those root folders under the machine's folder so the drives
// exist on the host.
class Volumes : public ::testing::Test {
protected:
    Volumes()
        : m("[drive D]\ntype = cdrom\nroot = d\n[drive E]\ntype = removable\nroot = e\nfilesystem = FAT32\n"
            "label = STICK\nserial = 0BADF00D\n[drive N]\ntype = remote\nroot = n\n[drive R]\ntype = ramdisk\nroot = r\n"
            "[drive S]\ntype = fixed\nroot = s\nacl = 1\nfilesystem = NTFS\n") {
        for (const char* d : {"d", "e", "n", "r", "s"}) fs::create_directories(m.Folder() / d);
    }
    TempMachine m;
};

TEST_F(Volumes, DriveTypes) {
    const std::pair<const char16_t*, UINT> cases[] = {
        {u"C:\\", win::DRIVE_FIXED},       {u"c:", win::DRIVE_FIXED},       {u"D:\\", win::DRIVE_CDROM},
        {u"E:\\", win::DRIVE_REMOVABLE},   {u"N:\\", win::DRIVE_REMOTE},    {u"R:\\", win::DRIVE_RAMDISK},
        {u"Q:\\", win::DRIVE_NO_ROOT_DIR}, {u"C:\\x\\", win::DRIVE_NO_ROOT_DIR},
    };
    // Drive letters match without case; a path that is not a root, such as "C:\x\", and a drive
    // missing from the map both give DRIVE_NO_ROOT_DIR.
    for (const auto& [root, type] : cases) EXPECT_EQ(win::GetDriveTypeW(root), type);
}

TEST_F(Volumes, NullRootIsTheCurrentFoldersDrive) {
    const fs::path before = fs::current_path();
    // A null root takes the drive of the current host folder, here E's root.
    fs::current_path(m.Folder() / "e");
    EXPECT_EQ(win::GetDriveTypeW(nullptr), win::DRIVE_REMOVABLE);
    // A current folder longer than any fixed buffer still names its drive
    // (not one left over from an earlier call).
    fs::current_path(m.DriveC());
    const std::string level(200, 'x');
    // Twenty-four levels of 200 characters make a path over 4800 bytes, beyond any MAX_PATH-sized
    // buffer.
    for (int i = 0; i < 24; ++i) {
        fs::create_directory(level);
        fs::current_path(level);
    }
    EXPECT_EQ(win::GetDriveTypeW(nullptr), win::DRIVE_FIXED);
    fs::current_path("/");
    // The host root lies under no drive folder.
    EXPECT_EQ(win::GetDriveTypeW(nullptr), win::DRIVE_NO_ROOT_DIR);  // on no drive
    fs::current_path(before);
}

TEST_F(Volumes, VolumeInformation) {
    WCHAR label[32], fsName[32];
    DWORD serial = 0, maxLen = 0, flags = 0;
    ASSERT_TRUE(win::GetVolumeInformationW(u"E:\\", label, 32, &serial, &maxLen, &flags, fsName, 32));
    EXPECT_EQ(std::u16string(label), u"STICK");
    EXPECT_EQ(std::u16string(fsName), u"FAT32");
    EXPECT_EQ(serial, 0x0BADF00Du);
    // 255 is the longest component length reported. The FAT32 drive has no ACL flag in the map, so
    // FILE_PERSISTENT_ACLS is clear.
    EXPECT_EQ(maxLen, 255u);
    EXPECT_EQ(flags & win::FILE_PERSISTENT_ACLS, 0u);
    // Outputs may be null; only the flags are asked for here.
    ASSERT_TRUE(win::GetVolumeInformationW(u"S:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_NE(flags & win::FILE_PERSISTENT_ACLS, 0u);
    EXPECT_FALSE(win::GetVolumeInformationW(u"Q:\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A folder below the root is refused with ERROR_DIR_NOT_ROOT rather than resolved to its
    // drive.
    EXPECT_FALSE(win::GetVolumeInformationW(u"S:\\a\\", nullptr, 0, nullptr, nullptr, &flags, nullptr, 0));
    EXPECT_EQ(GetLastError(), win::ERROR_DIR_NOT_ROOT);
    // Three units cannot hold "STICK" and its terminator, so the call fails.
    EXPECT_FALSE(win::GetVolumeInformationW(u"E:\\", label, 3, nullptr, nullptr, nullptr, nullptr, 0));
}

TEST_F(Volumes, CurrentDirectoryInWindowsForm) {
    m.MakeDir("Work/Sub");
    const fs::path before = fs::current_path();
    fs::current_path(m.DriveC() / "Work" / "Sub");
    WCHAR out[MAX_PATH];
    const DWORD n = win::GetCurrentDirectoryW(MAX_PATH, out);
    EXPECT_EQ(std::u16string(out, n), u"C:\\Work\\Sub");
    // "C:\Work\Sub" is 11 units, and a three-unit buffer gets 12 back, the size with the
    // terminator.
    EXPECT_EQ(win::GetCurrentDirectoryW(3, out), n + 1);  // short buffer: the size needed
    fs::current_path(m.DriveC());
    // At the drive root the answer keeps its backslash, "C:\".
    EXPECT_EQ(std::u16string(out, win::GetCurrentDirectoryW(MAX_PATH, out)), u"C:\\");
    fs::current_path("/");
    // With the current folder outside every drive there is no Windows form, so 0 comes back with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(win::GetCurrentDirectoryW(MAX_PATH, out), 0u);  // on no drive
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    fs::current_path(before);
}

TEST_F(Volumes, MoveDeleteAttributesAndFolders) {
    m.WriteFile("a.txt", "A");
    m.WriteFile("b.txt", "B");
    // MoveFileW refuses an existing target, and the check ignores case, so "B.TXT" finds b.txt.
    EXPECT_FALSE(win::MoveFileW(u"C:\\a.txt", u"C:\\B.TXT"));  // the target exists
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(win::MoveFileW(u"C:\\a.txt", u"C:\\a.txt.bak"));
    EXPECT_TRUE(fs::exists(m.DriveC() / "a.txt.bak"));
    EXPECT_FALSE(win::MoveFileW(u"C:\\a.txt", u"C:\\c.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The read-only attribute makes DeleteFileW fail with access denied until
    // FILE_ATTRIBUTE_NORMAL clears it.
    ASSERT_TRUE(win::SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(win::GetFileAttributesW(u"C:\\b.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(win::DeleteFileW(u"C:\\b.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(win::SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(win::DeleteFileW(u"C:\\b.txt"));
    EXPECT_FALSE(fs::exists(m.DriveC() / "b.txt"));

    EXPECT_TRUE(win::CreateDirectoryW(u"C:\\New", nullptr));
    // Folder names also compare without case. A missing parent gives ERROR_PATH_NOT_FOUND, and
    // DeleteFileW on a folder gives access denied.
    EXPECT_FALSE(win::CreateDirectoryW(u"C:\\new", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(win::CreateDirectoryW(u"C:\\Missing\\New", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(win::DeleteFileW(u"C:\\New"));  // a folder
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Where the host cannot rename without replacing (FUSE file systems): a
// link and a removal, or without links a look and a rename. Either way a
// taken name is refused and nothing changes, and a move cut between its
// link and its removal completes when made again.
TEST_F(Volumes, MoveWithoutTheNoReplaceRename) {
    using halvard::testing::HostFaults;
    // Both passes take a fallback: with links the move is a link and a removal, and without them
    // it is a check for the target followed by a rename. Each pass starts from a freshly rebuilt
    // folder "m".
    for (bool links : {true, false}) {
        SCOPED_TRACE(links ? "links" : "no links");
        halvard::testing::ScopedHostFaults faults;
        // The no-replace rename is reported unsupported on both passes, and links only on the
        // second.
        HostFaults::NoReplaceUnsupported(true);
        HostFaults::LinksUnsupported(!links);
        fs::remove_all(m.DriveC() / "m");
        m.WriteFile("m/a.txt", "A");
        m.WriteFile("m/Taken.txt", "T");
        m.MakeDir("m/Folder");

        EXPECT_TRUE(win::MoveFileW(u"C:\\m\\a.txt", u"C:\\m\\b.txt"));
        EXPECT_FALSE(fs::exists(m.DriveC() / "m/a.txt"));
        EXPECT_EQ(FileText(m.DriveC() / "m/b.txt"), "A");
        // The taken name matches only without case, yet it is refused, and both files keep their
        // content.
        EXPECT_FALSE(win::MoveFileW(u"C:\\m\\b.txt", u"C:\\m\\taken.txt"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(FileText(m.DriveC() / "m/b.txt"), "A");
        EXPECT_EQ(FileText(m.DriveC() / "m/Taken.txt"), "T");
        EXPECT_TRUE(win::MoveFileW(u"C:\\m\\Folder", u"C:\\m\\Moved"));
        EXPECT_TRUE(fs::is_directory(m.DriveC() / "m/Moved"));
        // A missing parent folder of the target is reported as ERROR_PATH_NOT_FOUND.
        EXPECT_FALSE(win::MoveFileW(u"C:\\m\\b.txt", u"C:\\m\\Missing\\b.txt"));
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

        // Two names of one file, as a cut move leaves them: made again, the
        // move ends with the target's name alone. A second name that only
        // matches without case is someone else's name: refused.
        fs::create_hard_link(m.DriveC() / "m/b.txt", m.DriveC() / "m/c.txt");
        // b.txt and c.txt are one file, so the move completes by dropping b.txt, and c.txt keeps
        // "A".
        EXPECT_TRUE(win::MoveFileW(u"C:\\m\\b.txt", u"C:\\m\\c.txt"));
        EXPECT_FALSE(fs::exists(m.DriveC() / "m/b.txt"));
        EXPECT_EQ(FileText(m.DriveC() / "m/c.txt"), "A");
        fs::create_hard_link(m.DriveC() / "m/c.txt", m.DriveC() / "m/D.txt");
        // D.txt is a second name of the same file but differs from "d.txt" in case, so it counts
        // as taken and c.txt stays.
        EXPECT_FALSE(win::MoveFileW(u"C:\\m\\c.txt", u"C:\\m\\d.txt"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(fs::exists(m.DriveC() / "m/c.txt"));
    }
}

TEST_F(Volumes, DeleteRemovesALinkNotItsTarget) {
    m.WriteFile("target.txt", "T");
    fs::create_symlink(m.DriveC() / "target.txt", m.DriveC() / "link.txt");
    // A host symbolic link is reported with the reparse point attribute.
    EXPECT_NE(win::GetFileAttributesW(u"C:\\link.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    // Deleting acts on the link itself, and the target file still exists afterward.
    EXPECT_TRUE(win::DeleteFileW(u"C:\\link.txt"));
    EXPECT_FALSE(fs::is_symlink(m.DriveC() / "link.txt"));
    EXPECT_TRUE(fs::exists(m.DriveC() / "target.txt"));
}

}  // namespace
