// A backup that the run reports as stored restores whole with every reader
// the README names (7z, bsdtar, the self-extractor), driven as a front end
// drives the run: names that one reader takes for one, and passwords that
// one reader cannot take.
#include <gtest/gtest.h>

#include "backup_pc.h"
#include "read_utf16.h"
#include "support/PX_LOG.h"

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
};

// The contents of the files of a restored tree, whatever their names.
std::multiset<std::string> Contents(const fs::path& folder) {
    std::multiset<std::string> out;
    for (const auto& [name, content] : Tree(folder)) out.insert(content);
    return out;
}

// "café.txt" composed (U+00E9) and decomposed ("e" and U+0301) in one
// folder: bsdtar and the self-extractor would restore one file holding the
// other's content. The first listed is stored, the second told (event 19)
// and logged with error 183, as names that meet otherwise are; each reader
// restores the first whole. The same two names in two folders both stay.
TEST_F(Restore, NamesThatDifferOnlyInNormalizationMeet) {
    const std::string composed = "caf\xC3\xA9.txt";
    const std::string decomposed = "cafe\xCC\x81.txt";
    File("Users/alice/N/" + composed, "composed", false);
    File("Users/alice/N/" + decomposed, "decomposed", false);
    File("Users/alice/N/one/" + composed, "apart, composed", false);
    File("Users/alice/N/two/" + decomposed, "apart, decomposed", false);
    Choose(u"C:\\Users\\alice\\N");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    const RecordedMessage& end = Recorder::Get().messages.back();
    ASSERT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 3u);
    const auto commands = Recorder::Get().Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_ENGINE_EVENT19), 1);
    const auto told = LogLinesWith("left out of the backup");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(
        told[0].rfind(
            "Halvard::OnEngineEvent left out of the backup (Error 183): C:\\Users\\alice\\N\\", 0),
        0u)
        << told[0];
    // The second listed is the one told; the first comes back.
    const bool composedFirst = told[0].find(decomposed) != std::string::npos;
    const std::string first = composedFirst ? "composed" : "decomposed";
    const std::multiset<std::string> expected = {first, "apart, composed", "apart, decomposed"};

    const fs::path joined = Host() / "joined.zip";
    JoinFiles(Volumes(Host() / "d/Backups", "Backup"), joined);
    const fs::path by7z = Host() / "out-7z";
    const auto seven = Shell("7z x -tzip -y -o" + Quote(by7z) + " " + Quote(joined));
    ASSERT_EQ(seven.status, 0) << seven.output;
    EXPECT_EQ(Contents(by7z), expected);
    const fs::path byTar = Host() / "out-bsdtar";
    fs::create_directories(byTar);
    const auto tar = Shell("bsdtar -xf " + Quote(joined) + " -C " + Quote(byTar));
    ASSERT_EQ(tar.status, 0) << tar.output;
    EXPECT_EQ(Contents(byTar), expected);
    const fs::path byStub = Host() / "out-stub";
    const auto stub = SelfExtract(byStub);
    ASSERT_EQ(stub.status, 0) << stub.output;
    EXPECT_EQ(Contents(byStub), expected);
}

// A password longer than 7-Zip takes (99 bytes in UTF-8, the form the
// archive's key is derived from) is refused before anything is written:
// the run fails, says why in the trace log, and the earlier backup stays.
// One of 99 bytes opens with every reader.
TEST_F(Restore, PasswordsPastWhatEveryReaderTakesAreRefused) {
    File("Users/alice/P/a.txt", "alpha", true);
    Choose(u"C:\\Users\\alice\\P");
    ASSERT_EQ(MakeFileList(), 0u);
    const auto earlier = Volumes(Host() / "d/Backups", "Backup");
    ASSERT_EQ(earlier.size(), 1u);

    struct Case {
        const char* label;
        std::u16string password;
        std::string utf8;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"99 ASCII", std::u16string(99, u'p'), std::string(99, 'p'), true},
        {"100 ASCII", std::u16string(100, u'p'), "", false},
        {"49 two-byte characters: 98 bytes", std::u16string(49, u'\u00E9'),
         [] {
             std::string s;
             for (int i = 0; i < 49; ++i) s += "\xC3\xA9";
             return s;
         }(),
         true},
        {"50 two-byte characters: 100 bytes", std::u16string(50, u'\u00E9'), "", false},
        {"34 three-byte characters: 102 bytes", std::u16string(34, u'\u20AC'), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string before = ReadBytes(earlier[0]);
        SetPassword(c.password.c_str());
        Recorder::Get().Clear();
        const std::size_t told = LogLinesWith("the password is longer than").size();
        ASSERT_EQ(MakeFileList(), 0u);
        const DWORD last = Recorder::Get().messages.back().command;
        auto refusals = LogLinesWith("the password is longer than");
        refusals.erase(refusals.begin(), refusals.begin() + static_cast<std::ptrdiff_t>(told));
        if (c.taken) {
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
            EXPECT_EQ(ReadBytes(earlier[0]), before);
            EXPECT_EQ(Volumes(Host() / "d/Backups", "Backup"), earlier);
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].substr(0, refusals[0].find(" : ")),
                      "Halvard::MakeFileList the password is longer than 99 bytes in UTF-8, "
                      "more than every reader of a backup takes: no backup written");
        }
    }
}

}  // namespace
