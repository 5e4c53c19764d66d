// A backup that the run reports as stored restores whole with every reader
// the README names (7z, bsdtar, the self-extractor), driven as a front end
// drives the run: names that one reader takes for one, and passwords that
// one reader cannot take.
#include <gtest/gtest.h>

#include "backup_pc.h"
#include "read_utf16.h"
#include "support/PX_LOG.h"
#include "win/text.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class Restore : public BackupPc {
protected:
    void Choose(const char16_t* folder) {
        fs::create_directories(Host() / "d/Backups");
        machine_.OpenLog(0x01);
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        SetDestinationFolder(u"D:\\Backups");
        AddElement(folder);
    }

    // The trace log's lines that hold `text`, from the function's name on.
    std::vector<std::string> LogLinesWith(const std::string& text) {
        PXLog.Flush();
        std::vector<std::string> out;
        for (const auto& line : machine_.LogLines()) {
            const std::string narrow = Narrow(line);
            if (narrow.find(text) != std::string::npos)
                out.push_back(narrow.substr(narrow.find("Halvard::")));
        }
        return out;
    }

    // Runs the self-extractor of the backup in D:\Backups into `out`.
    CommandResult SelfExtract(const fs::path& out, const std::string& password = "") {
        fs::create_directories(out);
        const std::string variable =
            password.empty() ? "" : "RESTORE_PASSWORD=" + Quote(password) + " ";
        return Shell("cd " + Quote(Host() / "d/Backups") + " && " + variable +
                     "timeout 120 setsid -w sh ./Backup.1.exe " + Quote(out) + " </dev/null");
    }

    // The trace log's line for an item left out because its name meets
    // another's: `folder` (Windows form) and `name` (host bytes, "\\" between
    // folders).
    static std::u16string LeftOut(const std::u16string& folder, const std::string& name) {
        return u"left out of the backup (Error 183): " + folder + win::HostNameToWindows(name) +
               u" : Cannot create a file when that file already exists.";
    }

    // The run just made ended with BACKUP_END, `stored` files stored, and
    // told exactly the items of `told` (event 19 and a line of the trace log
    // each).
    void ExpectEnd(DWORD stored, std::vector<std::u16string> told) {
        const RecordedMessage& end = Recorder::Get().messages.back();
        ASSERT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
        EXPECT_EQ(end.data[1].value, stored);
        const auto commands = Recorder::Get().Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_ENGINE_EVENT19),
                  static_cast<std::ptrdiff_t>(told.size()));
        PXLog.Flush();
        std::vector<std::u16string> logged;
        for (const auto& line : machine_.LogLines()) {
            const std::size_t at = line.find(u"left out of the backup");
            if (at != std::u16string::npos) logged.push_back(line.substr(at));
        }
        std::sort(logged.begin(), logged.end());
        std::sort(told.begin(), told.end());
        EXPECT_EQ(logged, told);
    }

    // 7z restores exactly `expected_`; bsdtar and the self-extractor the
    // same, but for the names they compose (`composed`: a name of
    // `expected_` -> the name they give it).
    void ExpectEveryReaderRestores(const std::map<std::string, std::string>& composed = {}) {
        std::map<std::string, std::string> composing;
        for (const auto& [name, content] : expected_)
            composing[composed.count(name) ? composed.at(name) : name] = content;
        const fs::path joined = Host() / "joined.zip";
        JoinFiles(Volumes(Host() / "d/Backups", "Backup"), joined);
        const fs::path by7z = Host() / "out-7z";
        const auto seven = Shell("7z x -tzip -y -o" + Quote(by7z) + " " + Quote(joined));
        ASSERT_EQ(seven.status, 0) << seven.output;
        EXPECT_EQ(Tree(by7z), expected_);
        const fs::path byTar = Host() / "out-bsdtar";
        fs::create_directories(byTar);
        const auto tar = Shell("bsdtar -xf " + Quote(joined) + " -C " + Quote(byTar));
        ASSERT_EQ(tar.status, 0) << tar.output;
        EXPECT_EQ(Tree(byTar), composing);
        const fs::path byStub = Host() / "out-stub";
        const auto stub = SelfExtract(byStub);
        ASSERT_EQ(stub.status, 0) << stub.output;
        EXPECT_EQ(Tree(byStub), composing);
    }
};

// Four names, each once composed (NFC) and once decomposed (NFD), with other
// contents, in one folder: bsdtar and the self-extractor compose every name,
// so the decomposed twin would come back under the composed name, the one
// that held the other file. The composed twin, which every reader restores
// as it is, is stored whatever the listing's order (the decomposed spelling
// sorts first); the decomposed one is told (event 19) and logged with error
// 183. The same two spellings in two folders both stay (bsdtar and the
// self-extractor restore the decomposed one under its composed name).
TEST_F(Restore, OfTwinNamesTheComposedOneIsKept) {
    const std::pair<const char*, const char*> twins[] = {
        {"caf\xC3\xA9.txt", "cafe\xCC\x81.txt"},
        {"r\xC3\xA9sum.doc", "re\xCC\x81sum.doc"},
        {"na\xC3\xAFve.txt", "nai\xCC\x88ve.txt"},
        {"\xC3\x85ngstrom.txt", "A\xCC\x8Angstrom.txt"},
    };
    std::vector<std::u16string> told;
    for (const auto& [composed, decomposed] : twins) {
        File(std::string("Users/alice/N/") + composed, std::string("composed ") + composed, true);
        File(std::string("Users/alice/N/") + decomposed, std::string("decomposed ") + decomposed,
             false);
        told.push_back(LeftOut(u"C:\\Users\\alice\\N\\", decomposed));
    }
    File("Users/alice/N/one/caf\xC3\xA9.txt", "apart, composed", true);
    File("Users/alice/N/two/cafe\xCC\x81.txt", "apart, decomposed", true);
    Choose(u"C:\\Users\\alice\\N");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectEnd(6, told);
    ExpectEveryReaderRestores(
        {{"C/Users/alice/N/two/cafe\xCC\x81.txt", "C/Users/alice/N/two/caf\xC3\xA9.txt"}});
}

// A file's name that is, on restore, a folder above another entry: a file
// "café" (composed) beside a folder "café" (decomposed), a file "x" + byte
// 0x80 beside a folder "x" + U+F780 (the character that stands for that
// byte in an entry name), a folder "résumé" (composed) beside a file
// "résumé" (decomposed). A reader cannot make both a file and a folder of
// one name: of each pair, the spelling every reader restores as it is stays
// and the other (a folder with everything below it) is told with error 183.
TEST_F(Restore, NamesMeetThroughFolders) {
    const std::u16string folder = u"C:\\Users\\alice\\F\\";
    File("Users/alice/F/caf\xC3\xA9", "a file, composed", true);
    File("Users/alice/F/cafe\xCC\x81/inner.txt", "below a folder, decomposed", false);
    File("Users/alice/F/cafe\xCC\x81/deeper/inner4.txt", "further below it", false);
    File("Users/alice/F/x\x80", "a file, a stray byte", false);
    File("Users/alice/F/x\xEF\x9E\x80/inner2.txt", "below a folder, U+F780", true);
    File("Users/alice/F/r\xC3\xA9sum\xC3\xA9/inner3.txt", "below a folder, composed", true);
    File("Users/alice/F/re\xCC\x81sume\xCC\x81", "a file, decomposed", false);
    File("Users/alice/F/plain.txt", "no other name meets it", true);
    Choose(u"C:\\Users\\alice\\F");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectEnd(4, {LeftOut(folder, "cafe\xCC\x81\\inner.txt"),
                  LeftOut(folder, "cafe\xCC\x81\\deeper\\inner4.txt"), LeftOut(folder, "x\x80"),
                  LeftOut(folder, "re\xCC\x81sume\xCC\x81")});
    ExpectEveryReaderRestores();
}

// Names alike to the eye that every reader keeps apart: "K" beside a folder
// U+212A KELVIN SIGN, U+00C5 beside U+212B ANGSTROM SIGN (bsdtar composes
// singletons into nothing), U+1E69 beside "s" + U+0307 + U+0323 (which
// bsdtar makes U+1E61 U+0323: it does not put marks in order). All eight
// are stored, none is told, and every reader restores all eight.
TEST_F(Restore, NamesEveryReaderKeepsApartAreAllStored) {
    File("Users/alice/A/K", "latin K", true);
    for (const char* inner : {"a.txt", "b.txt", "c.txt"})
        File(std::string("Users/alice/A/\xE2\x84\xAA/") + inner, std::string("kelvin ") + inner,
             true);
    File("Users/alice/A/\xC3\x85.txt", "A with ring", true);
    File("Users/alice/A/\xE2\x84\xAB.txt", "angstrom sign", true);
    File("Users/alice/A/\xE1\xB9\xA9", "s, dots below and above", true);
    File("Users/alice/A/s\xCC\x87\xCC\xA3", "s, dot above, dot below", true);
    Choose(u"C:\\Users\\alice\\A");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectEnd(8, {});
    ExpectEveryReaderRestores(
        {{"C/Users/alice/A/s\xCC\x87\xCC\xA3", "C/Users/alice/A/\xE1\xB9\xA1\xCC\xA3"}});
}

// A name with a run of ten marks of rising classes is one bsdtar (and the
// self-extractor over it) does not restore at all: it skips the entry and
// ends in error. Such a file, and a file below a folder so named, is told
// with error 123 and not stored, so that every reader restores the backup
// whole; a name of nine such marks is stored.
TEST_F(Restore, NamesAComposingReaderSkipsAreToldNotStored) {
    const std::string marks =
        "\xCC\xB4\xE0\xA4\xBC\xE3\x82\x99\xE0\xA5\x8D\xD6\xB0\xD6\xB1\xD6\xB2\xD6\xB3\xD6\xB4";
    const std::string ten = "\xCC\x81" + marks + "\xD6\xB5";  // U+0301 first: a + U+0301 composes
    File("Users/alice/S/a" + ten + ".txt", "ten marks", false);
    File("Users/alice/S/o" + ten + "/f.txt", "below ten marks", false);
    File("Users/alice/S/e" + marks + ".txt", "nine marks", true);
    File("Users/alice/S/plain.txt", "plain", true);
    Choose(u"C:\\Users\\alice\\S");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    const auto told = [](const std::string& name) {
        return u"left out of the backup (Error 123): C:\\Users\\alice\\S\\" +
               win::HostNameToWindows(name) +
               u" : The filename, directory name, or volume label syntax is incorrect.";
    };
    ExpectEnd(2, {told("a" + ten + ".txt"), told("o" + ten + "\\f.txt")});
    ExpectEveryReaderRestores();
}

// The folders below `folder`, relative to it.
std::set<std::string> FoldersBelow(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory()) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

// Two empty folders whose names meet ("café" composed and decomposed) are
// one folder on restore, not a clash: both are stored and none is told;
// 7z makes both, bsdtar one.
TEST_F(Restore, EmptyTwinFoldersAreBothStored) {
    File("Users/alice/E/plain.txt", "a file beside them", true);
    machine_.Machine().MakeDir("Users/alice/E/caf\xC3\xA9");
    machine_.Machine().MakeDir("Users/alice/E/cafe\xCC\x81");
    Choose(u"C:\\Users\\alice\\E");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectEnd(1, {});
    ExpectEveryReaderRestores();
    const std::string below = "C/Users/alice/E";
    EXPECT_EQ(FoldersBelow(Host() / "out-7z" / below),
              (std::set<std::string>{"caf\xC3\xA9", "cafe\xCC\x81"}));
    EXPECT_EQ(FoldersBelow(Host() / "out-bsdtar" / below), std::set<std::string>{"caf\xC3\xA9"});
    EXPECT_EQ(FoldersBelow(Host() / "out-stub" / below), std::set<std::string>{"caf\xC3\xA9"});
}

// A password that not every reader takes is refused before anything is
// written: one longer than 7-Zip takes (99 bytes in UTF-8, the form the
// archive's key is derived from), one holding a carriage return or a line
// feed (bsdtar reads a password up to the end of a line). The run fails,
// says why in the trace log, and the earlier backup stays. One of 99 bytes
// opens with every reader.
TEST_F(Restore, PasswordsPastWhatEveryReaderTakesAreRefused) {
    File("Users/alice/P/a.txt", "alpha", true);
    Choose(u"C:\\Users\\alice\\P");
    ASSERT_EQ(MakeFileList(), 0u);
    const fs::path storage = Host() / "d/Backups";
    const auto earlier = Volumes(storage, "Backup");
    ASSERT_EQ(earlier.size(), 1u);

    const std::string tooLong =
        "Halvard::MakeFileList the password is longer than 99 bytes in UTF-8, "
        "more than every reader of a backup takes: no backup written";
    const std::string lineBreak =
        "Halvard::MakeFileList the password holds a carriage return or a line feed, "
        "which not every reader of a backup takes: no backup written";
    struct Case {
        const char* label;
        std::u16string password;
        std::string utf8;
        std::string refusal;  // the trace log's reason; none for a password taken
    };
    const std::vector<Case> cases = {
        {"99 ASCII", std::u16string(99, u'p'), std::string(99, 'p'), ""},
        {"100 ASCII", std::u16string(100, u'p'), "", tooLong},
        {"49 two-byte characters: 98 bytes", std::u16string(49, u'\u00E9'),
         [] {
             std::string s;
             for (int i = 0; i < 49; ++i) s += "\xC3\xA9";
             return s;
         }(),
         ""},
        {"50 two-byte characters: 100 bytes", std::u16string(50, u'\u00E9'), "", tooLong},
        {"34 three-byte characters: 102 bytes", std::u16string(34, u'\u20AC'), "", tooLong},
        {"a carriage return", u"ab\rcd", "", lineBreak},
        {"a line feed", u"ab\ncd", "", lineBreak},
        {"a line feed last", u"abcd\n", "", lineBreak},
        {"a tab", u"ab\tcd", "ab\tcd", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string before = ReadBytes(earlier[0]);
        const auto namesBefore = Names(storage);
        SetPassword(c.password.c_str());
        Recorder::Get().Clear();
        const std::size_t told = LogLinesWith("Halvard::MakeFileList the password").size();
        ASSERT_EQ(MakeFileList(), 0u);
        const DWORD last = Recorder::Get().messages.back().command;
        auto refusals = LogLinesWith("Halvard::MakeFileList the password");
        refusals.erase(refusals.begin(), refusals.begin() + static_cast<std::ptrdiff_t>(told));
        if (c.refusal.empty()) {
            EXPECT_EQ(last, PXDCOMMAND_CB_BACKUP_END);
            EXPECT_TRUE(refusals.empty());
            const auto seven = Shell("7z t -tzip -p" + Quote(c.utf8) + " " + Quote(earlier[0]));
            EXPECT_EQ(seven.status, 0) << seven.output;
            const fs::path out = Host() / "out-stub";
            fs::remove_all(out);
            const auto stub = SelfExtract(out, c.utf8);
            EXPECT_EQ(stub.status, 0) << stub.output;
            EXPECT_EQ(Tree(out), expected_);
        } else {
            EXPECT_EQ(last, PXDCOMMAND_CB_BACKUP_FAILED);
            EXPECT_TRUE(ReadBytes(earlier[0]) == before) << "the earlier backup changed";
            EXPECT_EQ(Names(storage), namesBefore);
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].substr(0, refusals[0].find(" : ")), c.refusal);
        }
    }
}

}  // namespace
