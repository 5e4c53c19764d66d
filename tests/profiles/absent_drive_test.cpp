// A destination stored by drive identity whose drive is absent when the
// profile is loaded: driven through the exports as a front end drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../api/recorder.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "profile_machine.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::U8;

const std::string kFile = "Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml";
const std::u16string kPath = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
constexpr const char* kStick = "|USB1|1|STICK|:\\Backups";

// The machine's drives; with the stick, E: is the removable drive USB1.
std::string Drives(bool stick) {
    std::string drives = halvard::testing::kDrives;
    if (stick)
        drives +=
            "[drive F]\ntype = removable\nroot = f\ndisk = USB1\npartition = 1\nvolume = "
            "STICK\n\n";
    return drives;
}

std::string StoredDestination(ProfileMachine& pm) {
    for (const std::string& e : PythonElements(pm.C() / kFile))
        if (e.starts_with("Archive_Informations/DestinationFolder="))
            return e.substr(e.find('=') + 1);
    return "<missing>";
}

// Loads the profile file holding the stick's destination as the current one.
void LoadStickProfile(ProfileMachine& pm) {
    pm.Api().Machine().WriteFile(
        kFile, std::string("<Caravel><ProfileName>Stick</ProfileName><BackupDate>d</BackupDate>"
                           "<Archive_Informations><ArchiveName><![CDATA[Arc]]></ArchiveName>"
                           "<DestinationFolder>") +
                   kStick + "</DestinationFolder></Archive_Informations><Types/></Caravel>");
    halvard::testing::Recorder::Get().Clear();
    PXFBackup.CBfunction = halvard::testing::Recorder::Callback();
    ASSERT_EQ(SetCurrentProfil(kPath.c_str()), 0u);
    ASSERT_EQ(LoadProfile(), 0u);
}

TEST(AbsentDrive, TheDestinationIsWrittenBackAsItWasRead) {
    ProfileMachine pm(Drives(false));
    LoadStickProfile(pm);
    EXPECT_EQ(PXFBackup.PXProfile.strDestinationFolder, u":\\Backups");
    ASSERT_EQ(SetBackupDate(u"18/12/2026"), 0u);
    EXPECT_EQ(StoredDestination(pm), kStick);
    ASSERT_EQ(SetArchiveName(u"Renamed"), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    EXPECT_EQ(StoredDestination(pm), kStick);
    EXPECT_TRUE(pm.LogHas(u"was absent at load"));

    // Loaded again with the stick in place, the destination resolves.
    ProfileMachine back(Drives(true));
    std::ifstream saved(pm.C() / kFile, std::ios::binary);
    back.Api().Machine().WriteFile(kFile, std::string(std::istreambuf_iterator<char>(saved), {}));
    ASSERT_EQ(SetCurrentProfil(kPath.c_str()), 0u);
    ASSERT_EQ(LoadProfile(), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.strDestinationFolder, u"F:\\Backups");
    EXPECT_EQ(PXFBackup.PXProfile.strArchiveName, u"Renamed");
    SetCurrentProfil(nullptr);
}

TEST(AbsentDrive, ANewDestinationSetByTheFrontEndIsWritten) {
    ProfileMachine pm(Drives(false));
    LoadStickProfile(pm);
    ASSERT_EQ(SetDestinationFolder(u"D:\\Elsewhere"), 0u);
    ASSERT_EQ(SaveProfile(), 0u);
    EXPECT_EQ(StoredDestination(pm), "|DISK0|2|DATA|:\\Elsewhere");
    SetCurrentProfil(nullptr);
}

}  // namespace
