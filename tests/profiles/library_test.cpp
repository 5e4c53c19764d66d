// The profile exports as a front end finds them: by name, with dlsym, in
// the built library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Halvard.h"
#include "temp_machine.h"

namespace {

using halvard::testing::TempMachine;

// The library runs in a forked child, so its global state and any crash stay out of the test
// process. The parent learns the outcome only from the exit code: 2 means the library did not
// open, 3 an export is missing, 4 SetCurrentProfil failed, and 5 the save, load or encrypt failed.
TEST(ProfileLibrary, ExportsFoundByNameSaveAndLoadAProfile) {
    TempMachine m("disk = DISK0\npartition = 1\nvolume = SYS\n",
                  "localappdata = C:\\Users\\alice\\AppData\\Local\nhistory = history.log\n");
    m.MakeDir("Users/alice/AppData/Local");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* library = dlopen(HALVARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) _exit(2);
        using Void = DWORD (*)();
        using Text = DWORD (*)(LPCTSTR);
        // Every export must resolve by name before any of them is called.
        for (const char* name : {"ResetProfile", "SaveProfile", "LoadProfile", "GetProfilInfos", "DeleteProfile",
                                 "GetBrowseElementStoredInProfil", "SetCurrentProfil", "EncryptPassword"})
            if (!dlsym(library, name)) _exit(3);
        auto set = reinterpret_cast<Text>(dlsym(library, "SetCurrentProfil"));
        auto save = reinterpret_cast<Void>(dlsym(library, "SaveProfile"));
        auto load = reinterpret_cast<Void>(dlsym(library, "LoadProfile"));
        auto encrypt = reinterpret_cast<Text>(dlsym(library, "EncryptPassword"));
        // The last path part, "Mine", becomes the profile name that the parent later finds in
        // Profil001.xml in this folder.
        if (set(u"C:\\Users\\alice\\AppData\\Local\\Brevant\\Profiles\\Mine") != 0) _exit(4);
        if (save() != 0 || load() != 0 || encrypt(nullptr) != 0) _exit(5);
        // std::exit, unlike the _exit calls on failure, runs static destructors and exit handlers
        // before the parent reads the files.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto file = m.DriveC() / "Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    std::ifstream in(file);
    const std::string xml{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(xml.find("<ProfileName>Mine</ProfileName>"), std::string::npos);
    // The history log is the file named by the "history" key, in the machine's host folder.
    std::ifstream h(m.Folder() / "history.log");
    const std::string history{std::istreambuf_iterator<char>(h), {}};
    EXPECT_NE(history.find("SaveProfile"), std::string::npos);
    EXPECT_NE(history.find("LoadProfile Mine"), std::string::npos);
}

}  // namespace
