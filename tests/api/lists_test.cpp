// The list of backups and the burn list, through their exports: a damaged
// list kept, entries saved whole, dates, burn lists that need a first
// volume, and deletion of only what a burn list may name.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "api/PXFBackup.h"
#include "backup_pc.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

using Lists = BackupPc;

// A damaged list is set aside and a new one started; a list set aside
// before is never written over (each may hold entries the others lack).
TEST_F(Lists, ADamagedListOfBackupsIsKept) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    WriteBytes(ListOfBackups().string() + ".bak", "an older copy");
    WriteBytes(ListOfBackups(), "<list><backup><name>Old</name></bac");
    PXFBackup.PXProfile.strArchiveName = u"New";
    PXFBackup.PXProfile.strDestinationFolder = u"D:\\";
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"kept", 2011, 3, 2, 9, 5, 3), 0u);
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".bak"), "an older copy");
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".2.bak"), "<list><backup><name>Old</name></bac");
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
    // Damaged again: the next free name, the earlier ones untouched.
    WriteBytes(ListOfBackups(), "<list><backup><name>Again</name></bac");
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"third", 2012, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".bak"), "an older copy");
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".2.bak"), "<list><backup><name>Old</name></bac");
    EXPECT_EQ(ReadBytes(ListOfBackups().string() + ".3.bak"), "<list><backup><name>Again</name></bac");
    EXPECT_EQ(PythonXml(ListOfBackups(), "print([e.find('description').text for e in r])\n"), "['third']\n");
}

// A list of backups that is a symbolic link is never replaced by a file
// taking the link's own mode (every access for everyone), and a list written
// new is its owner's alone.
TEST_F(Lists, AListOfBackupsNeverTakesALinksMode) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    PXFBackup.PXProfile.strArchiveName = u"New";
    PXFBackup.PXProfile.strDestinationFolder = u"D:\\";
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"first", 2011, 3, 2, 9, 5, 3), 0u);
    EXPECT_EQ(fs::status(ListOfBackups()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path real = ListOfBackups().parent_path() / "elsewhere.xml";
    fs::rename(ListOfBackups(), real);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("elsewhere.xml", ListOfBackups());
    const std::string before = ReadBytes(real);
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"second", 2011, 3, 2, 9, 5, 3), 0u);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ListOfBackups())));
    EXPECT_EQ(ReadBytes(real), before);
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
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

// Writes a burn list naming `paths`, in order.
void WriteBurnList(const fs::path& list, const std::vector<std::string>& paths) {
    std::string xml = "<Factory>";
    for (const auto& p : paths) xml += "<Media/><FILE><FullPath><![CDATA[" + p + "]]></FullPath></FILE>";
    WriteBytes(list, xml + "</Factory>");
}

int LogLinesWith(ApiMachine& machine, const std::string& text) {
    int n = 0;
    for (const auto& line : machine.LogLines()) n += Narrow(line).find(text) != std::string::npos;
    return n;
}

TEST_F(Lists, DeletingOnlyWhatTheBurnListMayName) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    machine_.OpenLog(1);
    for (const char* f : {"WINDOWS/Temp/Arch.1.exe", "WINDOWS/Temp/Arch.2.lmx", "WINDOWS/Temp/Arch.4.lmx",
                          "Other/Arch.3.lmx", "WINDOWS/Temp/keep.txt", "Boot/system.ini"})
        WriteBytes(C() / f, f);
    fs::create_directories(C() / "WINDOWS/Temp/Arch.3.lmx");
    fs::create_symlink(C() / "WINDOWS/Temp/keep.txt", C() / "WINDOWS/Temp/Link.1.exe");
    // Each list: its entries up to the first refused one are deleted (an
    // entry already gone is no refusal), that one and those after it stay.
    struct Case {
        const char* label;
        std::vector<std::string> entries;
        std::vector<std::string> deleted;
    };
    const Case cases[] = {
        {"another folder", {"C:\\WINDOWS\\Temp\\Arch.1.exe", "C:\\Other\\Arch.2.lmx", "C:\\WINDOWS\\Temp\\Arch.2.lmx"},
         {"WINDOWS/Temp/Arch.1.exe"}},
        {"another number", {"C:\\WINDOWS\\Temp\\Arch.1.exe", "C:\\WINDOWS\\Temp\\Arch.4.lmx"}, {"WINDOWS/Temp/Arch.1.exe"}},
        {"a folder", {"C:\\WINDOWS\\Temp\\Arch.1.exe", "C:\\WINDOWS\\Temp\\Arch.2.lmx",
                      "C:\\WINDOWS\\Temp\\Arch.3.lmx", "C:\\WINDOWS\\Temp\\Arch.4.lmx"},
         {"WINDOWS/Temp/Arch.1.exe", "WINDOWS/Temp/Arch.2.lmx"}},
        {"a link", {"C:\\WINDOWS\\Temp\\Link.1.exe", "C:\\WINDOWS\\Temp\\Link.2.lmx"}, {}},
        {"a step up", {"C:\\WINDOWS\\Temp\\..\\Temp\\Arch.1.exe", "C:\\WINDOWS\\Temp\\Arch.2.lmx"}, {}},
        {"a step up after a slash", {"C:\\WINDOWS\\Temp\\x/../Arch.1.exe"}, {}},
        {"slashes for backslashes", {"C:/WINDOWS/Temp/Arch.1.exe", "c:\\windows\\temp/Arch.2.lmx"},
         {"WINDOWS/Temp/Arch.1.exe", "WINDOWS/Temp/Arch.2.lmx"}},
        {"a system file", {"C:\\Boot\\system.ini"}, {}},
        {"gone, then the rest", {"C:\\WINDOWS\\Temp\\Gone.1.exe", "C:\\WINDOWS\\Temp\\Gone.2.lmx"}, {}},
    };
    const std::vector<std::string> all = {"WINDOWS/Temp/Arch.1.exe", "WINDOWS/Temp/Arch.2.lmx", "WINDOWS/Temp/Arch.4.lmx",
                                          "Other/Arch.3.lmx", "WINDOWS/Temp/keep.txt", "Boot/system.ini"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& f : all) WriteBytes(C() / f, f);
        WriteBurnList(BurnList(), c.entries);
        EXPECT_EQ(DeleteBackupFiles(), 0u);
        for (const auto& f : all) {
            const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), f) != c.deleted.end();
            EXPECT_EQ(fs::exists(C() / f), !deleted) << f;
        }
        EXPECT_TRUE(fs::is_directory(C() / "WINDOWS/Temp/Arch.3.lmx"));
        EXPECT_TRUE(fs::is_symlink(C() / "WINDOWS/Temp/Link.1.exe"));
    }
    EXPECT_EQ(LogLinesWith(machine_, "it and the entries after it are left alone"), 7);
    EXPECT_EQ(LogLinesWith(machine_, "There are no more files"), 0);
}

// A user's own files named like volumes, in folders a hand-written list
// names, are never deleted: only the burn work folder of the record is.
TEST_F(Lists, DeletingOnlyInTheBurnWorkFolder) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    const std::vector<std::string> userFiles = {"Users/alice/Documents/thesis.1.exe", "Users/alice/Documents/thesis.2.lmx"};
    for (const auto& f : userFiles) WriteBytes(C() / f, "the user's");
    WriteBytes(Host() / "d/Backups/y.1.exe", "a real backup on D:");
    WriteBytes(Host() / "d/y.1.exe", "another");
    const std::vector<std::vector<std::string>> lists = {
        {"C:\\Users\\alice\\Documents\\thesis.1.exe", "C:\\Users\\alice\\Documents\\thesis.2.lmx"},
        {"D:\\Backups\\y.1.exe"},
        {"D:\\Backups\\sub/../../y.1.exe"},
    };
    for (const auto& list : lists) {
        WriteBurnList(BurnList(), list);
        EXPECT_EQ(DeleteBackupFiles(), 0u);
    }
    for (const auto& f : userFiles) EXPECT_TRUE(fs::exists(C() / f)) << f;
    EXPECT_TRUE(fs::exists(Host() / "d/Backups/y.1.exe"));
    EXPECT_TRUE(fs::exists(Host() / "d/y.1.exe"));

    // The record's burn work folder is the one: "C:\WINDOWS\Temp" is then not.
    fs::create_directories(Host() / "d/Work");
    WriteBytes(Host() / "d/Work/Arch.1.exe", "v");
    WriteBytes(C() / "WINDOWS/Temp/Arch.1.exe", "v");
    PXFBackup.PXProfile.strDestTemp = u"D:\\Work\\";
    WriteBurnList(BurnList(), {"C:\\WINDOWS\\Temp\\Arch.1.exe"});
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    EXPECT_TRUE(fs::exists(C() / "WINDOWS/Temp/Arch.1.exe"));
    WriteBurnList(BurnList(), {"D:\\Work\\Arch.1.exe"});
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    EXPECT_FALSE(fs::exists(Host() / "d/Work/Arch.1.exe"));
}

// A burn work folder that is a link (or lies below one) into the user's
// folders is not used: the user's files named like the listed volumes stay.
TEST_F(Lists, DeletingNothingThroughABurnWorkFolderThatIsALink) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    machine_.OpenLog(1);
    WriteBytes(C() / "Users/alice/Documents/v.1.exe", "the user's");
    WriteBytes(C() / "Users/alice/Documents/v.2.lmx", "the user's");
    struct Case {
        const char* link;    // below C:
        const char* target;  // what it names, relative to the link
    };
    for (const Case c : {Case{"WINDOWS/Temp", "../Users/alice/Documents"},
                         Case{"WINDOWS", "Users/alice/Fake"}}) {
        SCOPED_TRACE(c.link);
        fs::remove_all(C() / "WINDOWS");
        fs::create_directories(C() / "Users/alice/Fake");
        fs::remove(C() / "Users/alice/Fake/Temp");
        fs::create_directory_symlink("../Documents", C() / "Users/alice/Fake/Temp");
        fs::create_directories((C() / c.link).parent_path());
        fs::create_directory_symlink(c.target, C() / c.link);
        WriteBurnList(BurnList(), {"C:\\WINDOWS\\Temp\\v.1.exe", "C:\\WINDOWS\\Temp\\v.2.lmx"});
        EXPECT_EQ(DeleteBackupFiles(), 0u);
        EXPECT_EQ(ReadBytes(C() / "Users/alice/Documents/v.1.exe"), "the user's");
        EXPECT_EQ(ReadBytes(C() / "Users/alice/Documents/v.2.lmx"), "the user's");
    }
    EXPECT_EQ(LogLinesWith(machine_, "is not a folder of its own (a link), nothing is deleted"), 2);
    // A real work folder is used.
    fs::remove_all(C() / "WINDOWS");
    WriteBytes(C() / "WINDOWS/Temp/v.1.exe", "v");
    WriteBurnList(BurnList(), {"C:\\WINDOWS\\Temp\\v.1.exe"});
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    EXPECT_FALSE(fs::exists(C() / "WINDOWS/Temp/v.1.exe"));
}

// The list's entries are walked once: 40,000 of them, most already gone,
// in well under two seconds of processor time (ten under the sanitizers,
// whose every allocation costs more; the bound allows 99,999 entries).
TEST_F(Lists, DeletingFromALongListTakesLinearTime) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    std::vector<std::string> entries;
    for (int i = 1; i <= 40000; ++i)
        entries.push_back("C:\\WINDOWS\\Temp\\Big." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx"));
    WriteBurnList(BurnList(), entries);
    for (int i : {1, 2, 20000, 40000})
        WriteBytes(C() / ("WINDOWS/Temp/Big." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx")), "v");
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_EQ(DeleteBackupFiles(), 0u);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                           static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    std::cout << "DeleteBackupFiles with 40,000 entries: " << static_cast<int>(seconds * 1000) << " ms\n";
#ifdef __SANITIZE_ADDRESS__
    EXPECT_LT(seconds, 10.0);
#else
    EXPECT_LT(seconds, 2.0);
#endif
    EXPECT_TRUE(Names(C() / "WINDOWS/Temp").empty());
}

// Texts XML 1.0 cannot hold (controls, U+FFFE, U+FFFF) become U+FFFD, so
// that both lists stay readable by strict readers.
TEST_F(Lists, ListsWithTextsXml10CannotHoldParseStrictly) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    PXFBackup.PXProfile.strArchiveName = u"N\u0002\uFFFE";
    PXFBackup.PXProfile.strDestinationFolder = u"D:\\";
    EXPECT_EQ(AddOneBackupIntoXMLKRBackups(u"d\u0001\uFFFF", 2011, 3, 2, 9, 5, 3), 0u);
    const std::string lint = "xmllint --noout '" + ListOfBackups().string() + "'";
    EXPECT_EQ(std::system(lint.c_str()), 0) << ReadBytes(ListOfBackups());
    EXPECT_EQ(PythonXml(ListOfBackups(), "e = r.find('backup')\n"
                                         "print(ascii(e.find('description').text), ascii(e.find('name').text))\n"),
              "'d\\ufffd\\ufffd' 'N\\ufffd\\ufffd'\n");

    fs::create_directories(C() / "Work");
    WriteBytes(C() / "Work/Arc\xEF\xBF\xBF.1.exe", "v");  // U+FFFF in the name
    const CString list(u"C:\\Lumidor\\KRBackupForBurning.xml");
    EXPECT_EQ(CreateXMLForBurn(u"Arc\uFFFF", CString(u"C:\\Work"), list), 0u);
    EXPECT_EQ(std::system(("xmllint --noout '" + BurnList().string() + "'").c_str()), 0) << ReadBytes(BurnList());
    EXPECT_EQ(PythonXml(BurnList(), "print(ascii([f.find('FullPath').text for f in r.findall('FILE')]))\n"),
              "['C:\\\\Work\\\\Arc\\ufffd.1.exe']\n");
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
