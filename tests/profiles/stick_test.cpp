// Profiles on a stick mounted through FUSE, as the desktop mounts it: exFAT
// for the desktop user (uid=1000), where the handle of a file replaced
// meanwhile can no longer tell what it was, and FAT (fusefat), which keeps
// no modes at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../api/recorder.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "child_process.h"
#include "fake_engine.h"
#include "fuse_mount.h"
#include "host_faults.h"
#include "new_profiles.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "profiles/loaded_file.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::AsUser;
using halvard::testing::FakeEngine;
using halvard::testing::FuseFileSystem;
using halvard::testing::FuseMount;
using halvard::testing::HostFaults;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::Quote;
using halvard::testing::SaveNewProfiles;
using halvard::testing::Shell;
using halvard::testing::ScopedHostFaults;
using halvard::testing::U8;

const FuseFileSystem kExfatForUser{"exfat_uid1000",
                                   "mkfs.exfat mount.exfat-fuse losetup",
                                   "mkfs.exfat \"$image\"",
                                   true,
                                   "mount.exfat-fuse -o uid=1000,gid=1000 \"$from\" \"$at\"",
                                   1000};
const FuseFileSystem kFat{"vfat", "mkfs.fat fusefat", "mkfs.fat \"$image\"", false,
                          "fusefat -o rw+ \"$from\" \"$at\""};

constexpr const char16_t* kOnStick = u"E:\\Profiles\\Profil001.xml";

std::string Profile(const std::string& date) {
    return "<Caravel><ProfileName>Mine</ProfileName><BackupDate>" + date +
           "</BackupDate><Archive_Informations><ArchiveName><![CDATA[Arc]]></ArchiveName>"
           "</Archive_Informations><Types/></Caravel>";
}

// Another front end's change of the file: a new version renamed over it.
void Replace(const fs::path& file, const std::string& date) {
    const fs::path next = file.parent_path() / "next.xml";
    std::ofstream(next, std::ios::binary) << Profile(date);
    fs::rename(next, file);
}

std::string DateOf(const fs::path& file) {
    for (const std::string& line : PythonElements(file))
        if (line.starts_with("BackupDate=")) return line.substr(11);
    return "<none>";
}

// Replaces the profile at the second opening of a file: the load has
// marked the file it loads and opens it to read it.
fs::path replaced;
int opens = 0;
void ReplaceWhileItLoads() {
    if (++opens == 2) Replace(replaced, "02/12/2026");
}

// One front end loads the profile while another replaces it; the other
// changes it once more before the first acts. What the load remembers was
// read through its mark before the replacement: the save, the date change
// and the delete are refused as for a profile changed since its load, and
// the other's change stays.
TEST(ProfilesOnAStick, AProfileReplacedWhileItLoadsIsNeitherWrittenOverNorDeleted) {
    for (const std::string act : {"save", "date", "delete"}) {
        SCOPED_TRACE(act);
        ProfileMachine pm;
        FuseMount mount;
        const std::string why = mount.Mount(kExfatForUser, pm.Host("e.img"), pm.Host("e"), "64M");
        if (!why.empty()) GTEST_SKIP() << why;
        const fs::path file = pm.Host("e/Profiles/Profil001.xml");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << Profile("01/12/2026");

        ASSERT_EQ(SetCurrentProfil(kOnStick), 0u);
        PX_ARCHIVE_PROFILE_BACKUP& record = PXFBackup.PXProfile;
        FakeEngine engine;
        CPXProfilManager loader;
        loader.pxapbProfilMgt = &record;
        loader.pEngineProfilMgt = &engine;
        replaced = file;
        opens = 0;
        win::SetBeforeOpenHookForTesting(&ReplaceWhileItLoads);
        const BOOL loaded = loader.LoadProfiles(kOnStick, record);
        win::SetBeforeOpenHookForTesting(nullptr);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(record.strBackupDate, CPXString(u"02/12/2026")) << "replaced before it was read";

        Replace(file, "03/12/2026");
        if (act == "save") {
            EXPECT_EQ(SaveProfile(), 1u);
        } else if (act == "date") {
            EXPECT_NE(SetBackupDate(u"17/12/2026 23:00"), 0u);
        } else {
            DeleteProfile();
        }
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(DateOf(file), "03/12/2026");
        SetCurrentProfil(nullptr);
    }
}

// Puts a link to the profile in its place at the first opening of a file
// (the load's mark, which takes no link), so that the mark fails and the
// read that follows goes through the link to the same profile.
fs::path aside;
void LinkedWhileItIsMarked() {
    if (++opens != 1) return;
    fs::rename(replaced, aside);
    fs::create_symlink(aside.filename(), replaced);
}

// A load that read a file it could not mark first cannot tell later whether
// that file is still the one at its name: the file is remembered as
// unknown, and a check before an act on it fails as for a changed file.
TEST(ProfilesOnAStick, AFileTheLoadCouldNotMarkIsNeverTakenForTheOneLoaded) {
    ProfileMachine pm;
    const fs::path file = pm.Host("e/Profiles/Profil001.xml");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << Profile("01/12/2026");
    PX_ARCHIVE_PROFILE_BACKUP record;
    FakeEngine engine;
    CPXProfilManager loader;
    loader.pxapbProfilMgt = &record;
    loader.pEngineProfilMgt = &engine;
    replaced = file;
    aside = pm.Host("e/Profiles/aside.xml");
    opens = 0;
    win::SetBeforeOpenHookForTesting(&LinkedWhileItIsMarked);
    const BOOL loaded = loader.LoadProfiles(kOnStick, record);
    win::SetBeforeOpenHookForTesting(nullptr);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    fs::remove(file);
    fs::rename(aside, file);  // the very file read, back at its name
    SetLastError(0);
    EXPECT_FALSE(loaded_profile::StillThere(record, kOnStick));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The kernel forgets a file of the stick that no one holds open (under
// memory pressure, or when told to drop its caches), and the file system
// numbers it afresh when it is looked up again. An unchanged profile is
// still the one loaded: it is written over, dated and deleted.
TEST(ProfilesOnAStick, AnUnchangedProfileNumberedAfreshIsSavedDatedAndDeleted) {
    for (const FuseFileSystem& stick : {kExfatForUser, kFat}) {
        SCOPED_TRACE(stick.name);
        ProfileMachine pm;
        FuseMount mount;
        const std::string why = mount.Mount(stick, pm.Host("e.img"), pm.Host("e"), "64M");
        if (!why.empty()) GTEST_SKIP() << why;
        const fs::path file = pm.Host("e/Profiles/Profil001.xml");
        fs::create_directories(file.parent_path());
        for (const std::string act : {"save", "date", "delete"}) {
            SCOPED_TRACE(act);
            fs::remove(file);  // fusefat may not cut a file that was renamed over
            std::ofstream(file, std::ios::binary) << Profile("01/12/2026");
            ASSERT_EQ(SetCurrentProfil(kOnStick), 0u);
            ASSERT_EQ(LoadProfile(), 0u) << U8(pm.LogText());
            const auto before = Shell("stat -c %i " + Quote(file));
            ASSERT_EQ(before.status, 0);
            // The file system may take the kernel's word that it forgot the
            // file a moment after the next look: the caches are dropped again
            // until the number changed.
            std::string after = before.output;
            for (int i = 0; i < 20 && after == before.output; ++i) {
                if (Shell("echo 2 > /proc/sys/vm/drop_caches").status != 0)
                    GTEST_SKIP() << "the kernel's caches cannot be dropped here";
                after = Shell("stat -c %i " + Quote(file)).output;
            }
            ASSERT_NE(after, before.output) << "the file was numbered afresh";

            if (act == "save") {
                PXFBackup.PXProfile.strBackupDate = u"02/12/2026";
                EXPECT_EQ(SaveProfile(), 0u) << U8(pm.LogText());
                EXPECT_EQ(DateOf(file), "02/12/2026");
            } else if (act == "date") {
                EXPECT_EQ(SetBackupDate(u"17/12/2026 23:00"), 0u) << U8(pm.LogText());
                EXPECT_EQ(DateOf(file), "17/12/2026 23:00");
            } else {
                EXPECT_EQ(DeleteProfile(), 0u);
                EXPECT_FALSE(fs::exists(file)) << U8(pm.LogText());
            }
            SetCurrentProfil(nullptr);
            fs::remove(file.string() + ".elements");
        }
    }
}

// A profile is saved on a stick, written over, and given its backup date:
// also on FAT, which keeps no modes (fusefat refuses every change of one).
TEST(ProfilesOnAStick, ProfilesAreSavedWrittenOverAndDated) {
    for (const FuseFileSystem& stick : {kFat, kExfatForUser}) {
        SCOPED_TRACE(stick.name);
        ProfileMachine pm;
        FuseMount mount;
        const std::string why = mount.Mount(stick, pm.Host("e.img"), pm.Host("e"), "64M");
        if (!why.empty()) GTEST_SKIP() << why;
        fs::create_directories(pm.Host("e/Profiles"));
        const fs::path file = pm.Host("e/Profiles/Profil001.xml");

        PX_ARCHIVE_PROFILE_BACKUP record;
        FakeEngine engine;
        CPXProfilManager m;
        m.pxapbProfilMgt = &record;
        m.pEngineProfilMgt = &engine;
        record.strCurrentProfilPath = u"E:\\Profiles\\";
        record.strCurrentProfil = u"Mine";
        record.strBackupDate = u"01/12/2026";
        EXPECT_TRUE(m.SaveProfiles(record.strCurrentProfil, record)) << U8(pm.LogText());
        EXPECT_EQ(record.strCurrentFullProfilPath, CPXString(kOnStick));
        record.strBackupDate = u"02/12/2026";
        EXPECT_TRUE(m.SaveProfiles(record.strCurrentProfil, record)) << U8(pm.LogText());
        EXPECT_EQ(DateOf(file), "02/12/2026");

        ASSERT_EQ(SetCurrentProfil(kOnStick), 0u);
        ASSERT_EQ(LoadProfile(), 0u);
        EXPECT_EQ(SetBackupDate(u"17/12/2026 23:00"), 0u) << U8(pm.LogText());
        EXPECT_EQ(DateOf(file), "17/12/2026 23:00");
        EXPECT_EQ(SaveProfile(), 0u) << U8(pm.LogText());
        SetCurrentProfil(nullptr);
    }
}

// A mode change that fails: where the file system keeps no modes (it has no
// call to change one, as fusefat) the save goes on; where it keeps them the
// save fails, leaves nothing, and its log line names the access as the cause.
TEST(ProfilesOnAStick, AFailedModeChangeFailsTheSaveOnlyWhereModesAreKept) {
    struct Case {
        int error;
        bool saved;
    };
    for (const Case c :
         {Case{ENOSYS, true}, Case{EOPNOTSUPP, true}, Case{EIO, false}, Case{EPERM, false}}) {
        SCOPED_TRACE(c.error);
        ProfileMachine pm;
        ScopedHostFaults faults;
        HostFaults::FailModeChanges(c.error);
        const bool saved = SaveNewProfiles("Mine", 1) == 1;
        HostFaults::Reset();
        EXPECT_EQ(saved, c.saved) << U8(pm.LogText());
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(pm.Profiles()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left,
                  c.saved ? std::vector<std::string>{"Profil001.xml"} : std::vector<std::string>{});
        EXPECT_EQ(pm.LogHas(u"ERROR : The access of the new profile file in " +
                            std::u16string(ProfileMachine::kProfiles) +
                            u" cannot be set: the profile is not saved"),
                  !c.saved)
            << U8(pm.LogText());
    }
}

// A stick the desktop mounted for its user (uid 1000) and opened to every
// user: each file shows that user and every mode bit, and the mount refuses
// any other user's change of a mode. A second user's front end saves a new
// profile there, writes over it and dates it, as its backups go there too.
TEST(ProfilesOnAStick, ASecondUserSavesWritesOverAndDatesOnAStickMountedForTheFirst) {
    const FuseFileSystem sticks[] = {
        {"exfat_uid1000_allow_other", "mkfs.exfat mount.exfat-fuse losetup",
         "mkfs.exfat \"$image\"", true,
         "mount.exfat-fuse -o uid=1000,gid=1000,allow_other \"$from\" \"$at\"", 1000},
        {"ntfs3g_uid1000_allow_other", "mkntfs ntfs-3g", "mkntfs -F -Q -q \"$image\"", false,
         "ntfs-3g -o uid=1000,gid=1000,allow_other \"$from\" \"$at\"", 1000},
    };
    constexpr uid_t kSecondUser = 1001;
    for (const FuseFileSystem& stick : sticks) {
        SCOPED_TRACE(stick.name);
        ProfileMachine pm;
        FuseMount mount;
        const std::string why = mount.Mount(stick, pm.Host("e.img"), pm.Host("e"), "64M");
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(::chmod(pm.Api().Machine().Folder().c_str(), 0755), 0);
        fs::create_directories(pm.Host("e/Profiles"));
        const fs::path file = pm.Host("e/Profiles/Profil001.xml");

        const std::string done = AsUser(kSecondUser, [] {
            std::string out;
            SetCurrentProfil(u"E:\\Profiles\\Mine");
            PXFBackup.PXProfile.strBackupDate = u"01/12/2026";
            out += "new " + std::to_string(SaveProfile());
            PXFBackup.PXProfile.strBackupDate = u"02/12/2026";
            out += ", over " + std::to_string(SaveProfile());
            out += ", date " + std::to_string(SetBackupDate(u"17/12/2026 23:00"));
            return out;
        });
        EXPECT_EQ(done, "new 0, over 0, date 0") << U8(pm.LogText());
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Profil001.xml"});
        struct stat made {};
        EXPECT_TRUE(::stat(file.c_str(), &made) == 0 &&
                    made.st_uid == static_cast<uid_t>(stick.owner))
            << "the mount does not fix owners";
        EXPECT_EQ(DateOf(file), "17/12/2026 23:00");
    }
}

}  // namespace
