// The shell's path helpers and the C runtime's text calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "temp_machine.h"
#include "win/text.h"
#include "win/win.h"

namespace {

using halvard::testing::TempMachine;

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
        EXPECT_EQ(win::PathMatchSpecW(c.file, c.patterns), c.match);
    }
}

TEST(PathMatchSpec, PathologicalPatternStaysFast) {
    const std::u16string name(10000, u'a');
    const std::u16string patterns = u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(win::PathMatchSpecW(name.c_str(), patterns.c_str()));
    EXPECT_TRUE(win::PathMatchSpecW((name + u"b").c_str(), patterns.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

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
        LPWSTR ext = win::PathFindExtensionW(c.path);
        EXPECT_EQ(std::u16string(ext), c.extension);
        // The answer points into the text given.
        EXPECT_EQ(ext + win::wcslen(ext), c.path + win::wcslen(c.path));
    }
}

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
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(Crt, WcslwrS) {
    char16_t text[] = u"MiXeD \u00c9Z";
    EXPECT_EQ(win::_wcslwr_s(text, sizeof text / sizeof text[0]), 0);
    EXPECT_EQ(std::u16string(text), u"mixed \u00c9z");

    char16_t unterminated[3] = {u'A', u'B', u'C'};
    EXPECT_EQ(win::_wcslwr_s(unterminated, 3), 22);
    EXPECT_EQ(unterminated[0], 0);
    EXPECT_EQ(win::_wcslwr_s(nullptr, 4), 22);
    EXPECT_EQ(win::wcslen(u"abc"), 3u);
    EXPECT_EQ(win::wcslen(u""), 0u);
}

}  // namespace
