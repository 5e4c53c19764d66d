// What the user chose comes back on restore, driven as a front end drives
// the run: AddElement and AddSingleFile of paths past MAX_PATH, an empty
// folder, a name Windows cannot hold, and a destination inside the
// selection; the volumes read back by 7z and bsdtar.
#include <gtest/gtest.h>

#include "backup_pc.h"
#include "read_utf16.h"
#include "support/PX_LOG.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class ChosenRun : public BackupPc {};

// "Users/alice/<top>/<60 x letter>/..." of at least `total` characters as a
// Windows path; returns the relative host path.
std::string Deep(const std::string& top, char letter, std::size_t total) {
    std::string relative = "Users/alice/" + top;
    while (relative.size() + 3 < total) relative += "/" + std::string(60, letter);
    return relative;
}

std::u16string Windows(const std::string& relative) {
    std::u16string out = u"C:\\";
    for (char c : relative) out += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return out;
}

TEST_F(ChosenRun, LongPathsEmptyFoldersAndTheDestinationInsideTheSelection) {
    File("Users/alice/S/a.txt", "alpha", true);
    const std::string inside = Deep("S", 'i', 280) + "/walked.txt";
    File(inside, "found by the walk", true);
    fs::create_directories(C() / "Users/alice/S/Empty");
    File("Users/alice/S/q?.txt", "a name Windows cannot hold", false);
    const std::string file = Deep("F", 'f', 270) + "/picked.txt";
    File(file, "picked by AddElement", true);
    const std::string folder = Deep("G", 'g', 290);
    File(folder + "/in.txt", "in a folder picked by AddElement", true);
    const std::string single = Deep("H", 'h', 300) + "/single.txt";
    File(single, "added by AddSingleFile", true);
    fs::create_directories(C() / "Users/alice/S/Backups");

    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"C:\\Users\\alice\\S\\Backups");
    SetArchiveName(u"Mine");
    AddElement(u"C:\\Users\\alice\\S");
    AddElement(Windows(file).c_str());
    AddElement(Windows(folder).c_str());
    AddSingleFile(Windows(single).c_str());
    ASSERT_GE(Windows(file).size(), 260u);

    // The second run finds the first one's volume in the selection.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Recorder::Get().Clear();
        ASSERT_EQ(MakeFileList(), 0u);
        const auto& end = Recorder::Get().messages.back();
        ASSERT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
        EXPECT_EQ(end.data[1].value, expected_.size());
        const auto commands = Recorder::Get().Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_ENGINE_EVENT19), 1);
    }
    const auto volumes = Volumes(C() / "Users/alice/S/Backups", "Mine");
    ASSERT_EQ(volumes.size(), 1u);
    ExpectRestores(volumes);
    for (const char* peer : {"out-7z", "out-bsdtar"})
        EXPECT_TRUE(fs::is_directory(Host() / peer / "C/Users/alice/S/Empty")) << peer;
}

// A chosen folder or single file that is not there is told to the front end
// (one message each) and named in the trace log with error 2 or 3, as other
// items left out are: a run of nothing but such items is not taken for an
// empty selection or a cancel.
TEST_F(ChosenRun, ChosenItemsNotFoundAreToldAndLogged) {
    fs::create_directories(Host() / "d/Backups");
    fs::create_directories(C() / "Users/alice");
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    AddElement(u"C:\\Users\\alice\\Photos");
    AddSingleFile(u"C:\\Users\\alice\\Old\\notes.txt");
    Recorder::Get().Clear();

    ASSERT_EQ(MakeFileList(), 0u);
    ExpectNothingStoredAndTold(2);
    EXPECT_EQ(
        LeftOutInLog(),
        (std::vector<std::string>{
            "Halvard::OnEngineEvent left out of the backup (Error 2): C:\\Users\\alice\\Photos : "
            "The system cannot find the file specified.",
            "Halvard::OnEngineEvent left out of the backup (Error 3): "
            "C:\\Users\\alice\\Old\\notes.txt : The system cannot find the path specified."}));
}

}  // namespace
