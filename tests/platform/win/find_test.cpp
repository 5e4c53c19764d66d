// Folder listings: order, "." and "..", wildcards, links and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_machine.h"
#include "win/text.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

struct Listed {
    std::string name;
    DWORD attributes;
    DWORD size;
};

// The whole listing of `pattern`, or the error of FindFirstFileW.
std::vector<Listed> List(LPCWSTR pattern, DWORD* error = nullptr) {
    std::vector<Listed> out;
    win::WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE h = win::FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return out;
    }
    do {
        EXPECT_EQ(data.cAlternateFileName[0], 0);
        out.push_back({win::Utf16ToUtf8(data.cFileName), data.dwFileAttributes, data.nFileSizeLow});
    } while (win::FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), 18u);
    EXPECT_TRUE(win::FindClose(h));
    if (error) *error = 0;
    return out;
}

std::vector<std::string> Names(const std::vector<Listed>& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing) names.push_back(e.name);
    return names;
}

using Strings = std::vector<std::string>;

TEST(Find, RootHasNoDotEntriesAndAStableOrder) {
    TempMachine m;
    for (const char* name : {"b.txt", "a.txt", "A.txt", "B", "noext", "_x"}) m.WriteFile(name);
    m.MakeDir("C");
    EXPECT_EQ(Names(List(u"C:\\*")), (Strings{"_x", "A.txt", "a.txt", "B", "b.txt", "C", "noext"}));
    EXPECT_EQ(Names(List(u"C:/*.*")), Names(List(u"C:\\*")));
}

TEST(Find, NonRootListsDotEntriesFirst) {
    TempMachine m;
    m.WriteFile("Dir/z.txt", "12345");
    m.WriteFile("Dir/.cfg");
    m.MakeDir("Dir/Sub");
    const auto listing = List(u"C:\\dir\\*");
    ASSERT_EQ(Names(listing), (Strings{".", "..", ".cfg", "Sub", "z.txt"}));
    EXPECT_EQ(listing[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(listing[1].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(listing[2].attributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(listing[3].attributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(listing[3].size, 0u);
    EXPECT_EQ(listing[4].attributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(listing[4].size, 5u);

    // An empty folder still lists its two dot entries.
    m.MakeDir("Empty");
    EXPECT_EQ(Names(List(u"C:\\Empty\\*")), (Strings{".", ".."}));
}

TEST(Find, WildcardsFilterNames) {
    TempMachine m;
    for (const char* name : {"a.txt", "B.TXT", "c.doc", "ab.txt", "noext", "x.txt.bak"}) {
        m.WriteFile(std::string("D/") + name);
    }
    struct {
        LPCWSTR pattern;
        Strings names;
    } cases[] = {
        {u"C:\\D\\*.txt", {"a.txt", "ab.txt", "B.TXT"}},
        {u"C:\\D\\?.txt", {"a.txt", "B.TXT"}},
        {u"C:\\D\\*.*", {".", "..", "a.txt", "ab.txt", "B.TXT", "c.doc", "noext", "x.txt.bak"}},
        {u"C:\\D\\noext", {"noext"}},
        {u"C:\\D\\NOEXT", {"noext"}},
        {u"C:\\D\\*t", {"a.txt", "ab.txt", "B.TXT", "noext"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.pattern));
        EXPECT_EQ(Names(List(c.pattern)), c.names);
    }
}

TEST(Find, Errors) {
    TempMachine m;
    m.WriteFile("D/a.txt");
    struct {
        LPCWSTR pattern;
        DWORD error;
    } cases[] = {
        {u"C:\\D\\*.zip", 2},    {u"C:\\Missing\\*", 3}, {u"C:\\Missing\\deeper\\*", 3},
        {u"C:\\D\\a.txt\\*", 3}, {u"Q:\\*", 3},          {u"C:\\D<\\*", 123},
        {u"C:\\D\\a|*", 123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.pattern));
        DWORD error = 0;
        EXPECT_TRUE(List(c.pattern, &error).empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(Find, HandleIsDeadAfterFindClose) {
    TempMachine m;
    m.WriteFile("a");
    m.WriteFile("b");
    win::WIN32_FIND_DATAW data;
    HANDLE h = win::FindFirstFileW(u"C:\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::FindClose(h));
    SetLastError(0);
    EXPECT_FALSE(win::FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(win::FindClose(h));
    EXPECT_EQ(GetLastError(), 6u);
}

TEST(Find, LinksAreListedNotFollowed) {
    TempMachine m;
    m.WriteFile("Dir/file.txt", "content");
    fs::create_symlink("Dir", m.DriveC() / "in_dir");
    fs::create_symlink("Dir/file.txt", m.DriveC() / "in_file");
    fs::create_symlink(m.Folder(), m.DriveC() / "out_dir");
    fs::create_symlink("nothing", m.DriveC() / "zz_dangling");
    const auto listing = List(u"C:\\*");
    ASSERT_EQ(Names(listing), (Strings{"Dir", "in_dir", "in_file", "out_dir", "zz_dangling"}));
    EXPECT_EQ(listing[1].attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(listing[2].attributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(listing[2].size, 0u);
    EXPECT_EQ(listing[3].attributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(listing[4].attributes, FILE_ATTRIBUTE_REPARSE_POINT);

    // Listing through a link inside the drive shows the target's content.
    EXPECT_EQ(Names(List(u"C:\\in_dir\\*")), (Strings{".", "..", "file.txt"}));
    DWORD error = 0;
    List(u"C:\\out_dir\\*", &error);
    EXPECT_EQ(error, 5u);
}

// Host names that are not UTF-8 are listed with each stray byte as the
// surrogate U+DC00 + byte: two such names that would both read "bad\uFFFD"
// stay apart, and each listed name opens its own file.
TEST(Find, HostNamesThatAreNotUtf8) {
    TempMachine m;
    m.WriteFile("bad\xff.txt", "ff");
    m.WriteFile("bad\xfe.txt", "fe!");
    m.WriteFile("cut\xe2\x82.txt", "cut");  // a sequence that stops short
    std::vector<std::u16string> names;
    win::WIN32_FIND_DATAW data;
    HANDLE h = win::FindFirstFileW(u"C:\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do names.push_back(data.cFileName);
    while (win::FindNextFileW(h, &data));
    win::FindClose(h);
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::u16string>{u"bad\xDCFE.txt", u"bad\xDCFF.txt", u"cut\xDCE2\xDC82.txt"}));
    for (const auto& [name, size] : {std::pair<std::u16string, DWORD>{u"bad\xDCFF.txt", 2}, {u"bad\xDCFE.txt", 3},
                                     {u"cut\xDCE2\xDC82.txt", 3}}) {
        const std::u16string path = u"C:\\" + name;
        HANDLE file = win::CreateFileW(path.c_str(), win::GENERIC_READ, 0, nullptr, win::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        win::BY_HANDLE_FILE_INFORMATION info{};
        ASSERT_TRUE(win::GetFileInformationByHandle(file, &info));
        EXPECT_EQ(info.nFileSizeLow, size);
        win::CloseHandle(file);
    }
    // U+FFFD names no file: it could stand for either.
    EXPECT_EQ(win::GetFileAttributesW(u"C:\\bad\uFFFD.txt"), INVALID_FILE_ATTRIBUTES);
    // A file made under such a name gets the host bytes back.
    HANDLE made = win::CreateFileW(u"C:\\new\xDC80.txt", win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    win::CloseHandle(made);
    EXPECT_TRUE(fs::exists(m.DriveC() / "new\x80.txt"));
}

// Host names that Windows cannot hold (characters a Windows path refuses,
// and "\\", which would split the name in two) are not listed: no path
// could name them again, and a caller building paths from the listing would
// reach other files ("a:.." taken as "..", "x\\y" as a file below "x").
TEST(Find, NamesWindowsCannotHoldAreNotListed) {
    TempMachine m;
    for (const char* name : {"Pod::Functions.3pm", "a:..", "x\\y", "q?", "star*", "lt<", "gt>", "pipe|", "quote\"",
                             "tab\tname", "ok.txt", "sp ace", "dot.", "#hash"}) {
        m.WriteFile(std::string("f/") + name, "x");
    }
    EXPECT_EQ(Names(List(u"C:\\f\\*")), (Strings{".", "..", "#hash", "dot.", "ok.txt", "sp ace"}));

    // ListLeftOutNames gives the files and folders left out, for the engine
    // to report; links are left out of both.
    m.MakeDir("f/dir:x");
    fs::create_symlink("ok.txt", m.DriveC() / "f/link?");
    std::vector<win::LeftOutName> left;
    ASSERT_TRUE(win::ListLeftOutNames(u"C:\\f\\*", left));
    std::vector<std::string> got;
    for (const auto& l : left) got.push_back(win::Utf16ToUtf8(l.name) + (l.folder ? "/" : ""));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Strings{"Pod::Functions.3pm", "a:..", "dir:x/", "gt>", "lt<", "pipe|", "q?", "quote\"",
                            "star*", "tab\tname", "x\\y"}));
    ASSERT_TRUE(win::ListLeftOutNames(u"C:\\f\\*.3pm", left));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, u"Pod::Functions.3pm");
    EXPECT_FALSE(win::ListLeftOutNames(u"C:\\missing\\*", left));
    EXPECT_EQ(GetLastError(), 3u);
    // A listing gives the same names from its own reading of the folder.
    for (const char16_t* pattern : {u"C:\\f\\*", u"C:\\f\\*o*", u"C:\\F\\*"}) {
        std::vector<win::LeftOutName> alone, listed;
        ASSERT_TRUE(win::ListLeftOutNames(pattern, alone));
        WIN32_FIND_DATAW data;
        HANDLE find = win::FindFirstFileW(pattern, &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(win::FindLeftOutNames(find, listed));
        win::FindClose(find);
        const auto key = [](const std::vector<win::LeftOutName>& names) {
            std::vector<std::string> out;
            for (const auto& l : names) out.push_back(win::Utf16ToUtf8(l.name) + (l.folder ? "/" : ""));
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(key(listed), key(alone)) << win::Utf16ToUtf8(pattern);
    }
    std::vector<win::LeftOutName> none;
    EXPECT_FALSE(win::FindLeftOutNames(INVALID_HANDLE_VALUE, none));
}

// The names alone give what a listing gives, "." and ".." left out, in any
// order: wildcards, names Windows cannot hold, names that are not UTF-8; an
// empty folder or no match is an empty list, a missing folder an error.
TEST(Find, NamesAloneAgreeWithTheListing) {
    TempMachine m;
    for (const char* name : {"a.txt", "B.TXT", "c.doc", "noext", "q?", "bad\xff.txt"}) m.WriteFile(std::string("D/") + name);
    m.MakeDir("D/Sub");
    m.MakeDir("Empty");
    for (LPCWSTR pattern : {u"C:\\D\\*", u"C:\\D\\*.txt", u"C:\\d\\SUB", u"C:\\*", u"C:\\Empty\\*", u"C:\\D\\*.zip"}) {
        SCOPED_TRACE(win::Utf16ToUtf8(pattern));
        Strings listed;
        for (const std::string& name : Names(List(pattern)))
            if (name != "." && name != "..") listed.push_back(name);
        std::vector<std::u16string> names{u"stale"};
        SetLastError(0);
        ASSERT_TRUE(win::ListFolderNames(pattern, names));
        Strings alone;
        for (const std::u16string& name : names) alone.push_back(win::Utf16ToUtf8(name));
        std::sort(alone.begin(), alone.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(alone, listed);
    }
    for (const auto& [pattern, error] : {std::pair<LPCWSTR, DWORD>{u"C:\\Missing\\*", 3}, {u"C:\\D\\a.txt\\*", 3},
                                         {u"Q:\\*", 3}, {u"C:\\D<\\*", 123}}) {
        SCOPED_TRACE(win::Utf16ToUtf8(pattern));
        std::vector<std::u16string> names;
        SetLastError(0);
        EXPECT_FALSE(win::ListFolderNames(pattern, names));
        EXPECT_EQ(GetLastError(), error);
    }
}

// A folder that loses its search permission while it is listed: the items
// not yet looked at are passed over, and the listing names each with error
// 5 (a folder marked as one), none of them taken as gone. Run as a user
// whom the permission stops.
TEST(Find, ItemsThatCannotBeLookedAtAreNamedWithTheirError) {
    TempMachine m;
    for (const char* name : {"L/a.txt", "L/b.txt", "L/sub/c.txt"}) m.WriteFile(name, "x");
    fs::create_symlink("a.txt", m.DriveC() / "L/link");
    fs::permissions(m.Folder(), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(
        ::chown((m.DriveC() / "L").c_str(), halvard::testing::kNobody, halvard::testing::kNobody),
        0);
    const std::string folder = (m.DriveC() / "L").string();
    const std::string seen = halvard::testing::AsNobody([&] {
        win::WIN32_FIND_DATAW data;
        HANDLE h = win::FindFirstFileW(u"C:\\L\\*", &data);
        if (h == INVALID_HANDLE_VALUE) return std::string("no listing");
        ::chmod(folder.c_str(), 0);  // after the names were read
        std::string out;
        do out += win::Utf16ToUtf8(data.cFileName) + " ";
        while (win::FindNextFileW(h, &data));
        out += std::to_string(GetLastError()) + ":";
        std::vector<win::LeftOutName> left;
        if (!win::FindUnexaminedNames(h, left)) return std::string("no names");
        for (const auto& l : left)
            out += " " + win::Utf16ToUtf8(l.name) + (l.folder ? "/" : "") + "=" +
                   std::to_string(l.error);
        win::FindClose(h);
        return out;
    });
    EXPECT_EQ(seen, ". .. 18: a.txt=5 b.txt=5 sub/=5");
    ::chmod(folder.c_str(), 0755);

    // Nothing could be looked at: the listing fails with that error, never
    // taken for an empty folder.
    const std::string first = halvard::testing::AsNobody([&] {
        ::chmod(folder.c_str(), 0444);
        win::WIN32_FIND_DATAW data;
        SetLastError(0);
        const bool listed = win::FindFirstFileW(u"C:\\L\\*.txt", &data) != INVALID_HANDLE_VALUE;
        return std::string(listed ? "listed " : "failed ") + std::to_string(GetLastError());
    });
    EXPECT_EQ(first, "failed 5");
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
