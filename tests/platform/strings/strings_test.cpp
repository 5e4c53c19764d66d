/*
 * Pins CPXString, its path variant CPXPathString and CPXStringArray to MFC's CString rules.
 * Out-of-range arguments are clamped or give empty results, trims work on sets of units, case
 * folding is ASCII only, and Format has no length limit. The sizes are checked because these types
 * sit inside records whose layout must not change.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "strings/PXString.h"
#include "strings/PXStringArray.h"

// Readable failures: the text as UTF-8.
void PrintTo(const CPXString& s, std::ostream* os) {
    // Units at or above 0x80 print as '?', so the output is plain ASCII.
    std::string out;
    for (char16_t c : s.view()) out += c < 0x80 ? static_cast<char>(c) : '?';
    *os << '"' << out << '"';
}

namespace {

TEST(CPXString, SizesKeepTheRecordLayout) {
    // CPXPathString adds no data to CPXString.
    EXPECT_EQ(sizeof(CPXString), 24u);
    EXPECT_EQ(sizeof(CPXPathString), 24u);
    EXPECT_EQ(sizeof(CPXStringArray), 112u);
}

TEST(CPXString, EmptyAndNullTextsAreEmptyAndTerminated) {
    const CPXString a, b(static_cast<LPCWSTR>(nullptr)), c(u"");
    for (const CPXString* s : {&a, &b, &c}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetLength(), 0);
        ASSERT_NE(static_cast<LPCWSTR>(*s), nullptr);
        EXPECT_EQ(static_cast<LPCWSTR>(*s)[0], u'\0');
        // GetAt(0) on an empty text returns the terminator.
        EXPECT_EQ(s->GetAt(0), u'\0');
    }
}

TEST(CPXString, PartsAreClampedAsMfcDoes) {
    const CPXString s(u"C:\\Data\\a.txt");
    struct Case {
        CPXString got;
        const char16_t* want;
    };
    // Negative counts give empty, counts past the end stop there, and a negative start moves to 0.
    // Mid(-5, 2) reads from 0 and gives "C:"; Mid(8, 99) starts at the a after the second
    // backslash and stops at the end.
    const Case cases[] = {
        {s.Left(2), u"C:"},
        {s.Left(-3), u""},
        {s.Left(99), u"C:\\Data\\a.txt"},
        {s.Right(5), u"a.txt"},
        {s.Right(-1), u""},
        {s.Right(99), u"C:\\Data\\a.txt"},
        {s.Mid(3), u"Data\\a.txt"},
        {s.Mid(-2), u"C:\\Data\\a.txt"},
        {s.Mid(99), u""},
        {s.Mid(3, 4), u"Data"},
        {s.Mid(3, -1), u""},
        {s.Mid(8, 99), u"a.txt"},
        {s.Mid(-5, 2), u"C:"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CPXString, SearchesFromEitherEnd) {
    const CPXString s(u"a\\b\\c");
    EXPECT_EQ(s.Find(u'\\'), 1);
    EXPECT_EQ(s.Find(u'\\', 2), 3);
    EXPECT_EQ(s.Find(u'\\', 4), -1);
    // Unlike Mid, Find does not clamp a negative start: it returns -1.
    EXPECT_EQ(s.Find(u'\\', -1), -1);
    EXPECT_EQ(s.Find(u'\\', 99), -1);
    // A text search returns the index of the first unit of the match.
    EXPECT_EQ(s.Find(u"b\\c"), 2);
    EXPECT_EQ(s.Find(u"zz"), -1);
    EXPECT_EQ(s.Find(static_cast<LPCWSTR>(nullptr)), -1);
    EXPECT_EQ(s.ReverseFind(u'\\'), 3);
    EXPECT_EQ(s.ReverseFind(u'z'), -1);
    EXPECT_EQ(CPXString().ReverseFind(u'\\'), -1);
}

TEST(CPXString, TrimsRunsOfUnitsAsMfcDoes) {
    struct Case {
        const char16_t* in;
        int how;  // 0 white space, 1 a set of units, 2 a single unit
        const char16_t* units;
        const char16_t* left;
        const char16_t* right;
    };
    // Each trim removes units from one end while they are in the set. With the set Profil, the
    // left trim of Profil012.xml stops at 0, and the right trim drops the l and stops at m. A null
    // set trims nothing, and a text made only of set units becomes empty.
    const Case cases[] = {
        {u" \t x y \r\n", 0, nullptr, u"x y \r\n", u" \t x y"},
        {u"Profil012.xml", 1, u"Profil", u"012.xml",
         u"Profil012.xm"},  // the l of .xml is in the set
        {u"Profil012.xml", 1, u".xml", u"Profil012.xml", u"Profil012"},
        {u"lifoPr7", 1, u"Profil", u"7", u"lifoPr7"},  // any unit of the set, not the exact text
        {u"xxaxx", 2, u"x", u"axx", u"xxa"},
        {u"", 1, u"ab", u"", u""},
        {u"abc", 1, nullptr, u"abc", u"abc"},
        {u"aaaa", 1, u"a", u"", u""},
    };
    for (const auto& c : cases) {
        CPXString l(c.in), r(c.in);
        if (c.how == 0) {
            l.TrimLeft();
            r.TrimRight();
        } else if (c.how == 1) {
            l.TrimLeft(c.units);
            r.TrimRight(c.units);
        } else {
            l.TrimLeft(c.units[0]);
            r.TrimRight(c.units[0]);
        }
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
    }
}

TEST(CPXString, CaseOperationsFoldAsciiOnly) {
    // Letters outside ASCII keep their case through both calls.
    CPXString s(u"ÀbC:\\Users\\ÉVE");
    s.MakeLower();
    EXPECT_EQ(s, u"Àbc:\\users\\Éve");
    s.MakeUpper();
    EXPECT_EQ(s, u"ÀBC:\\USERS\\ÉVE");
    EXPECT_EQ(CPXString(u"Profil001.XML").CompareNoCase(u"profil001.xml"), 0);
    EXPECT_LT(CPXString(u"a").CompareNoCase(u"B"), 0);
    EXPECT_GT(CPXString(u"b").CompareNoCase(u"A"), 0);
    EXPECT_NE(CPXString(u"é").CompareNoCase(u"É"), 0);
    EXPECT_EQ(CPXString(u"a").Compare(u"a"), 0);
    // Compare orders by unit value, so 'A' (0x41) comes before 'a' (0x61).
    EXPECT_LT(CPXString(u"A").Compare(u"a"), 0);
    // A null text compares like an empty one.
    EXPECT_EQ(CPXString().CompareNoCase(nullptr), 0);
}

TEST(CPXString, ConcatenationCopiesAndAliasing) {
    CPXString s(u"C:");
    s += u'\\';
    s += CPXString(u"Users");
    s += static_cast<LPCWSTR>(nullptr);
    s = s + u"\\" + CString(u"alice");
    EXPECT_EQ(s, u"C:\\Users\\alice");
    EXPECT_EQ(u"[" + s + u']', u"[C:\\Users\\alice]");
    // The results show the source is read before the buffer changes, both when appending a text to
    // itself and when assigning a view into its own buffer.
    s += s;  // appending a text to itself
    EXPECT_EQ(s, u"C:\\Users\\aliceC:\\Users\\alice");
    s = s.view().substr(3, 5);  // assigning a part of itself
    EXPECT_EQ(s, u"Users");

    CPXString big;
    for (int i = 0; i < 1000; ++i) big += u"0123456789";
    EXPECT_EQ(big.GetLength(), 10000);
    EXPECT_EQ(big.Right(3), u"789");

    // A move leaves the source empty; a copy is independent, so emptying it leaves the original
    // whole.
    CPXString moved(std::move(big));
    EXPECT_EQ(moved.GetLength(), 10000);
    EXPECT_TRUE(big.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    CPXString copy = moved;
    copy.Empty();
    EXPECT_EQ(moved.GetLength(), 10000);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(CPXString(u'-', 3), u"---");
    // A negative repeat count gives an empty text.
    EXPECT_EQ(CPXString(u'-', -3), u"");
}

TEST(CPXString, FormatsLikeTheLogWithoutALimit) {
    CPXString s;
    s.Format(u"Profil%03d.xml", 7);
    EXPECT_EQ(s, u"Profil007.xml");
    s.Format(u"|%s|%d|%s|", CPXString(u"DISK0"), 2, CString(u"DATA"));
    EXPECT_EQ(s, u"|DISK0|2|DATA|");
    // %I64d takes a 64-bit integer.
    s.Format(u"%I64d", 367001600LL);
    EXPECT_EQ(s, u"367001600");
    s.Format(u"%s", std::u16string(5000, u'y'));
    EXPECT_EQ(s.GetLength(), 5000);
    s.Format(u"/Caravel/Types/Filter[%d]", 12);
    EXPECT_EQ(s, u"/Caravel/Types/Filter[12]");
    // A null format leaves the text empty.
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CPXString, ConvertsToAndFromCString) {
    const CString c(u"x\\y");
    const CPXString p = c;
    EXPECT_EQ(p, c);
    const CString back(p);
    EXPECT_EQ(back, u"x\\y");
}

TEST(CPXPathString, SplitsFolderAndFileName) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* file;
    };
    const Case cases[] = {
        {u"C:\\Users\\alice\\AppData\\Local\\Profil001.xml", u"C:\\Users\\alice\\AppData\\Local\\",
         u"Profil001.xml"},
        {u"C:\\Data\\", u"C:\\Data\\", u""},
        {u"Profil001.xml", u"", u"Profil001.xml"},
        {u"C:\\", u"C:\\", u""},
        {u"\\\\server\\share\\My Name", u"\\\\server\\share\\", u"My Name"},
        {u"C:/a/b", u"C:/a/", u"b"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        const CPXPathString p(c.path);
        EXPECT_EQ(p.FindOnPath(), c.folder);
        EXPECT_EQ(p.FindFileName(), c.file);
        EXPECT_EQ(p.FindOnPath() + p.FindFileName(), c.path);
    }
}

TEST(CPXStringArray, AddsReadsFindsAndEmpties) {
    CPXStringArray a(0);
    EXPECT_EQ(a.GetSize(), 0);
    // FindString returns 0xFFFFFFFF when nothing matches, including on an empty list.
    EXPECT_EQ(a.FindString(u"x", 1), 0xFFFFFFFFu);
    // Add returns the new item's index.
    EXPECT_EQ(a.Add(u"c:\\users\\bob\\", nullptr), 0);
    EXPECT_EQ(a.Add(CPXString(u"*.TMP"), nullptr), 1);
    EXPECT_EQ(a.Add(u"c:\\users\\bob\\", nullptr), 2);  // duplicates are kept
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[1], u"*.TMP");
    // Indexes outside the list return an empty text instead of failing.
    EXPECT_EQ(a[3], u"");  // outside the list: an empty text
    EXPECT_EQ(a[-1], u"");
    EXPECT_EQ(a.FindString(u"C:\\Users\\Bob\\", 1), 0u);  // whole text, ASCII case folded
    EXPECT_EQ(a.FindString(u"*.tmp", 1), 1u);
    EXPECT_EQ(a.FindString(u"c:\\users\\bob", 1), 0xFFFFFFFFu);  // not a prefix match
    EXPECT_EQ(a.FindString(nullptr, 1), 0xFFFFFFFFu);
    // The copy owns its own items, so RemoveAll on a leaves it with all 3.
    CPXStringArray copy = a;
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(copy.GetSize(), 3);
    EXPECT_EQ(a.FindString(u"*.tmp", 1), 0xFFFFFFFFu);
}

}  // namespace
