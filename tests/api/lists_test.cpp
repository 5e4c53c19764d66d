// The list of backups and the burn list, through their exports: a damaged
// list kept, entries saved whole, dates, burn lists that need a first
// volume, and deletion of only what a burn list may name.
#include <gtest/gtest.h>

#include <ctime>

#include "api/PXFBackup.h"
#include "backup_pc.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

using Lists = BackupPc;

TEST_F(Lists, ADamagedListOfBackupsIsKept) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    WriteBytes(ListOfBackups().string() + ".bak", "an older copy");
    WriteBytes(ListOfBackups(), "<list><backup><name>Old</name></bac");
    PXFBackup.PXProfile.strArchiveName = u"New";
    PXFBackup.PXProfile.strDestinationFolder = u"D:\\";
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"kept", 2011, 3, 2, 9, 5, 3), 0u);
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".bak"), "<list><backup><name>Old</name></bac");
    EXPECT_EQ(PythonXml(ListOfBackups(), "e = r.find('backup')\nprint(len(r), e.find('description').text, "
                                         "e.find('name').text, e.find('target').text, "
                                         "sorted(e.find('creationDate').attrib.items()))\n"),
              "1 kept New D:\\ [('Day', '2'), ('Hour', '9'), ('Minute', '5'), ('Month', '3'), ('Second', '3'), "
              "('Year', '2011')]\n");
    // A second entry goes after the first.
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"second", -1, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(PythonXml(ListOfBackups(), "print([e.find('description').text for e in r], "
                                         "r[1].find('creationDate').get('Year'))\n"),
              "['kept', 'second'] -1\n");
}

TEST_F(Lists, DateInfosWithoutAFirstVolumeRecordTheTimeOfTheRun) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    PXFBackup.PXProfile.strDestinationFolder = u"D:\\";
    PXFBackup.PXProfile.strArchiveName = u"Missing";
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(getDateInfos(), 0u);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string got = PythonXml(ListOfBackups(), "d = r.find('backup/creationDate')\n"
                                                       "print(d.get('Year'), d.get('Month'), d.get('Day'))\n");
    EXPECT_EQ(got, std::to_string(local.tm_year + 1900) + " " + std::to_string(local.tm_mon + 1) + " " +
                       std::to_string(local.tm_mday) + "\n");
}

TEST_F(Lists, ABurnListNeedsTheFirstVolume) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    fs::create_directories(C() / "Work");
    WriteBytes(C() / "Work/Arch.txt", "not a volume");
    WriteBytes(C() / "Work/Arch.2.lmx", "a second volume alone");
    fs::create_directories(C() / "Work/Folder.1.exe");
    const CString list(u"C:\\Lumidor\\KRBackupForBurning.xml");
    EXPECT_EQ(CreateXMLForBurn(u"Arch", CString(u"C:\\Work"), list), 11u);
    EXPECT_EQ(CreateXMLForBurn(u"Folder", CString(u"C:\\Work"), list), 11u);
    EXPECT_FALSE(fs::exists(BurnList()));
    // Volume 10 is written without leading zeros; a gap ends the list.
    for (int i = 1; i <= 10; ++i)
        WriteBytes(C() / ("Work/Arch." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx")), "v");
    WriteBytes(C() / "Work/Arch.12.lmx", "after a gap");
    EXPECT_EQ(CreateXMLForBurn(u"Arch", CString(u"C:\\Work"), list), 0u);
    EXPECT_EQ(PythonXml(BurnList(), "p = [f.find('FullPath').text for f in r.findall('FILE')]\nprint(len(p), p[-1])\n"),
              "10 C:\\Work\\Arch.10.lmx\n");
}

TEST_F(Lists, DeletingOnlyWhatTheBurnListMayName) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    machine_.OpenLog(1);
    for (const char* f : {"Work/Arch.1.exe", "Work/Arch.2.lmx", "Work/Arch.4.lmx", "Other/Arch.3.lmx",
                          "Work/keep.txt", "Windows/system.ini"})
        WriteBytes(C() / f, f);
    fs::create_directories(C() / "Work/Arch.5.lmx");
    fs::create_symlink(C() / "Work/keep.txt", C() / "Work/Arch.6.lmx");
    std::string xml = "<Factory>";
    for (const char* p : {"C:\\Work\\Arch.1.exe", "C:\\Work\\Arch.2.lmx", "C:\\Other\\Arch.3.lmx",
                          "C:\\Work\\Arch.3.lmx", "C:\\Work\\Arch.5.lmx", "C:\\Work\\Arch.6.lmx",
                          "C:\\Windows\\system.ini", "C:\\Work\\..\\Work\\Arch.8.lmx"})
        xml += std::string("<Media/><FILE><FullPath><![CDATA[") + p + "]]></FullPath></FILE>";
    WriteBytes(BurnList(), xml + "</Factory>");
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    EXPECT_FALSE(fs::exists(C() / "Work/Arch.1.exe"));
    EXPECT_FALSE(fs::exists(C() / "Work/Arch.2.lmx"));
    for (const char* kept : {"Work/Arch.4.lmx", "Other/Arch.3.lmx", "Work/keep.txt", "Windows/system.ini",
                             "Work/Arch.5.lmx"})
        EXPECT_TRUE(fs::exists(C() / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(C() / "Work/Arch.6.lmx"));
    int errors = 0;
    for (const auto& line : machine_.LogLines()) errors += Narrow(line).find("left alone") != std::string::npos;
    EXPECT_EQ(errors, 6);  // other folder, other number, folder, link, other folder, a step up
}

TEST(RunWithoutSetCB, DeleteBackupFilesReadsAndDeletesNothing) {
    ApiMachine machine(Reg());
    WriteBytes(machine.C() / "Arch.1.exe", "v");
    WriteBytes(machine.C() / "KRBackupForBurning.xml",
               "<Factory><FILE><FullPath>C:\\Arch.1.exe</FullPath></FILE></Factory>");
    EXPECT_EQ(DeleteBackupFiles(), 0x11u);
    EXPECT_TRUE(fs::exists(machine.C() / "Arch.1.exe"));
}

}  // namespace
