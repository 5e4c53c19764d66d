// A save, a delete or a date change checks that the profile file is still
// the one loaded, then acts on it. Other front ends (a process of their
// own) act on the folder right between the check and the act: they must
// wait for the act, so that no front end's profile is lost and none is told
// a success it did not have.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "../api/recorder.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "fake_engine.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "profiles/loaded_file.h"
#include "support/PX_LOG.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::FakeEngine;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::Recorder;

const std::string kFolder = "Users/alice/AppData/Local/Brevant/Profiles/";
const std::u16string kFirst = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
constexpr const char16_t* kDate = u"17/12/2026 23:00";

std::string Profile(const std::string& name) {
    return "<Caravel><ProfileName>" + name +
           "</ProfileName><BackupDate>01/12/2026</BackupDate><Archive_Informations>"
           "<ArchiveName><![CDATA[Arc]]></ArchiveName></Archive_Informations><Types/></Caravel>";
}

// The other front ends: the second loads Profil001.xml (and says so
// through `loaded`), then deletes it; the third saves a new profile
// "Theirs", which takes the lowest free number. 0 when the third one's
// save succeeded.
int OtherFrontEnds(int loaded) {
    PXLog.bOpen = FALSE;  // the parent's log is not shared
    loaded_profile::SetCheckedHookForTesting(nullptr);
    PX_ARCHIVE_PROFILE_BACKUP second;
    FakeEngine secondEngine;
    CPXProfilManager deleter;
    deleter.pxapbProfilMgt = &second;
    deleter.pEngineProfilMgt = &secondEngine;
    deleter.SetCurrentProfil(kFirst.c_str());
    const char read = deleter.LoadProfiles(second.strCurrentFullProfilPath, second) ? 1 : 0;
    if (write(loaded, &read, 1) != 1 || !read) return 2;
    deleter.DeleteProfile();

    PX_ARCHIVE_PROFILE_BACKUP third;
    FakeEngine thirdEngine;
    CPXProfilManager saver;
    saver.pxapbProfilMgt = &third;
    saver.pEngineProfilMgt = &thirdEngine;
    saver.SetCurrentProfil(u"");
    third.strCurrentProfil = u"Theirs";
    return saver.SaveProfiles(third.strCurrentProfil, third) ? 0 : 1;
}

pid_t others = -1;
int othersStatus = -1;  // once they ended

// Runs at the first check: starts the other front ends once the second
// has loaded the file, and gives them up to a second to finish, as they do
// at once when nothing holds them back.
void BetweenCheckAndAct() {
    loaded_profile::SetCheckedHookForTesting(nullptr);
    int loaded[2];
    ASSERT_EQ(pipe(loaded), 0);
    others = fork();
    if (others == 0) _exit(OtherFrontEnds(loaded[1]));
    close(loaded[1]);
    char read = 0;
    EXPECT_EQ(::read(loaded[0], &read, 1), 1);
    EXPECT_EQ(read, 1) << "the second front end loaded the profile";
    close(loaded[0]);
    for (int i = 0; i < 50 && othersStatus == -1; ++i) {
        int status = 0;
        if (waitpid(others, &status, WNOHANG) == others) othersStatus = status;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Profile name -> backup date of every file of the folder, read by Python's
// XML parser.
std::map<std::string, std::string> Profiles(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = "?", date = "?";
        for (const std::string& line : PythonElements(e.path())) {
            if (line.starts_with("ProfileName=")) name = line.substr(12);
            if (line.starts_with("BackupDate=")) date = line.substr(11);
        }
        out[name] = date;
    }
    return out;
}

TEST(CheckAndAct, OtherFrontEndsWaitForTheActSoNoProfileIsLost) {
    const std::string date = "17/12/2026 23:00";
    struct Case {
        std::string act;
        std::map<std::string, std::string> left;  // name -> date
    };
    const Case cases[] = {
        // The second one's delete finds another file than it loaded and is
        // refused; the third one's profile takes the next number.
        {"save", {{"Mine, saved", "01/12/2026"}, {"Theirs", ""}}},
        {"date", {{"Mine", date}, {"Theirs", ""}}},
        // Nothing left for the second one to delete; the third one's
        // profile takes the freed number.
        {"delete", {{"Theirs", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        ProfileMachine pm;
        Recorder::Get().Clear();
        PXFBackup.CBfunction = Recorder::Callback();
        pm.Api().Machine().WriteFile(kFolder + "Profil001.xml", Profile("Mine"));
        ASSERT_EQ(SetCurrentProfil(kFirst.c_str()), 0u);
        ASSERT_EQ(LoadProfile(), 0u);
        loaded_profile::SetCheckedHookForTesting(&BetweenCheckAndAct);
        if (c.act == "save") {
            PXFBackup.PXProfile.strCurrentProfil = u"Mine, saved";
            EXPECT_EQ(SaveProfile(), 0u);
        } else if (c.act == "date") {
            EXPECT_EQ(SetBackupDate(kDate), 0u);
        } else {
            EXPECT_EQ(DeleteProfile(), 0u);
        }
        loaded_profile::SetCheckedHookForTesting(nullptr);
        ASSERT_GT(others, 0) << "the act was checked";
        int status = othersStatus;
        if (status == -1) {
            ASSERT_EQ(waitpid(others, &status, 0), others);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the third one's profile was saved";
        std::map<std::string, std::string> left = Profiles(pm.Profiles());
        if (left.count("Theirs")) left["Theirs"] = left["Theirs"] == date ? date : "";
        EXPECT_EQ(left, c.left);
        SetCurrentProfil(nullptr);
        others = -1;
        othersStatus = -1;
    }
}

}  // namespace
