// A backup run by a user who may not write the install folder (a library
// installed by root): the backup is made and told as any other, it is
// recorded in no list, and the trace log says why at its default level.
#include <gtest/gtest.h>

#include <string>

#include "backup_pc.h"
#include "child_process.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class ListsAsAUser : public BackupPc {
protected:
    // A profile with burning on, as the front end's own profiles carry it.
    void BurningProfile() {
        File("Users/alice/Burner.xml",
             "<?xml version=\"1.0\"?>\n"
             "<Caravel><ProfileName>Burner</ProfileName>"
             "<Archive_Informations><ArchiveName>Disc</ArchiveName><DoBurn>1</DoBurn>"
             "</Archive_Informations><Types><Filter><FilterName>TreeView_Folder</FilterName>"
             "<Param1>Directory</Param1><Value>C:\\Users\\alice\\Documents</Value>"
             "</Filter></Types></Caravel>\n",
             false);
    }

    // MakeFileList as the user kNobody: "<result> <last message> <files>".
    static std::string RunAsNobody() {
        PXLog.Flush();  // the child's copy of the log's buffer is not written twice
        return AsNobody([] {
            const DWORD result = MakeFileList();
            PXLog.Flush();
            const RecordedMessage& end = Recorder::Get().messages.back();
            return std::to_string(result) + " " + std::to_string(end.command) + " " +
                   std::to_string(end.data[1].value);
        });
    }

    int LogLinesWith(const std::u16string& text) {
        PXLog.Flush();
        int n = 0;
        for (const auto& line : machine_.LogLines())
            n += line.find(u"ERROR : " + text) != std::u16string::npos ? 1 : 0;
        return n;
    }
};

struct Unwritable {
    const char* what;
    bool leftLocks;                 // lock files of an earlier run by root are there
    const char16_t* listOfBackups;  // the error line on the list of backups
    const char16_t* burnList;       // the error line on the burn list
};

const Unwritable kUnwritable[] = {
    {"the install folder alone", false,
     u"The list of backups cannot be locked (C:\\Lumidor\\Components\\Quenta\\"
     u"~KRBackups.xml.lock), nothing recorded (Error 5) : Access is denied.",
     u"The burn list cannot be locked (C:\\Lumidor\\~KRBackupForBurning.xml.lock), "
     u"not written (Error 5) : Access is denied."},
    // A lock file nobody holds is taken whatever its owner: the save is
    // what fails then.
    {"lock files that a run of root's left", true,
     u"The list of backups C:\\Lumidor\\Components\\Quenta\\KRBackups.xml cannot be "
     u"written: this backup is not recorded (Error 5) : Access is denied.",
     u"The burn list C:\\Lumidor\\KRBackupForBurning.xml cannot be written "
     u"(Error 5) : Access is denied."},
};

TEST_F(ListsAsAUser, TheBackupIsMadeAndTheLogSaysWhyItIsNotRecorded) {
    File("Users/alice/Documents/notes.txt", "notes", true);
    BurningProfile();
    const fs::path work = C() / "WINDOWS/Temp";
    fs::create_directories(work);
    // The user reaches the machine's folders and writes the burn work
    // folder; the install folder C:\Lumidor stays root's.
    fs::permissions(Host(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    machine_.OpenLog(0x03);  // the default level
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    ASSERT_EQ(SetCurrentProfil(u"C:\\Users\\alice\\Burner.xml"), 0u);
    ASSERT_EQ(LoadProfile(), 0u);

    for (const Unwritable& c : kUnwritable) {
        SCOPED_TRACE(c.what);
        if (c.leftLocks) {
            WriteBytes(C() / "Lumidor/Components/Quenta/~KRBackups.xml.lock", "");
            WriteBytes(C() / "Lumidor/~KRBackupForBurning.xml.lock", "");
        }
        for (const auto& name : Names(work)) fs::remove(work / name);
        const int before = LogLinesWith(c.listOfBackups) + LogLinesWith(c.burnList);

        EXPECT_EQ(RunAsNobody(), "0 " + std::to_string(PXDCOMMAND_CB_BACKUP_END) + " 1");
        ExpectRestores(Volumes(work, "Disc"));
        EXPECT_FALSE(fs::exists(ListOfBackups()));
        EXPECT_FALSE(fs::exists(BurnList()));
        EXPECT_EQ(LogLinesWith(c.listOfBackups), 1);
        EXPECT_EQ(LogLinesWith(c.burnList), 1);
        EXPECT_EQ(before, 0);
    }
}

}  // namespace
