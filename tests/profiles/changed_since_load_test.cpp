// Whether the profile file at the loaded name may be written over or
// deleted is decided by what it holds: a file with the very bytes that were
// loaded (or last saved) loses nothing, whatever its file number or time; one
// whose bytes differ is another program's edit and is kept. And a save
// decides whether it writes over the loaded file under the folder's lock,
// from what lies at the name once no other front end is changing it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Halvard.h"
#include "api/PXFBackup.h"
#include "fake_engine.h"
#include "host_faults.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "profiles/folder_lock.h"
#include "profiles/loaded_file.h"
#include "support/PX_LOG.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::FakeEngine;
using halvard::testing::HostFaults;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::ScopedHostFaults;
using halvard::testing::U8;

const std::u16string kFirst = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";

std::string Profile(const std::string& name, const std::string& date = "01/12/2026") {
    return "<Caravel><ProfileName>" + name + "</ProfileName><BackupDate>" + date +
           "</BackupDate><Archive_Informations><ArchiveName><![CDATA[Arc]]></ArchiveName>"
           "</Archive_Informations><Types/></Caravel>";
}

std::string Element(const fs::path& file, const std::string& name) {
    for (const std::string& line : PythonElements(file))
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return "<none>";
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The front end's profile Profil001.xml, loaded.
struct Loaded {
    ProfileMachine pm;
    fs::path file = pm.Profiles() / "Profil001.xml";
    Loaded() {
        fs::create_directories(pm.Profiles());
        std::ofstream(file, std::ios::binary) << Profile("Mine");
        EXPECT_EQ(SetCurrentProfil(kFirst.c_str()), 0u);
        EXPECT_EQ(LoadProfile(), 0u);
    }
    ~Loaded() { SetCurrentProfil(nullptr); }
};

// What lies at the loaded name when the check is made, and its answer.
TEST(ChangedSinceLoad, TheFileAtTheNameIsJudgedByItsBytes) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& file);
        bool same;
        DWORD error;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, true, 0},
        // Another file with the very bytes: a copy put in place by rename, as
        // a file system that numbers files afresh shows the file loaded.
        {"the same bytes in another file",
         [](const fs::path& f) {
             fs::copy_file(f, f.parent_path() / "copy");
             fs::rename(f.parent_path() / "copy", f);
         },
         true, 0},
        {"one byte changed in place",
         [](const fs::path& f) {
             std::fstream edit(f, std::ios::in | std::ios::out | std::ios::binary);
             edit.seekp(1);
             edit.put('c');  // "<caravel"
         },
         false, ERROR_ACCESS_DENIED},
        {"one byte more",
         [](const fs::path& f) { std::ofstream(f, std::ios::app | std::ios::binary) << "\n"; },
         false, ERROR_ACCESS_DENIED},
        {"another profile renamed over it",
         [](const fs::path& f) {
             std::ofstream(f.parent_path() / "next", std::ios::binary) << Profile("Theirs");
             fs::rename(f.parent_path() / "next", f);
         },
         false, ERROR_ACCESS_DENIED},
        {"a folder", [](const fs::path& f) { fs::remove(f), fs::create_directory(f); }, false,
         ERROR_ACCESS_DENIED},
        {"a pipe", [](const fs::path& f) { fs::remove(f), ::mkfifo(f.c_str(), 0600); }, false,
         ERROR_ACCESS_DENIED},
        {"nothing", [](const fs::path& f) { fs::remove(f); }, false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l;
        c.change(l.file);
        ::SetLastError(0);
        EXPECT_EQ(loaded_profile::StillThere(PXFBackup.PXProfile, kFirst.c_str()), c.same);
        if (!c.same) {
            EXPECT_EQ(::GetLastError(), c.error);
        }
    }
}

// Another program rewrites the profile in place (as "cat >" or an editor
// that writes through the file does), within the last-write time FAT keeps:
// the same file, the same size and time, other bytes. The front end's save,
// date change and delete are refused, and the edit stays.
TEST(ChangedSinceLoad, AnEditInPlaceWithinTheSameTimeIsNeverLost) {
    for (const std::string act : {"save", "date", "delete"}) {
        SCOPED_TRACE(act);
        Loaded l;
        struct stat before {};
        ASSERT_EQ(::stat(l.file.c_str(), &before), 0);
        {
            std::ofstream edit(l.file, std::ios::binary | std::ios::trunc);
            edit << Profile("Mine", "09/12/2026");
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, l.file.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(l.file.c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        if (act == "save") {
            PXFBackup.PXProfile.strCurrentProfil = u"Mine, saved";
            EXPECT_EQ(SaveProfile(), 1u);
        } else if (act == "date") {
            EXPECT_NE(SetBackupDate(u"17/12/2026 23:00"), 0u);
        } else {
            DeleteProfile();
        }
        EXPECT_EQ(Names(l.pm.Profiles()), std::vector<std::string>{"Profil001.xml"});
        ASSERT_TRUE(fs::exists(l.file));
        EXPECT_EQ(Element(l.file, "ProfileName"), "Mine");
        EXPECT_EQ(Element(l.file, "BackupDate"), "09/12/2026");
    }
}

// A share where the no-replace rename is refused puts a new profile in
// place by link and unlink, and shows the linked name as another file than
// the one the save's handle holds. The save over it that follows writes
// over it: the file holds what the first save wrote.
TEST(ChangedSinceLoad, ASaveRightAfterANewSaveWritesOverItWhereTheNameGetsAnotherNumber) {
    ProfileMachine pm;
    ScopedHostFaults faults;
    HostFaults::NoReplaceUnsupported(true);
    HostFaults::LinksGetOtherNumbers(true);
    PX_ARCHIVE_PROFILE_BACKUP record;
    FakeEngine engine;
    CPXProfilManager m;
    m.pxapbProfilMgt = &record;
    m.pEngineProfilMgt = &engine;
    m.SetCurrentProfil(u"");
    record.strCurrentProfil = u"Mine";
    ASSERT_TRUE(m.SaveProfiles(record.strCurrentProfil, record)) << U8(pm.LogText());
    ASSERT_EQ(record.strCurrentFullProfilPath, CPXString(kFirst.c_str()));
    record.strCurrentProfil = u"Mine, saved";
    EXPECT_TRUE(m.SaveProfiles(record.strCurrentProfil, record)) << U8(pm.LogText());
    EXPECT_EQ(Names(pm.Profiles()), std::vector<std::string>{"Profil001.xml"});
    EXPECT_EQ(Element(pm.Profiles() / "Profil001.xml", "ProfileName"), "Mine, saved");
}

// Another front end saves over the loaded profile, and on FUSE its rename
// over the file is no single step: while it holds the folder's lock the
// name leads nowhere for a moment. The front end's save made then writes
// over the loaded file once the other is done, and adds no new one.
// A save, a delete or a date change looks at the loaded name under the
// folder's lock: another front end that holds it with the name gone for a
// moment (a rename over the file on FUSE) has put the file back by then.
TEST(ChangedSinceLoad, AnActOnTheLoadedFileDecidesUnderTheFoldersLock) {
    struct Act {
        const char* what;
        void (*act)();
        void (*check)(const fs::path& file);
    };
    const Act acts[] = {
        {"save",
         [] {
             PXFBackup.PXProfile.strCurrentProfil = u"Mine, saved";
             EXPECT_EQ(SaveProfile(), 0u);
         },
         [](const fs::path& file) {
             EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{"Profil001.xml"});
             EXPECT_EQ(Element(file, "ProfileName"), "Mine, saved");
             EXPECT_EQ(PXFBackup.PXProfile.strCurrentFullProfilPath, CPXString(kFirst.c_str()));
         }},
        {"date change", [] { EXPECT_EQ(SetBackupDate(u"17/12/2026 23:00"), 0u); },
         [](const fs::path& file) {
             EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{"Profil001.xml"});
             EXPECT_EQ(Element(file, "BackupDate"), "17/12/2026 23:00");
         }},
        {"delete", [] { DeleteProfile(); },
         [](const fs::path& file) {
             EXPECT_EQ(Names(file.parent_path()), std::vector<std::string>{});
         }},
    };
    struct Case {
        const char* what;
        bool sameFile;  // the very file comes back, or another with its bytes
    };
    for (const Act& a : acts)
        for (const Case c :
             {Case{"the same file", true}, Case{"another file, same bytes", false}}) {
            SCOPED_TRACE(std::string(a.what) + ", " + c.what);
            Loaded l;
            const fs::path aside = l.pm.Profiles() / "aside";
            int gone[2];
            ASSERT_EQ(pipe(gone), 0);
            const pid_t other = fork();
            if (other == 0) {
                PXLog.bOpen = FALSE;  // the parent's log is not shared
                win::LockFile lock;
                if (profile_folder::Lock(CPXString(ProfileMachine::kProfiles), lock) != 0) _exit(2);
                fs::rename(l.file, aside);
                const char said = 1;
                if (write(gone[1], &said, 1) != 1) _exit(3);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                if (c.sameFile) {
                    fs::rename(aside, l.file);
                } else {
                    fs::copy_file(aside, l.pm.Profiles() / "next");
                    fs::rename(l.pm.Profiles() / "next", l.file);
                    fs::remove(aside);
                }
                lock.Release();
                _exit(0);
            }
            close(gone[1]);
            char said = 0;
            ASSERT_EQ(read(gone[0], &said, 1), 1);
            close(gone[0]);
            a.act();
            int status = 0;
            ASSERT_EQ(waitpid(other, &status, 0), other);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            a.check(l.file);
        }
}

}  // namespace
