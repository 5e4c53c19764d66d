// What a newcomer meets first: a machine map that cannot be read says where
// and why, on standard error and in the trace log, instead of a bare
// failure; and a backup that will not extract itself says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backup_pc.h"
#include "win/machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

DWORD Ignore(DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD) {
    return 1;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct BrokenMap {
    const char* what;
    const char* extraIni;  // continues [drive C]
    const char* expected;  // after "<file>:"
};

// Line 11 of the test machine's map is the first line of `extraIni`.
const BrokenMap kBrokenMaps[] = {
    {"a typo in a key", "tpye = fixed\n", "machine.ini:11: unknown key \"tpye\" in [drive C]"},
    {"an unknown drive type", "\n[drive D]\ntype = floppy\nroot = d\n",
     "machine.ini:13: unknown drive type \"floppy\""},
};

TEST(MachineMapFaults, SetCBTellsWhereAndWhyOnStandardError) {
    for (const BrokenMap& map : kBrokenMaps) {
        SCOPED_TRACE(map.what);
        TempMachine machine(map.extraIni);
        testing::internal::CaptureStderr();
        EXPECT_EQ(SetCB(&Ignore), 0u);
        EXPECT_EQ(SetArchiveName(u"x"), 0u);  // every export fails the same way: told once
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Has(err, (machine.Folder() / map.expected).string())) << err;
        EXPECT_EQ(err.find("machine map"), err.rfind("machine map")) << err;
    }
}

TEST(MachineMapFaults, AMissingMapFileIsNamedOnStandardError) {
    const fs::path missing = fs::temp_directory_path() / "halvard-no-such-folder" / "machine.ini";
    setenv("HALVARD_MACHINE", missing.c_str(), 1);
    win::ResetMachineForTesting();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetCB(&Ignore), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("HALVARD_MACHINE");
    win::ResetMachineForTesting();
    EXPECT_TRUE(Has(err, "machine map " + missing.string() + ": cannot be read")) << err;
}

// The trace log was opened with a good map; the map then read is broken
// (a front end started with one, then pointed at another).
TEST(MachineMapFaults, TheReasonReachesAnOpenTraceLog) {
    ApiMachine good;
    good.OpenLog(0xFFFF);
    const fs::path ini = good.Machine().Folder() / "machine.ini";
    std::ofstream(ini, std::ios::app) << "labl = DATA\n";
    win::ResetMachineForTesting();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetCB(&Ignore), 0u);
    testing::internal::GetCapturedStderr();
    bool failed = false, reason = false;
    for (const auto& line : good.LogLines()) {
        failed |= line.find(u"Halvard::SetCB () -> Failed.") != std::u16string::npos;
        reason |= line.find(u"machine.ini:") != std::u16string::npos &&
                  line.find(u": unknown key \"labl\" in [drive C]") != std::u16string::npos;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(reason);
}

class SelfExtractor : public BackupPc {};

TEST_F(SelfExtractor, ARunWithoutItSaysSoInTheTraceLog) {
    File("Users/alice/Documents/notes.txt", "notes", true);
    const fs::path stub = C() / "Lumidor/Components/Quenta/QuentaStub.exe";
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\");
    SetArchiveName(u"Nightly");
    AddElement(u"C:\\Users\\alice\\Documents");
    const auto told = [&] {
        int lines = 0;
        for (const auto& line : machine_.LogLines())
            lines += line.find(
                         u"no self-extractor at C:\\Lumidor\\Components\\Quenta\\QuentaStub.exe") !=
                     std::u16string::npos;
        return lines;
    };

    ASSERT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(told(), 0);  // with its self-extractor: nothing to say

    fs::remove(stub);
    ASSERT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(told(), 1);
    ExpectRestores(Volumes(Host() / "d", "Nightly"));
}

}  // namespace
