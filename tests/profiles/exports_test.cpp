// The profile exports driven as a front end drives them: the global state,
// a recording callback, the trace log and the history.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../api/recorder.h"
#include "child_process.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "win/machine.h"
#include "xml/PXXml.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::Recorder;
using halvard::testing::U8;

// The profile folder as a path relative to the machine's drive, for Machine().WriteFile and
// MakeDir; the tests read the same files back through pm.Profiles().
const std::string kFolder = "Users/alice/AppData/Local/Brevant/Profiles/";

// The file's bytes, read in binary so that comparisons are exact; a file that cannot be opened
// gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An empty date leaves out the BackupDate element entirely, which is how the listing test gets a
// profile with no date and its failed lookup in the log.
std::string Profile(const std::string& name, const std::string& date,
                    const std::string& types = "") {
    std::string xml = "<Caravel><ProfileName>" + name + "</ProfileName>";
    if (!date.empty()) xml += "<BackupDate>" + date + "</BackupDate>";
    return xml +
           "<Archive_Informations><ArchiveName><![CDATA[Arc]]></ArchiveName></"
           "Archive_Informations><Types>" +
           types + "</Types></Caravel>";
}

// One Filter of the Types list: Param1 holds the kind ("Extension", "Directory" or "File") and
// Value the extension or path.
std::string Filter(const std::string& kind, const std::string& value) {
    return "<Filter><FilterName>F</FilterName><Param1>" + kind + "</Param1><Value>" + value +
           "</Value></Filter>";
}

// Each test's fresh machine, with the shared recorder cleared and set as the global callback, so
// Messages() holds only what this test caused.
struct Front {
    ProfileMachine pm;
    Front() {
        Recorder::Get().Clear();
        PXFBackup.CBfunction = Recorder::Callback();
    }
    // Each recorded message as its command and its text parameters; parameters up to Count() must
    // be text and the rest of the five slots must be null and untyped, so a message with a stray
    // extra parameter fails here.
    std::vector<std::pair<DWORD, std::vector<std::u16string>>> Messages() const {
        std::vector<std::pair<DWORD, std::vector<std::u16string>>> out;
        for (const auto& m : Recorder::Get().messages) {
            std::vector<std::u16string> texts;
            for (int i = 0; i < m.Count(); ++i) {
                EXPECT_EQ(m.data[i].type, PXDTYPE_TEXT);
                texts.push_back(m.data[i].text);
            }
            for (int i = m.Count(); i < 5; ++i) EXPECT_TRUE(m.data[i].null && m.data[i].type == 0);
            out.emplace_back(m.command, texts);
        }
        return out;
    }
};

using Messages = std::vector<std::pair<DWORD, std::vector<std::u16string>>>;

TEST(ProfileExports, ListsEveryEntryOfTheProfileFolder) {
    Front f;
    auto& m = f.pm.Api().Machine();
    m.WriteFile(kFolder + "Profil001.xml", Profile("First", "01/12/2026"));
    m.WriteFile(kFolder + "Profil002.xml", Profile("Second", ""));
    m.MakeDir(kFolder + "old");
    EXPECT_EQ(GetProfilInfos(), 0u);
    // The subfolder "old" still gets a message, with an empty name and date, and the end message
    // always comes last.
    const Messages want = {
        {PXDCOMMAND_CB_XMLPROFIL_INFOS, {u"", u""}},  // "old", in the listing's order
        {PXDCOMMAND_CB_XMLPROFIL_INFOS, {u"First", u"01/12/2026"}},
        {PXDCOMMAND_CB_XMLPROFIL_INFOS, {u"Second", u""}},
        {PXDCOMMAND_CB_END_XMLPROFIL_INFOS, {}},
    };
    EXPECT_EQ(f.Messages(), want);
    // Listing also makes the folder itself the current profile path.
    EXPECT_EQ(PXFBackup.PXProfile.strCurrentProfilPath, ProfileMachine::kProfiles);
    EXPECT_TRUE(f.pm.LogHas(u"PXDCOMMAND_CB_XMLPROFIL_INFOS  balise ProfilName First"));
    // Profil002.xml has no BackupDate: the lookup fails in the log, yet the profile is listed with
    // an empty date.
    EXPECT_TRUE(f.pm.LogHas(u"Failed of XML->GetNode//Caravel//BackupDate"));
    const auto history = f.pm.Api().HistoryLines();
    ASSERT_FALSE(history.empty());
    // The last history line is the export just called.
    EXPECT_NE(history.back().find("GetProfilInfos"), std::string::npos);
}

// Profiles deleted while the folder is listed (another process deletes one
// and puts it back, whole, over and over): the listing leaves out what it
// can no longer read, and never sends a profile with empty texts.
TEST(ProfileExports, AProfileDeletedWhileListedIsLeftOut) {
    Front f;
    auto& m = f.pm.Api().Machine();
    m.WriteFile(kFolder + "Profil001.xml", Profile("First", "01/12/2026"));
    m.WriteFile(kFolder + "Profil003.xml", Profile("Third", "03/12/2026"));
    m.WriteFile("Users/alice/Whole.xml", Profile("Second", "02/12/2026"));
    const fs::path whole = f.pm.C() / "Users/alice/Whole.xml";
    const fs::path churned = f.pm.Profiles() / "Profil002.xml";
    // The child links Whole.xml in as Profil002.xml and unlinks it, over and over, until it is
    // killed below; a hard link makes the file appear whole at once, so a listing sees it complete
    // or not at all, never half written.
    const pid_t churn = fork();
    if (churn == 0) {
        for (;;) {
            link(whole.c_str(), churned.c_str());
            unlink(churned.c_str());
        }
    }
    // listed counts profile messages over all 300 listings; empty counts those with an empty name
    // or date.
    int listed = 0, empty = 0;
    for (int i = 0; i < 300; ++i) {
        Recorder::Get().Clear();
        EXPECT_EQ(GetProfilInfos(), 0u);
        for (const auto& [command, texts] : f.Messages()) {
            if (command != PXDCOMMAND_CB_XMLPROFIL_INFOS) continue;
            ++listed;
            // Each info message carries the name first and the date second, as in the listing
            // test.
            if (texts[0].empty() || texts[1].empty()) ++empty;
        }
    }
    kill(churn, SIGKILL);
    waitpid(churn, nullptr, 0);
    EXPECT_EQ(empty, 0) << "of " << listed << " profiles listed";
    // First and Third are there throughout, so 300 listings give at least 2 × 300 = 600 messages;
    // fewer would mean a stable profile was dropped.
    EXPECT_GE(listed, 600);
}

TEST(ProfileExports, AnEmptyListWhenThereIsNoFolderOrNoCallback) {
    Front f;
    fs::remove_all(f.pm.C() / "Users");  // the folder is made again, empty
    EXPECT_EQ(GetProfilInfos(), 0u);
    // An empty folder gives only the end message.
    EXPECT_EQ(f.Messages(), (Messages{{PXDCOMMAND_CB_END_XMLPROFIL_INFOS, {}}}));
    // With no callback, neither export sends anything, and both still return 0.
    PXFBackup.CBfunction = nullptr;
    Recorder::Get().Clear();
    EXPECT_EQ(GetProfilInfos(), 0u);
    EXPECT_EQ(GetBrowseElementStoredInProfil(), 0u);
    EXPECT_TRUE(Recorder::Get().messages.empty());
}

TEST(ProfileExports, BrowseListOfTheCurrentProfile) {
    Front f;
    f.pm.Api().Machine().WriteFile(
        kFolder + "Profil003.xml",
        Profile("Stored name", "d",
                Filter("Extension", "jpg") + Filter("Directory", "C:\\Data\\") +
                    Filter("File", "C:\\Data\\a.txt") + Filter("File", "bare.txt")));
    // A full path makes only its file name current.
    EXPECT_EQ(
        SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Profil003.xml").c_str()),
        0u);
    EXPECT_EQ(PXFBackup.PXProfile.strCurrentProfil, u"Profil003.xml");
    EXPECT_EQ(GetBrowseElementStoredInProfil(), 0u);
    // The Extension filter is not sent; Directory and File values are, in the file's order, a bare
    // file name included.
    const Messages want = {
        {PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL, {u"C:\\Data\\"}},
        {PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL, {u"C:\\Data\\a.txt"}},
        {PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL, {u"bare.txt"}},
        {PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL, {}},
    };
    EXPECT_EQ(f.Messages(), want);
    // The browse reads the file: the current profile becomes its stored ProfileName and the
    // archive name is filled in.
    EXPECT_EQ(PXFBackup.PXProfile.strCurrentProfil, u"Stored name");
    EXPECT_EQ(PXFBackup.PXProfile.strArchiveName, u"Arc");
    EXPECT_TRUE(f.pm.LogHas(u"After have called  callback"));

    // No current profile: only the end.
    Recorder::Get().Clear();
    // A null clears the current profile, so the browse has no file and sends only the end.
    SetCurrentProfil(nullptr);
    EXPECT_EQ(GetBrowseElementStoredInProfil(), 0u);
    EXPECT_EQ(f.Messages(), (Messages{{PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL, {}}}));
}

TEST(ProfileExports, SaveThenLoadThroughTheGlobalRecord) {
    Front f;
    PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    // In an empty folder the save takes Profil001.xml, the lowest free number, and keeps "Holiday"
    // as the profile's name.
    EXPECT_EQ(SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Holiday").c_str()),
              0u);
    p.strArchiveName = u"Trip";
    p.strPassword = u"hunter2-secret";
    p.strDestinationFolder = u"D:\\Trips";
    p.bOthers = 1;
    EXPECT_EQ(SaveProfile(), 0u);
    EXPECT_TRUE(p.strDestinationFolder.IsEmpty()) << "emptied after a save";
    EXPECT_EQ(p.strCurrentFullProfilPath,
              (std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml").c_str());
    EXPECT_EQ(p.strCurrentProfil, u"Holiday");
    const auto elements = PythonElements(f.pm.Profiles() / "Profil001.xml");
    ASSERT_GT(elements.size(), 5u);
    // The second element of the parsed file is its ProfileName.
    EXPECT_EQ(elements[1], "ProfileName=Holiday");

    // The exported EncryptPassword sends what the save stored.
    Recorder::Get().Clear();
    EXPECT_EQ(EncryptPassword(u"hunter2-secret"), 0u);
    ASSERT_EQ(Recorder::Get().messages.size(), 1u);
    EXPECT_EQ(Recorder::Get().messages[0].command, PXDCOMMAND_CB_ENCRYPTED_PASSWORD);
    const std::string sent = U8(Recorder::Get().messages[0].data[0].text);
    // The file's Password element equals the text EncryptPassword sends for the same input.
    EXPECT_NE(std::find(elements.begin(), elements.end(), "Archive_Informations/Password=" + sent),
              elements.end());

    // Overwritten before the load, so the values checked next can only have come from the file.
    p.strArchiveName = u"changed";
    p.strPassword = u"changed";
    EXPECT_EQ(LoadProfile(), 0u);
    EXPECT_EQ(p.strArchiveName, u"Trip");
    EXPECT_EQ(p.strPassword, u"hunter2-secret");
    EXPECT_EQ(p.strDestinationFolder, u"D:\\Trips");
    EXPECT_EQ(p.bOthers, 1) << "kept by the reset";
    EXPECT_EQ(p.strCurrentProfil, u"Holiday");

    // Neither the log nor the history ever shows the password.
    EXPECT_EQ(f.pm.LogText().find(u"hunter2"), std::u16string::npos);
    for (const auto& line : f.pm.Api().HistoryLines())
        EXPECT_EQ(line.find("hunter2"), std::string::npos);
    EXPECT_TRUE(f.pm.LogHas(u"Halvard::EncryptPassword ()  "));

    // Then deleted.
    EXPECT_EQ(DeleteProfile(), 0u);
    EXPECT_FALSE(fs::exists(f.pm.Profiles() / "Profil001.xml"));
}

// The engine's own filters go into the file and come back from it.
TEST(ProfileExports, TheEnginesFiltersRoundTrip) {
    Front f;
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    // The three kinds the file must keep: a named filter with an extension, a folder and a file in
    // a folder.
    engine.CreateFilters(u"Pictures", CPXString(u"C:\\Users\\alice\\"), u"jpg", 4, nullptr);
    engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
    engine.CreateFilters(u"TreeView_File", CPXString(u"C:\\Data\\"), nullptr, 0, u"a.txt");
    SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Filters").c_str());
    EXPECT_EQ(SaveProfile(), 0u);
    int count = -1;
    engine.GetNbFilters(count);
    EXPECT_EQ(count, 0) << "the save removes the engine's filters";
    const auto elements = PythonElements(f.pm.Profiles() / "Profil001.xml");
    // Filter indices start at 1 and follow the engine's order.
    for (const char* e : {"Types/Filter[1]/Param1=Extension", "Types/Filter[2]/Value=C:\\Data\\",
                          "Types/Filter[3]/Value=C:\\Data\\a.txt"})
        EXPECT_NE(std::find(elements.begin(), elements.end(), e), elements.end()) << e;

    EXPECT_EQ(LoadProfile(), 0u);
    engine.GetNbFilters(count);
    ASSERT_EQ(count, 3);
    struct Want {
        const char16_t *name, *path, *extension, *file;
    };
    // The Pictures filter comes back with an empty path, though it was created with one.
    const Want want[] = {{u"Pictures", u"", u"jpg", u""},
                         {u"TreeView_Folder", u"C:\\Data\\", u"", u""},
                         {u"TreeView_File", u"C:\\Data\\", u"", u"a.txt"}};
    for (int i = 0; i < 3; ++i) {
        CPXString name, path, extension, file;
        ASSERT_EQ(engine.GetFilterInfos(i, name, path, extension, file), 0u);
        EXPECT_EQ(name, want[i].name);
        EXPECT_EQ(path, want[i].path);
        EXPECT_EQ(extension, want[i].extension);
        EXPECT_EQ(file, want[i].file);
    }
    // Loading the Pictures filter sets bImage; ResetProfile clears it again.
    EXPECT_EQ(PXFBackup.PXProfile.bImage, 1);
    EXPECT_TRUE(f.pm.LogHas(u"Pictures in Profile"));
    EXPECT_TRUE(f.pm.LogHas(u"nombre de filtres 3"));

    // ResetProfile removes them again.
    EXPECT_EQ(ResetProfile(), 0u);
    engine.GetNbFilters(count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PXFBackup.PXProfile.bImage, 0);
}

TEST(ProfileExports, EntryLinesAndHistoryOfEachExport) {
    Front f;
    f.pm.Api().Machine().WriteFile(kFolder + "Profil001.xml", Profile("A", "d"));
    const std::u16string file = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    ResetProfile();
    SetCurrentProfil(file.c_str());
    LoadProfile();
    GetProfilInfos();
    GetBrowseElementStoredInProfil();
    SaveProfile();
    EncryptPassword(nullptr);  // a null text is an empty one
    DeleteProfile();
    // Each export writes its own entry line to the trace log, EncryptPassword with its text left
    // out.
    const char16_t* entries[] = {
        u"Halvard - DWORD ResetProfile()",
        u"Halvard - DWORD SetCurrentProfil(LPCTSTR lpCurrentProfilName = "
        u"C:\\Users\\alice\\AppData\\Local\\Brevant\\"
        u"Profiles\\Profil001.xml)",
        u"Halvard - DWORD LoadProfile()",
        u"Halvard::GetProfilInfos",
        u"Halvard::GetBrowseElementStoredInProfil()",
        u"Halvard - DWORD SaveProfile()",
        u"Halvard::EncryptPassword ()  ",
        u"Halvard::DeleteProfile",
    };
    for (const char16_t* e : entries) EXPECT_TRUE(f.pm.LogHas(e)) << U8(e);
    std::vector<std::string> history;
    for (const auto& line : f.pm.Api().HistoryLines())
        history.push_back(line.substr(line.find(' ', 11) + 1));
    // LoadProfile records the file name and then a ResetProfile of its own; EncryptPassword and
    // DeleteProfile add nothing, so the history ends at SaveProfile.
    const std::vector<std::string> want = {
        "ResetProfile",
        "SetCurrentProfil C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\Profil001.xml",
        "LoadProfile Profil001.xml",
        "ResetProfile",
        "GetProfilInfos",
        "GetBrowseElementStoredInProfil",
        "SaveProfile",
    };
    EXPECT_EQ(history, want);
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_ENCRYPTED_PASSWORD);
}

TEST(ProfileExports, LoadWithoutACurrentProfileAndAFailedSave) {
    Front f;
    PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    EXPECT_EQ(SetCurrentProfil(nullptr), 0u);  // whatever an earlier test left current
    p.strCurrentProfil.Empty();
    p.strArchiveName = u"x";
    p.bDoBurn = 1;
    // With no current profile there is no file to read; the load still returns 0, but the record
    // is reset, so the archive name and bDoBurn are emptied.
    EXPECT_EQ(LoadProfile(), 0u);
    EXPECT_TRUE(f.pm.LogHas(u"ERROR : Current profile  IsEmpty"));
    EXPECT_TRUE(f.pm.LogHas(u"CPXProfilManager - LoadProfiles => Failed to load xml file"));
    EXPECT_TRUE(p.strArchiveName.IsEmpty());
    EXPECT_EQ(p.bDoBurn, 0);

    // A save that cannot write keeps the destination.
    p.strDestinationFolder = u"D:\\Keep";
    // The save fails without its XML service; the service is restored at once so that later steps
    // and tests have it.
    SetXmlServiceMissingForTesting(true);
    EXPECT_EQ(SaveProfile(), 1u) << "a save that did not happen is a failure";
    SetXmlServiceMissingForTesting(false);
    // A failed save keeps the destination, unlike the successful save above, which empties it.
    EXPECT_EQ(p.strDestinationFolder, u"D:\\Keep");
    EXPECT_TRUE(f.pm.LogHas(u"ERROR : Current profil  Is Empty"));
    EXPECT_TRUE(f.pm.LogHas(u"ERROR : SaveProfile: the profile was not saved"));
    EXPECT_FALSE(fs::exists(f.pm.Profiles() / "Profil001.xml"));
}

// A profile whose load failed (a password that does not decrypt: another
// pass phrase, or one digit altered) is never written over by the save
// that follows: that save takes a new number. The failure is the result
// and an error line.
TEST(ProfileExports, AFailedLoadNeverLetsASaveOverwriteTheFile) {
    // Two ways to make the stored password fail to decrypt: a pass phrase the save did not use, or
    // one altered character of the stored text.
    for (const bool otherPassPhrase : {true, false}) {
        SCOPED_TRACE(otherPassPhrase ? "another pass phrase" : "an altered digit");
        Front f;
        PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
        CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
        EXPECT_EQ(SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Mine").c_str()),
                  0u);
        p.strArchiveName = u"Photos";
        p.strPassword = u"pw";
        p.strDestinationFolder = u"\\\\server\\share";
        engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
        ASSERT_EQ(SaveProfile(), 0u);
        const fs::path first = f.pm.Profiles() / "Profil001.xml";
        if (otherPassPhrase) {
            const fs::path ini = f.pm.Api().Machine().Folder() / "machine.ini";
            std::string text = ReadAll(ini);
            // The length 10 is that of "[machine]\n", so the header is kept and the pass phrase
            // line is added after it; ResetMachineForTesting then makes the library read the
            // changed file.
            text.replace(text.find("[machine]\n"), 10, "[machine]\npassphrase = Arbol\n");
            std::ofstream(ini, std::ios::binary) << text;
            win::ResetMachineForTesting();
        } else {
            std::string text = ReadAll(first);
            // "<Password>" is 10 characters, so +12 is the third character of the stored password;
            // a '0' becomes '1' and any other character becomes '0'.
            const std::size_t at = text.find("<Password>") + 12;
            text[at] = text[at] == '0' ? '1' : '0';
            std::ofstream(first, std::ios::binary) << text;
        }
        // Bytes of the file whose load is about to fail, compared after the save.
        const std::string before = ReadAll(first);

        EXPECT_EQ(SetCurrentProfil(
                      (std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml").c_str()),
                  0u);
        // The failed load returns 1, clears the full path and resets the record, so the save below
        // has no file to write to.
        EXPECT_EQ(LoadProfile(), 1u);
        EXPECT_TRUE(f.pm.LogHas(
            u"ERROR : LoadProfile: "
            u"C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\Profil001.xml was not loaded"));
        EXPECT_TRUE(p.strCurrentFullProfilPath.IsEmpty());
        EXPECT_TRUE(p.strArchiveName.IsEmpty()) << "the reset's values";
        // With no loaded file, the save takes the next free number, Profil002.xml, instead of
        // writing over Profil001.xml.
        EXPECT_EQ(SaveProfile(), 0u);
        EXPECT_EQ(ReadAll(first), before) << "the file whose load failed is untouched";
        EXPECT_TRUE(fs::exists(f.pm.Profiles() / "Profil002.xml"));
        EXPECT_EQ(p.strCurrentFullProfilPath,
                  (std::u16string(ProfileMachine::kProfiles) + u"Profil002.xml").c_str());
        SetCurrentProfil(nullptr);
        // So that the next case starts from a machine read afresh rather than from the altered
        // pass phrase.
        win::ResetMachineForTesting();
    }
}

// Saves "Precious" (with a password) as a new profile from another process,
// as a second front end does; whether it was saved.
bool SaveAnotherFrontEndsProfile() {
    return halvard::testing::InChild([] {
        PXLog.bOpen = FALSE;  // the parent's log is not shared
        PX_ARCHIVE_PROFILE_BACKUP record;
        CPXProfilManager m;
        m.pxapbProfilMgt = &record;
        // An empty current profile makes this save a new profile with the lowest free number,
        // which is how "Precious" takes the freed Profil001.xml.
        m.SetCurrentProfil(u"");
        record.strCurrentProfil = u"Precious";
        record.strPassword = u"their secret";
        return m.SaveProfiles(record.strCurrentProfil, record) ? 0 : 1;
    }) == 0;
}

// A front end loads Profil001.xml (a file, or a link to one moved
// elsewhere) and waits; meanwhile it is deleted and a second front end's new
// profile takes the freed name, or the file is rewritten by another. A save
// of what was loaded, a date set into it or its deletion then fails and
// leaves the file that lies there now.
TEST(ProfileExports, ASaveOrDeleteActsOnlyOnTheFileThatWasLoaded) {
    const std::u16string first = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    for (const std::string how : {"replaced", "rewritten", "a link, replaced"}) {
        const bool replaced = how != "rewritten";
        for (const std::string act : {"save", "date", "delete"}) {
            SCOPED_TRACE(how + ", " + act);
            Front f;
            const fs::path file = f.pm.Profiles() / "Profil001.xml";
            f.pm.Api().Machine().WriteFile(kFolder + "Profil001.xml", Profile("Mine", "01/12/2026"));
            // The Profiles folder lies four levels below Users/alice (Profiles, Brevant, Local,
            // AppData), so "../../../../real.xml" leads to the moved file.
            if (how == "a link, replaced") {
                fs::rename(file, f.pm.C() / "Users/alice/real.xml");
                fs::create_symlink("../../../../real.xml", file);
            }
            ASSERT_EQ(SetCurrentProfil(first.c_str()), 0u);
            ASSERT_EQ(LoadProfile(), 0u);
            ASSERT_EQ(PXFBackup.PXProfile.strCurrentProfil, u"Mine");
            if (replaced) {
                // Removing the name frees the number (for the link, only the link goes), and the
                // other front end's save takes it, as the next check confirms.
                fs::remove(file);
                ASSERT_TRUE(SaveAnotherFrontEndsProfile());
                ASSERT_EQ(PythonElements(file)[1], "ProfileName=Precious");
            } else {
                std::ofstream(file, std::ios::binary | std::ios::trunc)
                    << Profile("Theirs", "02/12/2026");
                // The rewrite is in place; its write time is moved two seconds on so that it does
                // not share the loaded file's time.
                fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
            }
            // Whatever lies there now must come through the act byte for byte.
            const std::string there = ReadAll(file);
            if (act == "save") {
                EXPECT_EQ(SaveProfile(), 1u);
            } else if (act == "date") {
                // Each act refuses in its own way: the save returns 1, the date 0x11, and the
                // delete returns 0 yet leaves the file.
                EXPECT_EQ(SetBackupDate(u"03/12/2026"), 0x11u);
            } else {
                EXPECT_EQ(DeleteProfile(), 0u);
            }
            EXPECT_EQ(ReadAll(file), there);
            EXPECT_TRUE(f.pm.LogHas(u"is not the profile file that was loaded"));
            SetCurrentProfil(nullptr);
        }
    }
}

// A profile made current in the user's own folder: its save cleans up only
// the library's own leftovers there, never another program's temporary
// files, whatever their names say. The listing of the profile folder
// does the same.
TEST(ProfileExports, CleanupTakesOnlyTheLibrarysOwnTemporaryFiles) {
    Front f;
    auto& m = f.pm.Api().Machine();
    // A child that exits at once gives a process number that no longer runs, so names built from
    // it look like leftovers of a dead save.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string e = std::to_string(ended);
    // Names close to the library's own forms that differ in a prefix, a word or a suffix, and so
    // must be kept.
    const std::vector<std::string> theirs = {"~thesis draft.4242.1.tmp", "~$budget.99999.7.tmp",
                                             "~Profile." + e + ".1.tmp", "~xProfil." + e + ".2.tmp",
                                             "~Profil001.xml.bak." + e + ".3.tmp"};
    // The three forms of the library's leftovers, each of an ended process.
    const std::vector<std::string> ours = {"~Profil." + e + ".1.tmp",
                                           "~Profil002.xml." + e + ".3.tmp",
                                           "~~Profil." + e + ".4.tmp." + e + ".5.tmp"};
    for (const std::string& folder : {std::string("Users/alice/Documents/"), kFolder}) {
        SCOPED_TRACE(folder);
        for (const auto& n : theirs) m.WriteFile(folder + n, "someone's");
        for (const auto& n : ours) m.WriteFile(folder + n, "<Caravel><ProfileName>part");
    }
    m.WriteFile("Users/alice/Documents/my-settings.xml", Profile("Mine", "01/12/2026"));
    // A profile outside the profile folder: its save cleans that folder, and the listing below
    // cleans the profile folder.
    ASSERT_EQ(SetCurrentProfil(u"C:\\Users\\alice\\Documents\\my-settings.xml"), 0u);
    ASSERT_EQ(LoadProfile(), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    EXPECT_EQ(GetProfilInfos(), 0u);
    for (const fs::path& folder : {f.pm.C() / "Users/alice/Documents", f.pm.Profiles()}) {
        SCOPED_TRACE(folder);
        for (const auto& n : theirs) EXPECT_EQ(ReadAll(folder / n), "someone's") << n;
        for (const auto& n : ours) EXPECT_FALSE(fs::exists(folder / n)) << n;
    }
    SetCurrentProfil(nullptr);
}

// The front end's own saves and dates follow one another on the file they
// wrote, and it may then delete it.
TEST(ProfileExports, OwnSavesAndDatesFollowTheFileTheyWrote) {
    Front f;
    const fs::path file = f.pm.Profiles() / "Profil001.xml";
    f.pm.Api().Machine().WriteFile(kFolder + "Profil001.xml", Profile("Mine", "01/12/2026"));
    ASSERT_EQ(
        SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml").c_str()),
        0u);
    ASSERT_EQ(LoadProfile(), 0u);
    // A save right after the load, then a date and another save, each acting on the file the one
    // before wrote, and none of them is refused.
    EXPECT_EQ(SaveProfile(), 0u);
    EXPECT_EQ(SetBackupDate(u"03/12/2026"), 0u);
    EXPECT_EQ(SaveProfile(), 0u);
    // The third element is the BackupDate the last save kept.
    EXPECT_EQ(PythonElements(file)[2], "BackupDate=03/12/2026");
    EXPECT_EQ(DeleteProfile(), 0u);
    EXPECT_FALSE(fs::exists(file));
    SetCurrentProfil(nullptr);
}

// Texts that XML 1.0 cannot hold still give a file that strict readers
// take, in the escaped form, and load back unchanged.
TEST(ProfileExports, ProfilesWithControlCharactersParseStrictly) {
    Front f;
    PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    EXPECT_EQ(SetCurrentProfil((std::u16string(ProfileMachine::kProfiles) + u"Bell").c_str()), 0u);
    // A control character, noncharacters and a lone bell, none of which an XML 1.0 text may hold.
    p.strCurrentProfil = u"Be\u0001ll";
    p.strArchiveName = u"Arc\uFFFFhive\u0008";
    p.strExtension = u"e\u001Fx\uFFFE";
    p.strBackupDate = u"\u0007";
    ASSERT_EQ(SaveProfile(), 0u);
    const fs::path file = f.pm.Profiles() / "Profil001.xml";
    // xmllint exits with 0 only for a well-formed file; on failure the file's text is printed.
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0) << ReadAll(file);
    const auto elements = PythonElements(file);
    // Each character that cannot be held is written as % followed by four uppercase hex digits.
    for (const char* e : {"ProfileName=Be%0001ll", "BackupDate=%0007",
                          "Archive_Informations/ArchiveName=Arc%FFFFhive%0008",
                          "Archive_Informations/Extension=e%001Fx%FFFE"})
        EXPECT_NE(std::find(elements.begin(), elements.end(), e), elements.end()) << e;
    // The load turns the escapes back into the same characters.
    EXPECT_EQ(LoadProfile(), 0u);
    EXPECT_EQ(p.strCurrentProfil, u"Be\u0001ll");
    EXPECT_EQ(p.strArchiveName, u"Arc\uFFFFhive\u0008");
    EXPECT_EQ(p.strExtension, u"e\u001Fx\uFFFE");
    EXPECT_EQ(p.strBackupDate, u"\u0007");
    SetCurrentProfil(nullptr);
}

}  // namespace
