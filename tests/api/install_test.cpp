// `make install`'s layout: the library, its headers, its data files and a
// machine map, installed below a prefix; the installed library, loaded as
// a front end loads it, finds its data through the installed map.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Halvard.h"
#include "../engine/engine_support.h"

namespace fs = std::filesystem;
using halvard::testing::Quote;
using halvard::testing::Shell;

namespace {

DWORD Ignore(DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD) { return 1; }

TEST(Install, TheInstalledLibraryFindsItsDataThroughTheInstalledMap) {
    std::string pattern = (fs::temp_directory_path() / "halvard-install-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path prefix = pattern;
    const auto install = Shell("cmake --install " + Quote(HALVARD_BINARY_DIR) + " --prefix " + Quote(prefix));
    ASSERT_EQ(install.status, 0) << install.output;

    fs::path library;
    for (const auto& e : fs::recursive_directory_iterator(prefix))
        if (e.path().filename() == "libhalvard.so") library = e.path();
    ASSERT_FALSE(library.empty());
    for (const char* header : {"Halvard.h", "PXArchiveInfo.h", "PXWinTypes.h", "PXFileArray.h"})
        EXPECT_TRUE(fs::exists(prefix / "include/halvard" / header)) << header;
    const fs::path share = prefix / "share/halvard";
    for (const char* data : {"Components/Quenta/GpExt.xml", "Components/Quenta/Exclusions.xml",
                             "Components/Quenta/QuentaStub.exe", "machine.ini", "hklm.reg"})
        EXPECT_TRUE(fs::exists(share / data)) << data;
    struct stat st {};
    ASSERT_EQ(stat((share / "Components/Quenta/QuentaStub.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    setenv("HALVARD_MACHINE", (share / "machine.ini").c_str(), 1);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << dlerror();
    auto setCB = reinterpret_cast<DWORD (*)(QWTLCALLBACK)>(dlsym(handle, "SetCB"));
    auto add = reinterpret_cast<DWORD (*)(LPCWSTR, int, int, int, int, int, int)>(
        dlsym(handle, "AddOneBackupIntoXMLKRBackups"));
    ASSERT_TRUE(setCB && add);
    EXPECT_EQ(setCB(&Ignore), 0u);
    EXPECT_EQ(add(u"installed", 2026, 12, 17, 9, 0, 0), 0u);
    // The list of backups lands below the installed data: the install
    // folder was found through the installed map and registry.
    const auto list = Shell("python3 -c " +
                            Quote("import sys, xml.etree.ElementTree as E\n"
                                  "print(E.parse(sys.argv[1]).getroot().find('backup/description').text)") +
                            " " + Quote(share / "Components/Quenta/KRBackups.xml"));
    EXPECT_EQ(list.output, "installed\n");
    // The installed map names a folder for the profiles: a save finds it.
    auto save = reinterpret_cast<DWORD (*)()>(dlsym(handle, "SaveProfile"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save(), 0u);
    EXPECT_TRUE(fs::exists(share / "AppData/Local/Brevant/Profiles/Profil001.xml"));
    dlclose(handle);
    unsetenv("HALVARD_MACHINE");
    fs::remove_all(prefix);
}

}  // namespace
