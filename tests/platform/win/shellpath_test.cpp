// The shell's path helpers and the C runtime's text calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "temp_machine.h"
#include "win/text.h"
#include "win/win.h"

namespace {

using halvard::testing::TempMachine;

// The pattern list is split at semicolons, and spaces after a separator are skipped. "*" matches
// any run including none, "?" matches exactly one unit, and case folds for A to Z alone. An empty
// list matches nothing, while empty entries between semicolons are passed over.
TEST(PathMatchSpec, Table) {
    struct {
        LPCWSTR file, patterns;
        BOOL match;
    } cases[] = {
        {u"report.doc", u"*.txt;*.doc", TRUE},
        {u"report.txt", u"*.txt; *.doc", TRUE},
        {u"report.DOC", u"*.txt;  *.doc", TRUE},
        {u"report.pdf", u"*.txt;*.doc", FALSE},
        {u"abc", u"a?c", TRUE},
        {u"ABC", u"a?c", TRUE},
        {u"ac", u"a?c", FALSE},
        {u"abbc", u"a?c", FALSE},
        {u"noext", u"*.*", TRUE},
        {u"", u"*", TRUE},
        {u"a.b.c", u"*.c", TRUE},
        {u"a.b.c", u"*.b", FALSE},
        {u"mississippi", u"m*iss*ppi", TRUE},
        {u"mississippi", u"m*iss*x", FALSE},
        {u"x", u"", FALSE},
        {u"x", u";;x", TRUE},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", FALSE},  // only A-Z fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.file) + " / " + win::Utf16ToUtf8(c.patterns));
        // "noext" matches "*.*", and "a.b.c" matches "*.c" but not "*.b", since a star may take
        // dots but the text after the last star must end the name.
        EXPECT_EQ(win::PathMatchSpecW(c.file, c.patterns), c.match);
    }
}

// Ten thousand 'a's against a pattern of many stars ending in 'b' would take exponential time with
// plain backtracking; the failing call and the matching call together must finish within one
// second.
TEST(PathMatchSpec, PathologicalPatternStaysFast) {
    const std::u16string name(10000, u'a');
    const std::u16string patterns = u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(win::PathMatchSpecW(name.c_str(), patterns.c_str()));
    EXPECT_TRUE(win::PathMatchSpecW((name + u"b").c_str(), patterns.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The extension begins at the last dot after the last backslash. A dot in a folder name does not
// count, nor does a dot followed by a space, and a name that is all extension, such as ".bashrc",
// is returned whole.
TEST(PathFindExtension, Table) {
    struct {
        LPCWSTR path;
        LPCWSTR extension;
    } cases[] = {
        {u"a.b.c", u".c"},          {u"noext", u""},
        {u".bashrc", u".bashrc"},   {u"dir.x\\file", u""},
        {u"C:\\d\\f.txt", u".txt"}, {u"name. txt", u""},
        {u"trailing.", u"."},       {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        // With no extension the pointer is the one at the terminator, so the result is empty but
        // still inside the given text.
        LPWSTR ext = win::PathFindExtensionW(c.path);
        EXPECT_EQ(std::u16string(ext), c.extension);
        // The answer points into the text given.
        EXPECT_EQ(ext + win::wcslen(ext), c.path + win::wcslen(c.path));
    }
}

// The name starts after the last backslash that is not the final unit, so "C:\dir\sub\" yields
// "sub\"; a bare root such as "C:\" is returned whole, and after a drive colon the name follows
// the colon.
TEST(PathFindFileName, Table) {
    struct {
        LPCWSTR path;
        LPCWSTR name;
    } cases[] = {
        {u"C:\\dir\\file.txt", u"file.txt"},
        {u"C:\\dir\\sub\\", u"sub\\"},
        {u"C:file", u"file"},
        {u"file", u"file"},
        {u"C:\\", u"C:\\"},
        {u"\\\\server\\share", u"share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        EXPECT_EQ(std::u16string(win::PathFindFileNameW(c.path)), c.name);
    }
}

// A drive letter and colon with or without a backslash, a lone backslash, and a UNC server with
// its share are roots; a server alone or anything below a share is not.
TEST(PathIsRoot, Table) {
    struct {
        LPCWSTR path;
        BOOL root;
    } cases[] = {
        {u"C:\\", TRUE},
        {u"c:", TRUE},
        {u"\\", TRUE},
        {u"\\\\srv\\share", TRUE},
        {u"\\\\srv\\share\\", TRUE},
        {u"C:\\dir", FALSE},
        {u"\\\\srv\\share\\x", FALSE},
        {u"\\\\srv", FALSE},
        {u"dir", FALSE},
        {u"", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        EXPECT_EQ(win::PathIsRootW(c.path), c.root);
    }
}

// Names are matched against the host tree without case. PathIsDirectoryEmptyW is false for a file
// and for a missing path, and PathFileExistsW accepts files, folders and a bare drive but not a
// drive the machine lacks.
TEST(ShellPaths, ExistenceAndEmptiness) {
    TempMachine m;
    m.MakeDir("Empty");
    m.WriteFile("Full/x.txt");
    EXPECT_TRUE(win::PathIsDirectoryEmptyW(u"C:\\empty"));
    EXPECT_FALSE(win::PathIsDirectoryEmptyW(u"C:\\Full"));
    EXPECT_FALSE(win::PathIsDirectoryEmptyW(u"C:\\Full\\x.txt"));
    EXPECT_FALSE(win::PathIsDirectoryEmptyW(u"C:\\Missing"));
    EXPECT_TRUE(win::PathFileExistsW(u"C:\\full\\X.TXT"));
    EXPECT_TRUE(win::PathFileExistsW(u"C:\\Full"));
    EXPECT_TRUE(win::PathFileExistsW(u"C:"));
    EXPECT_FALSE(win::PathFileExistsW(u"C:\\Full\\y.txt"));
    EXPECT_FALSE(win::PathFileExistsW(u"Q:\\"));
}

// Letters are folded to lower case before comparing, so '[' (0x5B) sorts before 'a' (0x61);
// folding to upper would put 'A' (0x41) first. 'é' (0xE9) stays above 'É' (0xC9) because only A to
// Z fold.
TEST(Crt, WcsicmpFoldsAsciiOnly) {
    struct {
        LPCWSTR a, b;
        int sign;
    } cases[] = {
        {u"Hello", u"hELLO", 0}, {u"abc", u"ABD", -1},      {u"b", u"A", 1},
        {u"ab", u"AbC", -1},     {u"\u00e9", u"\u00c9", 1},  // é and É differ
        {u"[", u"a", -1},  // "[" sorts before letters, folded to lower case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.a) + " / " + win::Utf16ToUtf8(c.b));
        const int r = win::_wcsicmp(c.a, c.b);
        // (r > 0) - (r < 0) maps any result to -1, 0 or 1, so only the sign is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// Only A to Z are lowered in place, so É stays as it is; the size counts units including the
// terminator.
TEST(Crt, WcslwrS) {
    char16_t text[] = u"MiXeD \u00c9Z";
    EXPECT_EQ(win::_wcslwr_s(text, sizeof text / sizeof text[0]), 0);
    EXPECT_EQ(std::u16string(text), u"mixed \u00c9z");

    // Three units with no terminator within the given size fail with 22, and the first unit is set
    // to 0, leaving an empty string.
    char16_t unterminated[3] = {u'A', u'B', u'C'};
    EXPECT_EQ(win::_wcslwr_s(unterminated, 3), 22);
    EXPECT_EQ(unterminated[0], 0);
    EXPECT_EQ(win::_wcslwr_s(nullptr, 4), 22);
    EXPECT_EQ(win::wcslen(u"abc"), 3u);
    EXPECT_EQ(win::wcslen(u""), 0u);
}

}  // namespace

namespace {

// The last component and the backslash before it go, but a root keeps its backslash, so
// "C:\front.exe" becomes "C:\"; a trailing backslash alone counts as the component. TRUE means
// something was removed, so roots, "C:", a lone server and empty text give FALSE and stay
// unchanged.
TEST(PathRemoveFileSpec, Table) {
    struct {
        std::u16string path, result;
        BOOL removed;
    } cases[] = {
        {u"C:\\Front\\front.exe", u"C:\\Front", TRUE},
        {u"C:\\front.exe", u"C:\\", TRUE},
        {u"C:\\dir\\", u"C:\\dir", TRUE},
        {u"C:\\", u"C:\\", FALSE},
        {u"C:file", u"C:", TRUE},
        {u"C:", u"C:", FALSE},
        {u"front.exe", u"", TRUE},
        {u"\\front.exe", u"\\", TRUE},
        {u"\\", u"\\", FALSE},
        {u"\\\\server", u"\\\\server", FALSE},
        {u"\\\\server\\share\\x", u"\\\\server\\share", TRUE},
        {u"", u"", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        std::u16string buffer = c.path;
        EXPECT_EQ(win::PathRemoveFileSpecW(buffer.data()), c.removed);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.result);
    }
    EXPECT_FALSE(win::PathRemoveFileSpecW(nullptr));
}

TEST(PathAddBackslash, AppendsOnceWithinMaxPath) {
    WCHAR buffer[MAX_PATH] = u"C:\\Front";
    LPWSTR end = win::PathAddBackslashW(buffer);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Front\\");
    // "C:\Front\" is 9 units, so the returned pointer sits at the terminator, buffer + 9.
    EXPECT_EQ(end, buffer + 9);
    EXPECT_EQ(win::PathAddBackslashW(buffer), buffer + 9);  // already there
    WCHAR empty[MAX_PATH] = u"";
    // An empty path gets no backslash, and the pointer returned is the start of the buffer.
    EXPECT_EQ(win::PathAddBackslashW(empty), empty);
    EXPECT_EQ(std::u16string(empty), u"");

    // 258 units leave room for the backslash and the terminator; 259 do not.
    std::u16string fits(258, u'a'), full(259, u'a');
    // Padding with zeros gives each buffer MAX_PATH units, the size that the 258 and 259 limits
    // are measured against.
    fits.resize(MAX_PATH);
    full.resize(MAX_PATH);
    EXPECT_NE(win::PathAddBackslashW(fits.data()), nullptr);
    EXPECT_EQ(std::u16string(fits.c_str()).size(), 259u);
    // 259 units plus a backslash and a terminator would be 261, over MAX_PATH, so nullptr comes
    // back and the text is left at 259 units.
    EXPECT_EQ(win::PathAddBackslashW(full.data()), nullptr);
    EXPECT_EQ(std::u16string(full.c_str()).size(), 259u);
    EXPECT_EQ(win::PathAddBackslashW(nullptr), nullptr);
}

}  // namespace
