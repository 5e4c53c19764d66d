// No exception leaves the support functions or the log's members, whatever
// fails below them; the identification undoes what it set up when a
// registry it needs cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "failing_allocations.h"
#include "support/COS_Identify.h"
#include "support/PX_Drive.h"
#include "support/PX_LOG.h"
#include "temp_machine.h"
#include "win/security.h"

namespace {

using halvard::testing::NeverThrows;
using halvard::testing::TempMachine;
using halvard::testing::Unarmed;

TEST(NoException, EveryAllocationOfTheDriveFunctions) {
    TempMachine m("[drive D]\ntype = fixed\nroot = d\ndevice = d.img\n");
    std::filesystem::create_directories(m.Folder() / "d");
    std::ofstream(m.Folder() / "d.img", std::ios::binary) << std::string(4096, 'd');
    // Arguments are made by the caller, outside the functions: unarmed.
    auto text = [](const char16_t* t) { return Unarmed([t] { return CString(t); }); };
    NeverThrows("drive functions", [&] {
        PX_Drive::GetSystemID(text(u"D:\\"));
        PX_Drive::IsNTFS(text(u"D:\\"));
        GetRecoveryDrive();
        CreateDir(text(u"C:\\made\\deeper\\still"));
        CString rest = text(u"C:\\made\\deeper");
        PopPathComponent(rest);
    });
}

TEST(NoException, EveryAllocationOfTheLog) {
    TempMachine m;
    m.WriteFile("armed.log");  // not a trace log: left alone
    auto text = [](const char16_t* t) { return Unarmed([t] { return CString(t); }); };
    NeverThrows("log", [&] {
        // Made unarmed: a constructor reports a failure to get memory as
        // operator new does.
        auto log = Unarmed([] { return std::make_unique<PX_LOG>(); });
        log->LogLevel = 45;
        log->Open(text(u"C:\\armed.log"));
        log->Open(text(u"C:\\fresh.log"));
        log->Enter(text(u"F(int n = %d)"), 5);
        log->Info(text(u"count %d"), 2);
        log->Param(text(u"name"), u"value");
        log->Error(text(u"failed %s"), u"here");
        log->Return(1, text(u""));
        log->Exit();
        log->WriteSummary();
    });
}

TEST(COS_Identify, RegistryThatCannotBeReadLeavesNothingBehind) {
    TempMachine m("", "registry = hklm.reg\n");
    std::ofstream(m.Folder() / "hklm.reg") << "not a registry file\n";
    // Both hives are there: mounting them is what reads the registry file.
    std::filesystem::create_directories(m.DriveC() / "config");
    std::filesystem::copy_file(HALVARD_MINIMAL_HIVE, m.DriveC() / "config" / "SYSTEM");
    std::filesystem::copy_file(HALVARD_MINIMAL_HIVE, m.DriveC() / "config" / "SOFTWARE");
    win::SetTokenPrivilegesForTesting({win::SE_BACKUP_NAME, win::SE_RESTORE_NAME}, {});
    PXLog.LogLevel |= 0x04;  // the function stack is kept
    const std::size_t depth = PXLog.stackFunctions.size();
    COS_Identify id;
    id.bVersion50 = TRUE;
    id.IdentifyFrom(u"C:\\config");
    EXPECT_FALSE(id.bVersion50);
    EXPECT_TRUE(win::EnabledPrivilegesForTesting().empty());
    EXPECT_EQ(PXLog.stackFunctions.size(), depth);
    EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
