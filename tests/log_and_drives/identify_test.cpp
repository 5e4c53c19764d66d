/*
 * Checks that COS_Identify, given a folder holding SYSTEM and SOFTWARE hive files, sets the
 * expected one of its twelve version flags (or none) from the values it finds there, and that each
 * call leaves the registry and token as they were. Each test builds hives with HiveBuilder inside
 * a TempMachine and runs IdentifyFrom on that folder's drive path. It then compares the flags
 * through Flags, and through ExpectClean checks that no registry key or token is left open and
 * that neither PX_SYS nor PX_SFT stays loaded. Other tests vary which hive files exist, which
 * backup and restore privileges the token holds, and whether a mount name is already taken.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "hive_builder.h"
#include "support/COS_Identify.h"
#include "temp_machine.h"
#include "win/registry.h"
#include "win/security.h"

namespace {

using halvard::testing::HiveBuilder;
using halvard::testing::HivexGet;
using halvard::testing::TempMachine;
namespace fs = std::filesystem;

// Key path relative to the hive root; WriteHives prepends a backslash when reading it back through
// HivexGet.
constexpr const char* kCurrent = "Microsoft\\Windows NT\\CurrentVersion";

// Puts the flags in a fixed order so a case can name its expected flag by index: 0 is bVersion50,
// 11 is bVersion61Other, and the table's 6 is bVersion52Wow64.
std::array<BOOL, 12> Flags(const COS_Identify& id) {
    return {id.bVersion50,    id.bVersion51Personal, id.bVersion51,        id.bVersion51MediaCenter,
            id.bVersion52,    id.bVersion60X86,      id.bVersion52Wow64,   id.bVersion60Other,
            id.bVersion60ServerX86, id.bVersion60ServerOther, id.bVersion61X86, id.bVersion61Other};
}

// A key that opens under HKEY_LOCAL_MACHINE means the hive is still loaded there; the key is
// closed again so this probe does not add to the open-key count ExpectClean checks.
bool Mounted(const char16_t* name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, name, 0, win::KEY_READ, &key) != 0) return false;
    win::RegCloseKey(key);
    return true;
}

// Mounted closes what it opens, so running it after the two counts cannot change them.
void ExpectClean() {
    EXPECT_EQ(win::OpenRegistryKeyCountForTesting(), 0);
    EXPECT_EQ(win::OpenTokenCountForTesting(), 0);
    EXPECT_FALSE(Mounted(u"PX_SYS"));
    EXPECT_FALSE(Mounted(u"PX_SFT"));
}

// Every field but version defaults to empty, so a case lists only the leading fields it needs:
// {"5.1", "Personal"} sets version and suite only.
struct Install {
    Install(std::string v, std::string s = "", std::string mc = "", std::string e = "", std::string b = "",
            bool w = false)
        : version(std::move(v)), suite(std::move(s)), mediaCenter(std::move(mc)), edition(std::move(e)),
          build(std::move(b)), wow64(w) {}
    std::string version;
    std::string suite;        // first ProductSuite string; "" for no value
    std::string mediaCenter;  // hivexsh value of "Installed"; "" for none
    std::string edition;
    std::string build;
    bool wow64;
};

// An empty edition or build leaves that value out entirely, and wow64 adds only an empty
// Wow6432Node key. A failing ASSERT returns from this helper only, so the calling test still runs.
void WriteHives(const fs::path& folder, const Install& w) {
    fs::create_directories(folder);
    HiveBuilder software;
    software.Set(kCurrent, "CurrentVersion", "string:" + w.version);
    if (!w.edition.empty()) software.Set(kCurrent, "EditionID", "string:" + w.edition);
    if (!w.build.empty()) software.Set(kCurrent, "BuildLabEx", "string:" + w.build);
    if (w.wow64) software.Key("Wow6432Node");
    ASSERT_TRUE(software.Write(folder / "SOFTWARE"));
    HiveBuilder system;
    // The ProductOptions key is made even without a suite, so the case without ProductSuite lacks
    // only the value, not the key.
    system.Key("ControlSet001\\Control\\ProductOptions");
    if (!w.suite.empty()) {
        // The suite text is only the first of two strings in this value.
        system.Set("ControlSet001\\Control\\ProductOptions", "ProductSuite",
                   HiveBuilder::MultiString({w.suite, "Other"}));
    }
    // mediaCenter carries its own type prefix, so cases can set the same 1 as a string or as a
    // dword.
    if (!w.mediaCenter.empty()) system.Set("WPA\\MediaCenter", "Installed", w.mediaCenter);
    ASSERT_TRUE(system.Write(folder / "SYSTEM"));
    // The peer reads back what the identification will read.
    EXPECT_EQ(HivexGet(folder / "SOFTWARE", std::string("\\") + kCurrent, "CurrentVersion"), w.version);
}

// Each case gets a fresh machine, and expected is TRUE only at c.flag, or all FALSE for -1. E.g.
// "XP, Installed as a number" writes dword:1 and expects flag 2, the same flag as with no Media
// Center value.
TEST(COS_Identify, VersionSuiteMediaCenterEditionBuild) {
    struct Case {
        const char* name;
        Install install;
        int flag;  // -1: none
    };
    // The table expects no flag for "6.3" or "5.0.1", so neither a later nor a longer version
    // string counts as a known one.
    const Case cases[] = {
        {"2000", {"5.0"}, 0},
        {"XP Home", {"5.1", "Personal"}, 1},
        {"XP Home, longer suite text", {"5.1", "Personal Edition"}, 2},
        {"XP Pro", {"5.1", "Terminal Server"}, 2},
        {"XP Media Center", {"5.1", "Terminal Server", "string:1"}, 3},
        {"XP, Installed as a number", {"5.1", "Terminal Server", "dword:1"}, 2},
        {"XP, Installed as another text", {"5.1", "Terminal Server", "string:0"}, 2},
        {"XP without ProductSuite", {"5.1", ""}, -1},
        {"2003", {"5.2"}, 4},
        {"XP x64", {"5.2", "", "", "", "", true}, 6},
        {"Vista x86", {"6.0", "", "", "Ultimate", "6000.16386.x86fre.vista_rtm"}, 5},
        {"Vista x64", {"6.0", "", "", "Ultimate", "6000.16386.amd64fre.vista_rtm"}, 7},
        {"2008 x86", {"6.0", "", "", "ServerStandard", "6001.18000.x86fre.longhorn_rtm"}, 8},
        {"2008 x64", {"6.0", "", "", "ServerStandard", "6001.18000.amd64fre.longhorn_rtm"}, 9},
        {"Vista without EditionID", {"6.0", "", "", "", "6000.16386.x86fre"}, -1},
        {"Vista without BuildLabEx", {"6.0", "", "", "Ultimate", ""}, -1},
        {"7 x86", {"6.1", "", "", "", "7601.17514.x86fre.win7sp1_rtm"}, 10},
        {"7 x64", {"6.1", "", "", "", "7601.17514.amd64fre.win7sp1_rtm"}, 11},
        {"7 without BuildLabEx", {"6.1"}, -1},
        {"later version", {"6.3"}, -1},
        {"5.0 with more", {"5.0.1"}, -1},
    };
    for (const auto& c : cases) {
        TempMachine m;
        WriteHives(m.DriveC() / "windows" / "system32" / "config", c.install);
        COS_Identify id;
        id.IdentifyFrom(u"C:\\windows\\system32\\config");
        std::array<BOOL, 12> expected{};
        if (c.flag >= 0) expected[static_cast<std::size_t>(c.flag)] = TRUE;
        EXPECT_EQ(Flags(id), expected) << c.name;
        ExpectClean();
        // The token starts with nothing enabled, so anything enabled here would be left over from
        // the call.
        EXPECT_TRUE(win::EnabledPrivilegesForTesting().empty()) << c.name;
    }
}

// Reusing one object shows that a run on version 6.3 clears the bVersion50 set by the run before,
// rather than only adding flags.
TEST(COS_Identify, SecondCallStartsAfresh) {
    TempMachine m;
    WriteHives(m.DriveC() / "a", {"5.0"});
    WriteHives(m.DriveC() / "b", {"6.3"});
    COS_Identify id;
    id.IdentifyFrom(u"C:\\a");
    EXPECT_TRUE(id.bVersion50);
    id.IdentifyFrom(u"C:\\b");
    EXPECT_EQ(Flags(id), (std::array<BOOL, 12>{}));
    id.IdentifyFrom(u"C:\\a");
    EXPECT_TRUE(id.bVersion50);
    ExpectClean();
}

// A folder without hives, one with SOFTWARE alone and a token lacking both backup and restore
// privileges each leave no flag set and nothing open or mounted.
TEST(COS_Identify, MissingHivesAndPrivileges) {
    TempMachine m;
    WriteHives(m.DriveC() / "full", {"5.0"});
    fs::create_directories(m.DriveC() / "half");
    fs::copy_file(m.DriveC() / "full" / "SOFTWARE", m.DriveC() / "half" / "SOFTWARE");
    COS_Identify id;
    id.IdentifyFrom(u"C:\\nothing");
    EXPECT_FALSE(id.bVersion50);
    ExpectClean();
    id.IdentifyFrom(u"C:\\half");  // SOFTWARE only: loaded, then unloaded again
    EXPECT_FALSE(id.bVersion50);
    ExpectClean();

    win::SetTokenPrivilegesForTesting({u"SeShutdownPrivilege"}, {});  // neither held
    id.IdentifyFrom(u"C:\\full");
    EXPECT_FALSE(id.bVersion50);
    ExpectClean();
}

TEST(COS_Identify, PrivilegesEndAsTheyWere) {
    TempMachine m;
    WriteHives(m.DriveC() / "full", {"5.0"});
    // The token holds backup and restore but starts with only backup enabled; afterwards exactly
    // that set is enabled, so restore is not left on and backup is not turned off.
    win::SetTokenPrivilegesForTesting({win::SE_BACKUP_NAME, win::SE_RESTORE_NAME}, {win::SE_BACKUP_NAME});
    COS_Identify id;
    id.IdentifyFrom(u"C:\\full");
    EXPECT_TRUE(id.bVersion50);
    EXPECT_EQ(win::EnabledPrivilegesForTesting(), std::vector<std::u16string>{win::SE_BACKUP_NAME});
}

// Mounting PX_SFT beforehand from another folder makes the identification's own load under that
// name fail. The test then unloads PX_SFT itself so later tests start without it.
TEST(COS_Identify, NamesMountedBySomeoneElseStayMounted) {
    TempMachine m;
    WriteHives(m.DriveC() / "full", {"5.0"});
    WriteHives(m.DriveC() / "other", {"6.1"});
    win::SetTokenPrivilegesForTesting({win::SE_BACKUP_NAME, win::SE_RESTORE_NAME},
                                      {win::SE_BACKUP_NAME, win::SE_RESTORE_NAME});
    ASSERT_EQ(win::RegLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SFT", u"C:\\other\\SOFTWARE"), 0);
    COS_Identify id;
    id.IdentifyFrom(u"C:\\full");
    EXPECT_EQ(Flags(id), (std::array<BOOL, 12>{}));  // one load failed: no flag
    EXPECT_TRUE(Mounted(u"PX_SFT"));                  // the other user's hive is still there
    EXPECT_FALSE(Mounted(u"PX_SYS"));
    EXPECT_EQ(win::RegUnLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SFT"), 0);
}

}  // namespace
