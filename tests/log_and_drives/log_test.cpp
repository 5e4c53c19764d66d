/*
 * Exercises PX_LOG, a UTF-16 trace log that finds a PX_LOG.INI settings file, opens the file it
 * names and writes a version line, trace lines and a closing block. Each test writes settings into
 * a TempMachine and builds a PX_LOG in a scope, so its destructor writes the closing block before
 * ReadUtf16Lines reads the file back. TraceLines checks the fixed frame and returns the lines in
 * between. Enter pushes a function name that sets the prefix and indentation, and Return pops it;
 * under the masks tested, Error counts an error and may clear the thread's last error code. Other
 * tests cover where settings are looked for, how an earlier log is kept as .bak, and which
 * existing files are never touched.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "read_utf16.h"
#include "support/PX_LOG.h"
#include "temp_machine.h"

namespace {

using halvard::testing::Narrow;
using halvard::testing::ReadBytes;
using halvard::testing::ReadUtf16Lines;
using halvard::testing::TempMachine;
namespace fs = std::filesystem;
using Lines = std::vector<std::u16string>;

// Checks only the layout of the end-time line: two digits, two digits, a four-digit year and a
// time, not the values.
const std::regex kEndTime("-> \\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d");


// The worked example: F(5) logs a count and calls G, which fails with code 5.
void RunExample(PX_LOG& log) {
    // Under mask 45 this gives the nine trace lines WorkedExampleWithAllBits expects. Each Enter
    // adds two spaces of indentation, and each Return writes its line and then a line holding only
    // the indentation it returns from.
    log.Enter(u"F(int n = %d)", 5);
    log.Info(u"count %d", 2);
    log.Enter(u"G()");
    // Code 5 makes the error line end with the system text "Access is denied.", and the check
    // after Error shows the code reset to 0 under this mask.
    SetLastError(5);
    log.Error(u"open failed");
    EXPECT_EQ(GetLastError(), 0u);
    // Return hands back its argument unchanged, so it can wrap a function's return value.
    EXPECT_EQ(log.Return(1), 1u);
    EXPECT_EQ(log.Return(0), 0u);
}

// Checks the version line, the empty line after it and the closing block,
// and gives the trace lines between them.
Lines TraceLines(const fs::path& file, bool withCounts) {
    Lines lines = ReadUtf16Lines(file);
    const std::size_t tail = withCounts ? 4 : 3;
    EXPECT_GE(lines.size(), 2 + tail);
    // Returning early keeps the indexing below from going before the start of a short file.
    if (lines.size() < 2 + tail) return {};
    EXPECT_EQ(lines[1], u"");
    EXPECT_EQ(lines[lines.size() - tail], u"");
    EXPECT_TRUE(std::regex_match(Narrow(lines[lines.size() - tail + 1]), kEndTime)) << Narrow(lines[lines.size() - tail + 1]);
    EXPECT_EQ(lines.back(), u"");
    return Lines(lines.begin() + 2, lines.end() - static_cast<long>(tail));
}

// 45 in the settings reads back as 0x2D. Without OutputName the log is front.exe.re.LOG at the
// root of C:, where the settings lie.
TEST(PX_LOG, WorkedExampleWithAllBits) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\r\nLogLevel=45\r\n");
    {
        PX_LOG log;
        ASSERT_TRUE(log.bOpen);
        EXPECT_EQ(log.LogLevel, 0x2Du);
        EXPECT_EQ(log.strFileName, u"C:\\front.exe.re.LOG");
        RunExample(log);
    }
    const auto path = m.DriveC() / "front.exe.re.LOG";
    const Lines all = ReadUtf16Lines(path);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], u"");  // no version information: the first line is empty
    EXPECT_EQ(TraceLines(path, true), (Lines{
                                          u"  F : ENTER F(int n = 5)",
                                          u"  F : count 2",
                                          u"    G : ENTER G()",
                                          u"    G : ERROR : open failed : Access is denied.",
                                          u"",
                                          u"    G : RETURNED 1",
                                          u"    ",
                                          u"  F : RETURNED 0",
                                          u"  ",
                                      }));
    // The counts line is second to last: one Error call and no warnings.
    EXPECT_EQ(all[all.size() - 2], u"-> 1 error(s), 0 warning(s)");
}

// An empty [LOG] section gives mask 3: the error line comes without indentation or function
// prefix, followed by its empty line, and no function name is pushed.
TEST(PX_LOG, DefaultMaskWritesOnlyErrorLinesWithoutPrefix) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\r\n");
    {
        PX_LOG log;
        EXPECT_EQ(log.LogLevel, 3u);
        RunExample(log);
        EXPECT_TRUE(log.stackFunctions.empty());
    }
    EXPECT_EQ(TraceLines(m.DriveC() / "front.exe.re.LOG", true),
              (Lines{u"ERROR : open failed : Access is denied.", u""}));
}

// Nothing is written between the frame and there is no counts line, hence withCounts false. Error
// returns FALSE here, while under mask 3 without settings it returns TRUE.
TEST(PX_LOG, MaskZeroWritesOnlyTheFrame) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\r\nLogLevel=0\r\n");
    {
        PX_LOG log;
        log.Enter(u"F()");
        SetLastError(5);
        EXPECT_FALSE(log.Error(u"kept"));
        EXPECT_EQ(GetLastError(), 5u);  // bit 1 clear: the code stays
        log.Return(3);
    }
    EXPECT_EQ(TraceLines(m.DriveC() / "front.exe.re.LOG", false), Lines{});
}

// One log walks through each line form: a qualified name, an Enter without a name, a null Param
// value, a numeric and a text Return, an overlong Enter, and an error code with no system message.
TEST(PX_LOG, LineForms) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\r\nLogLevel=45\r\n");
    {
        PX_LOG log;
        log.Enter(u"Halvard::GetProfilInfos");
        EXPECT_EQ(log.strPrefix, u"Halvard::GetProfilInfos : ");
        log.Enter(u"(x)");  // no name: nothing pushed
        EXPECT_EQ(log.strPrefix, u"No function defined : ");
        log.Param(u"(LPCTSTR)strArchiveName", nullptr);
        log.Return(0x80004005, u"extra");
        // Only the first Enter pushed a name, so the single Return empties the stack.
        EXPECT_TRUE(log.stackFunctions.empty());
        // The 2000-character argument is cut: the length check below shows 1023 characters after
        // "ENTER ".
        log.Enter(u"H(%s)", std::u16string(2000, u'z'));
        // 987654 has no system message, so the line ends with the code in parentheses instead.
        SetLastError(987654);
        log.Error(u"odd");
        log.Return(CString(u"text"));
    }
    const Lines trace = TraceLines(m.DriveC() / "front.exe.re.LOG", true);
    ASSERT_EQ(trace.size(), 9u);
    EXPECT_EQ(trace[0], u"  Halvard::GetProfilInfos : ENTER Halvard::GetProfilInfos");
    EXPECT_EQ(trace[1], u"  No function defined : ENTER (x)");
    EXPECT_EQ(trace[2], u"  No function defined : (LPCTSTR)strArchiveName=");
    // 0x80004005 is written as a signed decimal: 2147500037 minus 4294967296 gives -2147467259,
    // followed by the extra text in parentheses.
    EXPECT_EQ(trace[3], u"  No function defined : RETURNED -2147467259 (extra)");
    EXPECT_EQ(trace[4], u"  ");
    EXPECT_EQ(trace[5].size(), 2 + 4 + 6 + 1023u);  // indentation, "H : ", "ENTER ", the cut text
    EXPECT_EQ(trace[6], u"  H : ERROR : odd (Error 987654)");
    EXPECT_EQ(trace[7], u"  H : RETURNED text");
    EXPECT_EQ(trace[8], u"  ");
}

// No settings file anywhere: the error-code handling still works without an open file, and nothing
// is created on drive C.
TEST(PX_LOG, WithoutSettingsNothingIsWrittenButErrorsClearTheCode) {
    TempMachine m;
    PX_LOG log;
    EXPECT_FALSE(log.bOpen);
    EXPECT_EQ(log.LogLevel, 3u);
    SetLastError(5);
    EXPECT_TRUE(log.Error(u"x"));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_FALSE(log.WriteSummary());
    EXPECT_EQ(fs::directory_iterator(m.DriveC()), fs::directory_iterator());
}

// Drives D, E and K map to the folders d, e and k as fixed, removable and CD-ROM. Per the table,
// drive roots are tried in letter order with CD-ROM drives skipped, and a drive root wins over the
// current folder. A relative OutputName lands next to the settings, one with a drive letter is
// used as given, and OutputFileName is ignored.
TEST(PX_LOG, SettingsSearchOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // host path below the machine, content
        const char* cwd;                                         // below the machine folder, or null
        const char16_t* expected;                                // log path, or null for none
    };
    const Case cases[] = {
        {"D: before E:", {{"d/PX_LOG.INI", "[LOG]\n"}, {"e/PX_LOG.INI", "[LOG]\n"}}, nullptr, u"D:\\front.exe.re.LOG"},
        {"CD-ROM skipped", {{"k/PX_LOG.INI", "[LOG]\n"}, {"e/PX_LOG.INI", "[LOG]\n"}}, nullptr, u"E:\\front.exe.re.LOG"},
        {"only a CD-ROM", {{"k/PX_LOG.INI", "[LOG]\n"}}, nullptr, nullptr},
        {"relative OutputName", {{"c/PX_LOG.INI", "[LOG]\nOutputName=logs\\trace.log\n"}, {"c/logs/.keep", ""}}, nullptr,
         u"C:\\logs\\trace.log"},
        {"OutputName with a drive", {{"d/PX_LOG.INI", "[LOG]\nOutputName=E:\\t.log\n"}}, nullptr, u"E:\\t.log"},
        {"OutputFileName has no effect", {{"d/PX_LOG.INI", "[LOG]\nOutputFileName=E:\\x.log\n"}}, nullptr,
         u"D:\\front.exe.re.LOG"},
        {"current folder", {{"c/Work/PX_LOG.INI", "[LOG]\n"}}, "c/Work", u"C:\\Work\\front.exe.re.LOG"},
        {"drive root wins over the current folder", {{"c/Work/PX_LOG.INI", "[LOG]\n"}, {"e/PX_LOG.INI", "[LOG]\n"}},
         "c/Work", u"E:\\front.exe.re.LOG"},
    };
    // The current folder is process-wide, so it is restored after each case before the next case
    // or test runs.
    const fs::path before = fs::current_path();
    for (const auto& c : cases) {
        TempMachine m("[drive D]\ntype = fixed\nroot = d\n[drive E]\ntype = removable\nroot = e\n"
                      "[drive K]\ntype = cdrom\nroot = k\n");
        for (const char* d : {"d", "e", "k"}) fs::create_directories(m.Folder() / d);
        for (const auto& [file, content] : c.files) {
            fs::create_directories((m.Folder() / file).parent_path());
            std::ofstream(m.Folder() / file) << content;
        }
        // The folder is changed before PX_LOG is built, because settings are looked for at
        // construction.
        if (c.cwd) fs::current_path(m.Folder() / c.cwd);
        {
            PX_LOG log;
            EXPECT_EQ(log.bOpen, c.expected != nullptr) << c.name;
            if (c.expected) {
                EXPECT_EQ(log.strFileName, c.expected) << c.name;
            }
        }
        fs::current_path(before);
    }
}

// Only the owner may read the settings file; the log stays closed.
TEST(PX_LOG, ReadOnlySettingsInTheCurrentFolderAreNotUsed) {
    TempMachine m;
    m.WriteFile("Work/PX_LOG.INI", "[LOG]\nLogLevel=45\n");
    fs::permissions(m.DriveC() / "Work" / "PX_LOG.INI", fs::perms::owner_read);
    const fs::path before = fs::current_path();
    fs::current_path(m.DriveC() / "Work");
    {
        PX_LOG log;
        EXPECT_FALSE(log.bOpen);
        EXPECT_EQ(log.LogLevel, 45u);  // the level is read from the candidate all the same
    }
    fs::current_path(before);
}

// How a log file of an earlier run begins, with `rest` after its version line.
std::string EarlierLog(const std::string& rest) {
    std::string bytes = "\xFF\xFE";
    for (char c : "front.exe - 2.1.0.7 - Compiled on Dec 17 2026 07:00:00 - Executed on Dec 17 2026 07:00:01\r\n\r\n" +
                      rest) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The old .bak is replaced by the previous log, and the new file starts with FF FE and holds only
// the frame. The second PX_LOG then moves the first one's log to .bak, so a log this code writes
// is recognized as a trace log.
TEST(PX_LOG, PreviousLogBecomesBak) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\n");
    m.WriteFile("front.exe.re.LOG", EarlierLog("previous\r\n"));
    m.WriteFile("front.exe.re.LOG.bak", EarlierLog("older\r\n"));
    { PX_LOG log; }
    EXPECT_EQ(ReadBytes(m.DriveC() / "front.exe.re.LOG.bak"), EarlierLog("previous\r\n"));
    const std::string fresh = ReadBytes(m.DriveC() / "front.exe.re.LOG");
    EXPECT_EQ(fresh.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(TraceLines(m.DriveC() / "front.exe.re.LOG", false), Lines{});
    // A log this one wrote is rotated in its turn.
    const std::string first = ReadBytes(m.DriveC() / "front.exe.re.LOG");
    { PX_LOG log; }
    EXPECT_EQ(ReadBytes(m.DriveC() / "front.exe.re.LOG.bak"), first);
}

// A folder at the .bak path means the old log cannot be moved there; both the old log's content
// and the folder survive.
TEST(PX_LOG, OldLogThatCannotBeKeptIsNotDeleted) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\n");
    m.WriteFile("front.exe.re.LOG", EarlierLog("old\r\n"));
    m.MakeDir("front.exe.re.LOG.bak");  // a folder where the backup would go
    { PX_LOG log; }
    const Lines lines = ReadUtf16Lines(m.DriveC() / "front.exe.re.LOG");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], u"old");  // kept, mark not written over it; the new log follows
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "front.exe.re.LOG.bak"));
}

// The settings may name any file as the log (a PX_LOG.INI on a removable
// drive naming a user's document): a file at the log path or at its ".bak"
// that is not a trace log is neither rotated, nor deleted, nor written.
TEST(PX_LOG, FilesThatAreNotTraceLogsAreLeftAlone) {
    // Each case also calls Error, showing that a log which stayed closed writes nothing.
    struct Case {
        const char* name;
        std::string atPath;  // "" for none
        std::string atBak;   // "" for none
    };
    // The UTF-16 case has a byte-order mark and CRLF lines but no version line, and its explicit
    // length 14 keeps the embedded zero bytes. The empty file has no mark at all. Neither counts
    // as a trace log.
    const Case cases[] = {
        {"a document at the path", "<xml>precious</xml>", ""},
        {"a document at the path, a log at its .bak", "<xml>precious</xml>", EarlierLog("older\r\n")},
        {"a log at the path, a document at its .bak", EarlierLog("previous\r\n"), "<xml>precious</xml>"},
        {"UTF-16 text that is not a log", std::string("\xFF\xFEh\0i\0\r\0\n\0\r\0\n\0", 14), ""},
        {"an empty file", std::string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine m;
        // OutputName points at a document path below C: rather than at a log.
        m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=Users\\alice\\data.xml\n");
        m.WriteFile("Users/alice/data.xml", c.atPath);
        if (!c.atBak.empty()) m.WriteFile("Users/alice/data.xml.bak", c.atBak);
        {
            PX_LOG log;
            EXPECT_FALSE(log.bOpen);
            log.Error(u"not written");
        }
        EXPECT_EQ(ReadBytes(m.DriveC() / "Users" / "alice" / "data.xml"), c.atPath);
        // .bak exists afterwards only when the case made one, so nothing was moved into it.
        EXPECT_EQ(fs::exists(m.DriveC() / "Users" / "alice" / "data.xml.bak"), !c.atBak.empty());
        if (!c.atBak.empty()) {
            EXPECT_EQ(ReadBytes(m.DriveC() / "Users" / "alice" / "data.xml.bak"), c.atBak);
        }
    }
}

// A folder and a symbolic link at the log path both leave the log closed. The folder keeps its
// contents, no .bak is made, the link stays a link and its target keeps its bytes.
TEST(PX_LOG, LogPathThatIsAFolderOrALinkIsLeftAlone) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=target\n");
    m.MakeDir("target");
    m.WriteFile("target/inside.txt", "x");
    {
        PX_LOG log;
        EXPECT_FALSE(log.bOpen);
    }
    EXPECT_TRUE(fs::exists(m.DriveC() / "target" / "inside.txt"));
    EXPECT_FALSE(fs::exists(m.DriveC() / "target.bak"));

    TempMachine n;
    n.WriteFile("PX_LOG.INI", "[LOG]\nOutputName=link.log\n");
    n.WriteFile("precious.txt", "keep");
    fs::create_symlink(n.DriveC() / "precious.txt", n.DriveC() / "link.log");
    {
        PX_LOG log;
        EXPECT_FALSE(log.bOpen);
    }
    EXPECT_TRUE(fs::is_symlink(n.DriveC() / "link.log"));
    EXPECT_EQ(ReadBytes(n.DriveC() / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(n.DriveC() / "link.log.bak"));
}

// TempMachine takes version sections; the line starts with OriginalFilename and ProductVersion
// joined by " - ". In the second case the name comes from the first section and the version from
// the other. A section with a name but no version gives a line starting right at "Compiled on".
TEST(PX_LOG, VersionLine) {
    struct Case {
        const char* versionSections;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"[version 040904B0]\nOriginalFilename = front.exe\nProductVersion = 2.1.0.7\n", "front.exe - 2.1.0.7 - "},
        {"[version 040C04B0]\nOriginalFilename = avant.exe\n[version 040904B0]\nOriginalFilename = front.exe\n"
         "ProductVersion = 2.1.0.7\n",
         "avant.exe - 2.1.0.7 - "},
        {"[version 040904B0]\nProductVersion = 3.0\n", "3.0 - "},
        {"[version 041104B0]\nOriginalFilename = x.exe\n", ""},
    };
    // The compile day is padded to two characters with a space, as __DATE__ gives it, while the
    // run day has no padding.
    const std::regex rest("Compiled on [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d - "
                          "Executed on [A-Z][a-z]{2} [1-9]\\d? \\d{4} \\d\\d:\\d\\d:\\d\\d");
    for (const auto& c : cases) {
        TempMachine m(c.versionSections);
        m.WriteFile("PX_LOG.INI", "[LOG]\n");
        { PX_LOG log; }
        const Lines lines = ReadUtf16Lines(m.DriveC() / "front.exe.re.LOG");
        ASSERT_FALSE(lines.empty());
        const std::string stamp = Narrow(lines[0]);
        // rfind from position 0 returns 0 only when stamp begins with the expected text.
        ASSERT_EQ(stamp.rfind(c.expectedStart, 0), 0u) << stamp;
        EXPECT_TRUE(std::regex_match(stamp.substr(std::strlen(c.expectedStart)), rest)) << stamp;
    }
}

// Two Error calls give dwErrors 2 and the counts line "2 error(s), 0 warning(s)", even under the
// default mask.
TEST(PX_LOG, ClosingBlockCounts) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\n");
    {
        PX_LOG log;
        log.Error(u"one");
        log.Error(u"two %s", u"x");
        EXPECT_EQ(log.dwErrors, 2u);
    }
    const Lines lines = ReadUtf16Lines(m.DriveC() / "front.exe.re.LOG");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 2], u"-> 2 error(s), 0 warning(s)");
}

// Two threads each run 200 Enter, Info and Return rounds on one log under mask 45. An empty stack
// at the end shows their pushes and pops did not upset each other.
TEST(PX_LOG, StackIsSafeAcrossThreads) {
    TempMachine m;
    m.WriteFile("PX_LOG.INI", "[LOG]\nLogLevel=45\n");
    PX_LOG log;
    auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            log.Enter(u"T(%d)", i);
            log.Info(u"i %d", i);
            log.Return(0);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_TRUE(log.stackFunctions.empty());
}

}  // namespace
