// The profile folder, the numbering of new profile files, the current
// profile and its deletion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::ProfileMachine;

// This is the content written into the files the tests name as profiles.
const char kProfile[] =
    "<?xml version=\"1.0\"?>\n<Caravel><ProfileName>P</ProfileName></Caravel>\n";

// The record is declared before m, so it is built first and outlives m. The constructor points the
// manager at it, so tests read what the manager's methods wrote into its fields.
struct Manager {
    PX_ARCHIVE_PROFILE_BACKUP record;
    CPXProfilManager m;
    Manager() { m.pxapbProfilMgt = &record; }
};

TEST(ProfileFolder, NumbersReadEveryDigitAndOnlyProfileNames) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // "dir/" for a folder
        DWORD next;
    };
    // The expected value is the highest Profil<digits>.xml number plus one: 001, 007 and 012 give
    // 13. Other names and folders count for nothing, so "old/" beside Profil003.xml gives 4.
    // Letter case is ignored, and an oversized number yields 0x7FFFFFFF.
    const std::vector<Case> cases = {
        {"empty folder", {}, 1},
        {"001 007 012", {"Profil001.xml", "Profil007.xml", "Profil012.xml"}, 13},
        {"999", {"Profil999.xml"}, 1000},
        {"1000 reads as 1000", {"Profil1000.xml", "Profil999.xml"}, 1001},
        {"two digits", {"Profil12.xml"}, 13},
        {"one digit", {"Profil7.xml"}, 8},
        {"other names",
         {"notes.txt", "Profil.xml", "Profil0x1.xml", "Profil12.xml.bak", "xProfil5.xml"},
         1},
        {"a subfolder", {"old/", "Profil003.xml"}, 4},
        {"case of the name", {"PROFIL020.XML"}, 21},
        {"huge number", {"Profil99999999999999999999.xml"}, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh machine, so one case's files never reach the next.
        ProfileMachine pm;
        fs::create_directories(pm.C() / "P");
        for (const auto& f : c.files) {
            // A trailing '/' marks an entry to be made as a folder rather than a file.
            if (f.back() == '/')
                fs::create_directories(pm.C() / "P" / f);
            else
                pm.Api().Machine().WriteFile("P/" + f, kProfile);
        }
        Manager mg;
        DWORD n = 0;
        EXPECT_EQ(mg.m.GetLastProfilIncrement(CPXString(u"C:\\P\\"), &n), 0u);
        EXPECT_EQ(n, c.next);
        n = 0;
        // The result must be the same whether or not the folder path ends in a backslash.
        mg.m.GetLastProfilIncrement(CPXString(u"C:\\P"), &n);  // without the final backslash too
        EXPECT_EQ(n, c.next);
    }
    ProfileMachine pm;
    Manager mg;
    DWORD n = 0;
    // A folder that does not exist still yields 1, and the log records that no profile was found.
    mg.m.GetLastProfilIncrement(CPXString(u"C:\\Missing\\"), &n);
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(pm.LogHas(u"No Profile present"));
    EXPECT_TRUE(pm.LogHas(u"Increment -> 1"));
}

TEST(ProfileFolder, EntryNamesAreNeverFormats) {
    ProfileMachine pm;
    // The name holds % sequences, and the log must show them literally. The manager must therefore
    // pass entry names as data, never as a format string.
    pm.Api().Machine().WriteFile("P/%s%n%d.xml", "x");
    Manager mg;
    DWORD n = 0;
    mg.m.GetLastProfilIncrement(CPXString(u"C:\\P\\"), &n);
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(pm.LogHas(u"findFileData.cFileName %s%n%d.xml"));

    // The listing writes them the same way.
    pm.Api().Machine().WriteFile("Users/alice/AppData/Local/Brevant/Profiles/%n%s%x.xml", "x");
    Manager listing;
    // GetProfilInfos walks the profile folder under the user's local app data and returns 0 even
    // when a file there is not a real profile.
    EXPECT_EQ(listing.m.GetProfilInfos(), 0u);
    EXPECT_TRUE(pm.LogHas(u"findFileData.cFileName %n%s%x.xml"));
}

TEST(ProfileFolder, CreatedWholeAndKeptInTheRecord) {
    ProfileMachine pm;
    ASSERT_FALSE(fs::exists(pm.C() / "Users/alice/AppData/Local/Brevant"));
    Manager mg;
    // GetAppDataPath creates the whole missing chain of folders and stores the profile folder
    // path, with its final backslash, in the record.
    EXPECT_EQ(mg.m.GetAppDataPath(), 0u);
    EXPECT_EQ(mg.record.strCurrentProfilPath, ProfileMachine::kProfiles);
    EXPECT_TRUE(fs::is_directory(pm.Profiles()));
    EXPECT_TRUE(pm.LogHas(std::u16string(u"pxapbProfilMgt->strCurrentProfilPath ") +
                          ProfileMachine::kProfiles));

    // A machine without the special folder: no path, and a clear line.
    ProfileMachine none(halvard::testing::kDrives, "");
    Manager other;
    other.record.strCurrentProfilPath = u"C:\\Stale\\";
    // Without the special folder the call still returns 0, but it clears any stale path left in
    // the record.
    EXPECT_EQ(other.m.GetAppDataPath(), 0u);
    EXPECT_TRUE(other.record.strCurrentProfilPath.IsEmpty());
}

TEST(ProfileFolder, SetCurrentProfilSplitsThePathAndReportsAMissingFile) {
    ProfileMachine pm;
    pm.Api().Machine().WriteFile("Users/alice/AppData/Local/Brevant/Profiles/Profil004.xml",
                                 kProfile);
    Manager mg;
    const std::u16string existing = std::u16string(ProfileMachine::kProfiles) + u"Profil004.xml";
    // SetCurrentProfil splits at the last backslash: the name goes to strCurrentProfil, the folder
    // keeps its trailing backslash, and the full path is kept whole.
    EXPECT_EQ(mg.m.SetCurrentProfil(existing.c_str()), 0u);
    EXPECT_EQ(mg.record.strCurrentProfil, u"Profil004.xml");
    EXPECT_EQ(mg.record.strCurrentProfilPath, ProfileMachine::kProfiles);
    EXPECT_EQ(mg.record.strCurrentFullProfilPath, existing.c_str());

    // A missing file returns 2, yet all three fields are still filled from the path.
    EXPECT_EQ(mg.m.SetCurrentProfil(u"C:\\Elsewhere\\My backup"), 2u);
    EXPECT_EQ(mg.record.strCurrentProfil, u"My backup");
    EXPECT_EQ(mg.record.strCurrentProfilPath, u"C:\\Elsewhere\\");
    EXPECT_EQ(mg.record.strCurrentFullProfilPath, u"C:\\Elsewhere\\My backup");
    EXPECT_TRUE(pm.LogHas(u"Xml profile define by SetCurrentProfil is not present."));

    // Both null and empty clear the name and full path, and put the profile folder back as the
    // path.
    for (LPCTSTR none : {static_cast<LPCTSTR>(nullptr), u""}) {
        EXPECT_EQ(mg.m.SetCurrentProfil(none), 0u);
        EXPECT_TRUE(mg.record.strCurrentProfil.IsEmpty());
        EXPECT_TRUE(mg.record.strCurrentFullProfilPath.IsEmpty());
        EXPECT_EQ(mg.record.strCurrentProfilPath, ProfileMachine::kProfiles);
    }
}

TEST(ProfileFolder, DeleteRemovesOnlyProfileFiles) {
    ProfileMachine pm;
    auto& m = pm.Api().Machine();
    m.WriteFile("P/Profil001.xml", kProfile);
    m.WriteFile("P/notes.xml", "<notes/>");
    m.WriteFile("P/text.txt", "not xml");
    m.MakeDir("P/Profil002.xml");
    // This link is named like a profile but must survive, since only a regular profile file may be
    // deleted.
    fs::create_symlink(pm.C() / "P/Profil001.xml", pm.C() / "P/Profil003.xml");
    struct Case {
        const char16_t* path;
        bool deleted;
        bool errorLine;
    };
    const Case cases[] = {
        {u"C:\\P\\notes.xml", false, true},       // XML, but not a profile
        {u"C:\\P\\text.txt", false, true},        // not XML
        {u"C:\\P\\Profil002.xml", false, true},   // a folder
        {u"C:\\P\\Profil003.xml", false, true},   // a link to a profile
        {u"C:\\P\\Profil009.xml", false, false},  // missing: nothing at all
        {u"", false, false},                      // no current profile
        {u"C:\\P\\Profil001.xml", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(halvard::testing::U8(c.path));
        Manager mg;
        mg.record.strCurrentFullProfilPath = c.path;
        // Existence is sampled before and after the call, so "deleted" means the file existed and
        // then vanished.
        const bool existed = win::GetFileAttributesW(c.path) != INVALID_FILE_ATTRIBUTES;
        // Only log lines written after this point are scanned, so error lines from earlier cases
        // never count.
        const auto before = pm.LogLines().size();
        mg.m.DeleteProfile();
        const bool exists = win::GetFileAttributesW(c.path) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(existed && !exists, c.deleted);
        bool error = false;
        const auto lines = pm.LogLines();
        for (std::size_t i = before; i < lines.size(); ++i)
            error = error || lines[i].find(u"ERROR : delete of ") != std::u16string::npos;
        EXPECT_EQ(error, c.errorLine);
        EXPECT_EQ(mg.record.strCurrentFullProfilPath, c.path);  // the record keeps the name
    }
    EXPECT_TRUE(fs::exists(pm.C() / "P/Profil001.xml") == false);
    // Profil003.xml now points at the deleted file, so fs::exists would follow it and report
    // false. is_symlink checks the link itself.
    EXPECT_TRUE(fs::is_symlink(pm.C() / "P/Profil003.xml"));
}

}  // namespace
