// Path resolution: Windows paths to host paths under a drive's root.
#include "win/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_machine.h"
#include "win/text.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

class PathsTest : public ::testing::Test {
protected:
    // Builds a C drive holding files, two names that differ only in case, and links of each kind:
    // inside the root, leading out of it, and dangling.
    void SetUp() override {
        m_.WriteFile("Docs/Report.txt", "x");
        m_.MakeDir("Docs/Sub");
        m_.WriteFile("Case/ABC", "upper");
        m_.WriteFile("Case/aBc", "mixed");
        // inlink is relative and abslink absolute, both pointing to Docs. outabs and outrel
        // ("../..") lead above the root, as does Docs/up to the machine's INI. dangling points at
        // a missing name inside, danglingout at one outside.
        fs::create_symlink("Docs", m_.DriveC() / "inlink");
        fs::create_symlink(m_.DriveC() / "Docs", m_.DriveC() / "abslink");
        fs::create_symlink(m_.Folder(), m_.DriveC() / "outabs");
        fs::create_symlink("../..", m_.DriveC() / "outrel");
        fs::create_symlink("../../machine.ini", m_.DriveC() / "Docs" / "up");
        fs::create_symlink("nothere", m_.DriveC() / "dangling");
        fs::create_symlink("../../nowhere", m_.DriveC() / "danglingout");
        // Canonical, so the expected host paths compare with the resolver's canonical results.
        root_ = fs::canonical(m_.DriveC()).string();
    }

    TempMachine m_;
    std::string root_;
};

// error is a Windows error code: 2 file not found, 3 path not found, 5 access denied, 123 invalid
// name.
struct Case {
    const char* path;
    DWORD error;       // 0: resolves to an existing target
    const char* host;  // expected host path below the root ("" for the root)
};

TEST_F(PathsTest, ResolvesOrFailsAsWindows) {
    // A ".." above the root stops at the root, and a ".." after a missing name is taken out before
    // lookup. Names match without regard to case, but an exact match wins: "abc" reaches ABC while
    // "aBc" reaches aBc. A link leading out of the root gives 5 wherever it stands, and a missing
    // last name gives 2. A missing folder, an unknown drive, a path without a drive, or a file
    // used as a folder gives 3.
    const Case cases[] = {
        {"C:\\Docs\\Report.txt", 0, "/Docs/Report.txt"},
        {"c:/docs/REPORT.TXT", 0, "/Docs/Report.txt"},
        {"C:\\..\\..\\Docs\\Report.txt", 0, "/Docs/Report.txt"},
        {"C:\\Docs\\.\\Sub\\..\\Report.txt", 0, "/Docs/Report.txt"},
        {"C:\\missing\\..\\Docs", 0, "/Docs"},
        {"C:", 0, ""},
        {"C:\\", 0, ""},
        {"C:\\Docs\\..\\..", 0, ""},
        {"C:\\case\\abc", 0, "/Case/ABC"},
        {"C:\\Case\\aBc", 0, "/Case/aBc"},
        {"C:\\inlink\\Report.txt", 0, "/Docs/Report.txt"},
        {"C:\\abslink\\report.txt", 0, "/Docs/Report.txt"},
        {"C:\\inlink", 0, "/Docs"},
        {"C:\\outabs\\machine.ini", 5, nullptr},
        {"C:\\outrel", 5, nullptr},
        {"C:\\outrel\\x", 5, nullptr},
        {"C:\\Docs\\up", 5, nullptr},
        {"C:\\danglingout", 5, nullptr},
        {"C:\\dangling", 2, nullptr},
        {"Q:\\x", 3, nullptr},
        {"Docs\\Report.txt", 3, nullptr},
        {"\\Docs", 3, nullptr},
        {"C:\\Docs\\missing.txt", 2, nullptr},
        {"C:\\missing\\x.txt", 3, nullptr},
        {"C:\\Docs\\Report.txt\\x", 3, nullptr},
        {"C:\\a<b", 123, nullptr},
        {"C:\\a>b", 123, nullptr},
        {"C:\\a\"b", 123, nullptr},
        {"C:\\a|b", 123, nullptr},
        {"C:\\a*b", 123, nullptr},
        {"C:\\Docs\\a?b", 123, nullptr},
        {"C:\\a:b", 123, nullptr},
        {"C:\\a\x01"
         "b",
         123, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        win::ResolvedPath out;
        // Cleared first, so a code left by an earlier case cannot satisfy the check.
        SetLastError(0);
        const bool ok = win::ResolveExisting(win::Utf8ToUtf16(c.path).c_str(), out);
        if (c.error == 0) {
            ASSERT_TRUE(ok) << GetLastError();
            EXPECT_EQ(out.host, root_ + c.host);
            // isRoot holds just for results equal to the root, as for "C:", "C:\" and
            // "C:\Docs\..\..".
            EXPECT_EQ(out.isRoot, std::string(c.host).empty());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST_F(PathsTest, MissingTargetTellsWhereItWouldBe) {
    win::ResolvedPath out;
    // Unlike ResolveExisting, ResolvePath succeeds when only the last name is missing. It reports
    // exists as false, along with the host path the item would take and its parent; "docs" still
    // finds Docs.
    ASSERT_TRUE(win::ResolvePath(u"C:\\docs\\New.txt", out));
    EXPECT_FALSE(out.exists);
    EXPECT_EQ(out.host, root_ + "/Docs/New.txt");
    EXPECT_EQ(out.parent, root_ + "/Docs");

    // A dangling link inside the root points at where its target would be.
    ASSERT_TRUE(win::ResolvePath(u"C:\\dangling", out));
    EXPECT_FALSE(out.exists);
    // The host path is the link's target, nothere, where a create would put the item.
    EXPECT_EQ(out.host, root_ + "/nothere");
}

TEST_F(PathsTest, UnfollowedLastLinkIsTheLinkItself) {
    win::ResolvedPath out;
    // With FollowLast::No the last name is the link itself, so outabs resolves even though its
    // target lies outside.
    ASSERT_TRUE(win::ResolvePath(u"C:\\outabs", out, win::FollowLast::No));
    EXPECT_TRUE(out.exists);
    EXPECT_TRUE(out.isLink);
    EXPECT_EQ(out.host, root_ + "/outabs");
    // Links on the way are still checked.
    EXPECT_FALSE(win::ResolvePath(u"C:\\outabs\\machine.ini", out, win::FollowLast::No));
    EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(PathsTest, LengthLimits) {
    // "C:\" + name: 259 characters in all is the longest path Windows takes.
    const std::u16string prefix = u"C:\\Docs\\";
    // A total of 259 is well formed and fails only because the folders are missing (3); 260 and
    // 400 exceed the limit (206).
    struct {
        std::size_t total;
        DWORD error;
    } cases[] = {{259, 3}, {260, 206}, {400, 206}};  // 259: well formed, folders missing
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        // Components of at most 200 so that only the total length matters.
        std::u16string path = prefix;
        // For 259: the eight-character prefix leaves 251, so 200 d's and a backslash bring the
        // path to 209. The 50 left become one name of f's, ending at 259.
        while (path.size() < c.total) {
            const std::size_t left = c.total - path.size();
            if (left > 201) {
                path += std::u16string(200, u'd') + u"\\";
            } else {
                path += std::u16string(left, u'f');
            }
        }
        ASSERT_EQ(path.size(), c.total);
        win::ResolvedPath out;
        EXPECT_FALSE(win::ResolveExisting(path.c_str(), out));
        EXPECT_EQ(GetLastError(), c.error);
    }

    win::ResolvedPath out;
    // A name of 255 stays within the limit on one name and fails as missing (2). A name of 256
    // gives 206, though the whole path, at 259 characters, is still under the total limit.
    const std::u16string name255 = u"C:\\" + std::u16string(255, u'n');
    EXPECT_FALSE(win::ResolveExisting(name255.c_str(), out));
    EXPECT_EQ(GetLastError(), 2u);
    const std::u16string name256 = u"C:\\" + std::u16string(256, u'n');
    EXPECT_FALSE(win::ResolveExisting(name256.c_str(), out));
    EXPECT_EQ(GetLastError(), 206u);
}

// The long form "\\?\C:\..." takes paths past MAX_PATH: a file 300
// characters deep is created, listed, read and removed through it, while
// the plain form still fails with 206.
TEST_F(PathsTest, LongFormReachesPastMaxPath) {
    std::u16string folder = u"C:\\Deep";
    std::string host = "Deep";
    // host mirrors folder on the host side. Four names of 60 make "C:\Deep" plus "\file.txt"
    // exactly 260 characters.
    for (int i = 0; i < 4; ++i) {
        folder += u"\\" + std::u16string(60, static_cast<char16_t>(u'a' + i));
        host += "/" + std::string(60, static_cast<char>('a' + i));
    }
    fs::create_directories(m_.DriveC() / host);
    const std::u16string plain = folder + u"\\file.txt";
    ASSERT_GE(plain.size(), 260u);
    const std::u16string longForm = u"\\\\?\\" + plain;
    EXPECT_EQ(win::GetFileAttributesW(plain.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 206u);

    HANDLE out = win::CreateFileW(longForm.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(win::WriteFile(out, "deep", 4, &written, nullptr));
    win::CloseHandle(out);
    // Read on the host side, to confirm the long form wrote the real file.
    std::ifstream in(m_.DriveC() / host / "file.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "deep");

    win::WIN32_FIND_DATAW data;
    const std::u16string pattern = u"\\\\?\\" + folder + u"\\*.txt";
    HANDLE find = win::FindFirstFileW(pattern.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"file.txt");
    win::FindClose(find);
    EXPECT_TRUE(win::DeleteFileW(longForm.c_str()));
    EXPECT_FALSE(fs::exists(m_.DriveC() / host / "file.txt"));

    // The long form still has its limit, and is taken only with a drive.
    const std::u16string tooLong = u"\\\\?\\C:\\" + std::u16string(32764, u'x');
    EXPECT_EQ(win::GetFileAttributesW(tooLong.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 206u);
    // A UNC long form has no drive letter and is refused with 3.
    EXPECT_EQ(win::GetFileAttributesW(u"\\\\?\\UNC\\server\\share"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 3u);
}

TEST(PathsNoMachine, DefaultMachineMapsCToHostRoot) {
    // With no machine INI, C is the host root: "C:\tmp\..\..\etc" stops at the root and gives
    // /etc. D is not mapped, so it gives 3.
    unsetenv("HALVARD_MACHINE");
    win::ResetMachineForTesting();
    win::ResolvedPath out;
    ASSERT_TRUE(win::ResolveExisting(u"C:\\tmp\\..\\..\\etc", out));
    EXPECT_EQ(out.host, "/etc");
    EXPECT_FALSE(win::ResolveExisting(u"D:\\", out));
    EXPECT_EQ(GetLastError(), 3u);
}

}  // namespace
