/*
 * Pins the bytes PX_StdioFile writes and the lines it reads, on a TempMachine whose C: drive is a
 * host folder. Open decides from the flags and from any existing content whether the file is
 * UTF-16 (bUnicode) and whether to write the two-byte mark. WriteString then adds a line end in
 * that encoding. Failures are checked both as a false result from Open and as CFileException
 * pointers, which the catcher frees with Delete().
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "read_utf16.h"
#include "support/PX_StdioFile.h"
#include "temp_machine.h"

namespace {

using halvard::testing::ReadBytes;
using halvard::testing::TempMachine;

const std::string kBom = "\xFF\xFE";
// Widens ASCII to the UTF-16 byte layout the files use, low byte first: U("ab") gives the four
// bytes a, 0, b, 0.
std::string U(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(PX_StdioFile, ByteLayouts) {
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        UINT flags;
        const char16_t* line;
        BOOL unicode;
        std::string after;
    };
    const UINT create = CFile::modeCreate | CFile::modeWrite;
    const UINT createKeep = CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyNone | CFile::modeWrite;
    // Writing starts after any existing data. A file is UTF-16 when Open creates it, finds it
    // empty, or finds it starting with kBom; any other content selects text mode. The mark is
    // written only when a create flag meets an empty file. In text mode the line end appended to a
    // line goes through newline translation, so u"y" ends in \r\r\n, while u"y\n" only has its own
    // \n turned into \r\n.
    const Case cases[] = {
        {"new file", false, "", create, u"abc", TRUE, kBom + U("abc\r\n")},
        {"line already ending with \\n", false, "", create | CFile::typeText, u"a\n", TRUE, kBom + U("a\n\r\n")},
        {"truncating create over data", true, "old", create, u"x", TRUE, kBom + U("x\r\n")},
        {"existing UTF-16 file appends", true, kBom + U("old\r\n"), CFile::modeWrite, u"new", TRUE,
         kBom + U("old\r\nnew\r\n")},
        {"existing empty file: UTF-16 without mark", true, "", CFile::modeWrite, u"z", TRUE, U("z\r\n")},
        {"existing ANSI file: text mode", true, "AB\r\n", CFile::modeWrite, u"y", FALSE, "AB\r\ny\r\r\n"},
        {"big-endian mark: text mode", true, "\xFE\xFF", CFile::modeReadWrite, u"y\n", FALSE, "\xFE\xFFy\r\n"},
        {"one byte: text mode", true, "Q", CFile::modeWrite, u"y\n", FALSE, "Qy\r\n"},
        // Create without truncation never writes the mark over existing data.
        {"create-keep on UTF-16 data", true, kBom + U("old\r\n"), createKeep, u"new", TRUE, kBom + U("old\r\nnew\r\n")},
        {"create-keep on ANSI data", true, "hello\r\n", createKeep, u"w\n", FALSE, "hello\r\nw\r\n"},
        {"create-keep on an empty file", true, "", createKeep, u"e", TRUE, kBom + U("e\r\n")},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh machine, so no file carries over from the case before.
        TempMachine m;
        if (c.exists) m.WriteFile("f.txt", c.before);
        PX_StdioFile file;
        ASSERT_TRUE(file.Open(u"C:\\f.txt", c.flags)) << c.name;
        EXPECT_EQ(file.bUnicode, c.unicode) << c.name;
        file.WriteString(c.line);
        file.Close();
        EXPECT_EQ(ReadBytes(m.DriveC() / "f.txt"), c.after) << c.name;
    }
}

TEST(PX_StdioFile, ReadsLinesWithoutTheirEnds) {
    TempMachine m;
    m.WriteFile("r.txt", kBom + U("one\r\n\r\nlast"));
    PX_StdioFile file;
    ASSERT_TRUE(file.Open(u"C:\\r.txt", CFile::modeRead));
    ASSERT_TRUE(file.bUnicode);
    // Reads begin after the two-byte mark, so the first line comes back as "one" with no mark in
    // front of it.
    file.Seek(2, CFile::begin);
    CString line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, u"one");
    // The empty line between the two line ends still counts as a line.
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, u"");
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, u"last");  // a last line without a line end keeps its last character
    EXPECT_FALSE(file.ReadString(line));
}

TEST(PX_StdioFile, OpenFailuresGiveZero) {
    TempMachine m;
    m.MakeDir("folder");
    PX_StdioFile file;
    EXPECT_FALSE(file.Open(u"C:\\missing\\f.txt", CFile::modeCreate | CFile::modeWrite));
    EXPECT_FALSE(file.Open(u"C:\\none.txt", CFile::modeRead));
    EXPECT_FALSE(file.Open(u"C:\\folder", CFile::modeCreate | CFile::modeWrite));
    EXPECT_FALSE(file.IsOpen());
}

TEST(PX_StdioFile, MarkThatCannotBeWrittenFailsTheOpenWithoutThrowing) {
    TempMachine m;
    // A file-size limit of one byte makes the write of the two-byte mark fail.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    PX_StdioFile file;
    // Starting at TRUE shows that Open itself produced the false result.
    BOOL opened = TRUE;
    EXPECT_NO_THROW(opened = file.Open(u"C:\\f.txt", CFile::modeCreate | CFile::modeWrite));
    // The old limit is restored right after Open, so later tests write normally.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(file.IsOpen());
}

TEST(PX_StdioFile, TextModeWriteFailureReachesTheCallerOnlyThroughThePointerForm) {
    TempMachine m;
    m.WriteFile("a.txt", "AB");
    PX_StdioFile file;
    ASSERT_TRUE(file.Open(u"C:\\a.txt", CFile::modeRead));
    // "AB" carries no mark, so the file opens in text mode; it is open for reading only, so every
    // write fails.
    ASSERT_FALSE(file.bUnicode);
    // The CString overload keeps the failure to itself; only the pointer overload lets the
    // CFileException* reach the caller.
    EXPECT_NO_THROW(file.WriteString(CString(u"x")));
    try {
        file.WriteString(static_cast<LPCWSTR>(u"x"));
        FAIL() << "no exception";
    } catch (CFileException* e) {
        e->Delete();
    }
}

}  // namespace
