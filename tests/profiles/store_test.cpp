// Saving and loading profile files through the manager, with a stand-in
// engine whose filters the test can see.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../api/recorder.h"
#include "fake_engine.h"
#include "profile_machine.h"
#include "profiles/PXProfilManager.h"
#include "support/PX_LOG.h"
#include "win/oleaut.h"
#include "win/text.h"
#include "win/volume.h"
#include "xml/PXXml.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::FakeEngine;
using halvard::testing::FakeFilter;
using halvard::testing::ProfileMachine;
using halvard::testing::PythonElements;
using halvard::testing::U8;

struct Store {
    PX_ARCHIVE_PROFILE_BACKUP record;
    FakeEngine engine;
    CPXProfilManager m;
    Store() {
        m.pxapbProfilMgt = &record;
        m.pEngineProfilMgt = &engine;
    }
    BOOL Save() { return m.SaveProfiles(record.strCurrentProfil, record); }
    BOOL Load(const std::u16string& path) {
        m.ResetProfile();
        return m.LoadProfiles(CPXString(path), record);
    }
};

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Saves a record with awkward text and four filters, checks the file's elements one by one, then
// loads it twice to show that values and filters survive a save, load and save again.
TEST(SaveLoad, RoundTripThroughTheFile) {
    ProfileMachine pm;
    Store s;
    // An empty current profile makes the save pick a new numbered file in the profile folder,
    // which is why Profil001.xml is expected below.
    s.m.SetCurrentProfil(u"");  // the profile folder, no current file
    // These strings mix characters outside the basic plane, XML markup characters and the CDATA
    // end marker, so the file must escape them and loading must give back the exact text.
    s.record.strCurrentProfil = u"Weekly \U0001F4BE";
    s.record.strBackupDate = u"17/12/2026 08:05";
    s.record.strArchiveName = u"Arch]]>ive <&> \U0001F600";
    s.record.strPassword = u"p\u00e4ss \U0001F511 ]]>";
    s.record.strExtension = u"exe";
    s.record.strDestinationFolder = u"D:\\Backups\\Home";
    s.engine.CreateFilters(u"Pictures", CPXString(u"C:\\Users\\alice\\"), u"jpg", 4, nullptr);
    s.engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
    s.engine.CreateFilters(u"TreeView_File", CPXString(u"C:\\Data\\"), nullptr, 0, u"a.txt");
    s.engine.CreateFilters(u"Music", CPXString(u"C:\\Users\\alice\\"), u"mp3", 4, nullptr);
    // The save must succeed before any file check makes sense, so this is an ASSERT.
    ASSERT_EQ(s.Save(), TRUE);

    const std::u16string file = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    EXPECT_EQ(s.record.strCurrentFullProfilPath, file.c_str());
    // The record never set a key size or volume size; after the save they hold these values.
    EXPECT_EQ(s.record.dwEncryptionKeySize, 128u);
    EXPECT_EQ(s.record.i64VolumeSize, 367001600);
    // A successful save leaves the engine with no filters and clears it exactly once.
    EXPECT_TRUE(s.engine.filters.empty());
    EXPECT_EQ(s.engine.clearCalls, 1);
    // The working copy with the .part suffix is gone once the save has finished.
    EXPECT_FALSE(fs::exists(pm.Profiles() / "Profil001.xml.part"));

    // The file as an independent reader sees it.
    CPXProfilManager enc;
    // A separate manager encrypts the same password, so the Password line in want only matches if
    // encrypting the same text gives the same result each time.
    ASSERT_TRUE(enc.EncryptPassword(CPXString(u"p\u00e4ss \U0001F511 ]]>")));
    // Each line is an element path with its text; a line ending in a slash is an element that has
    // children. The destination's drive letter is replaced by disk, partition and volume names.
    // Category filters keep only the extension, tree filters keep the full path, and a file
    // filter's folder is joined to its file name.
    const std::vector<std::string> want = {
        "root=Caravel",
        "ProfileName=" + U8(u"Weekly \U0001F4BE"),
        "BackupDate=17/12/2026 08:05",
        "Archive_Informations/",
        "Archive_Informations/ArchiveName=" + U8(u"Arch]]>ive <&> \U0001F600"),
        "Archive_Informations/Password=" + U8(enc.szPasswordProfilMgt.view()),
        "Archive_Informations/EncryptionKeySize=128",
        "Archive_Informations/Extension=exe",
        "Archive_Informations/VolumeSize=367001600",
        "Archive_Informations/DestinationFolder=|DISK0|2|DATA|:\\Backups\\Home",
        "Types/",
        "Types/Filter[1]/",
        "Types/Filter[1]/FilterName=Pictures",
        "Types/Filter[1]/Param1=Extension",
        "Types/Filter[1]/Value=jpg",
        "Types/Filter[2]/",
        "Types/Filter[2]/FilterName=TreeView_Folder",
        "Types/Filter[2]/Param1=Directory",
        "Types/Filter[2]/Value=C:\\Data\\",
        "Types/Filter[3]/",
        "Types/Filter[3]/FilterName=TreeView_File",
        "Types/Filter[3]/Param1=File",
        "Types/Filter[3]/Value=C:\\Data\\a.txt",
        "Types/Filter[4]/",
        "Types/Filter[4]/FilterName=Music",
        "Types/Filter[4]/Param1=Extension",
        "Types/Filter[4]/Value=mp3",
    };
    EXPECT_EQ(PythonElements(pm.Profiles() / "Profil001.xml"), want);

    // Read back into a fresh record.
    Store back;
    // This value is set before the load, so the test proves the file's Extension replaces it.
    back.record.strExtension = u"kept?";
    ASSERT_EQ(back.Load(file), TRUE);
    const PX_ARCHIVE_PROFILE_BACKUP& r = back.record;
    EXPECT_EQ(r.strCurrentProfil, u"Weekly \U0001F4BE");
    EXPECT_EQ(r.strBackupDate, u"17/12/2026 08:05");
    EXPECT_EQ(r.strArchiveName, u"Arch]]>ive <&> \U0001F600");
    EXPECT_EQ(r.strPassword, u"p\u00e4ss \U0001F511 ]]>");
    EXPECT_EQ(r.strExtension, u"exe");
    EXPECT_EQ(r.dwEncryptionKeySize, 128u);
    EXPECT_EQ(r.i64VolumeSize, 367001600);
    EXPECT_EQ(r.strDestinationFolder, u"D:\\Backups\\Home");
    // bImage and bMusic come from the filter names Pictures and Music; every other switch stays 0.
    EXPECT_EQ(r.bImage, 1);
    EXPECT_EQ(r.bMusic, 1);
    EXPECT_EQ(r.bVideo + r.bMyDocuments + r.bOfficeDocuments + r.bEMail + r.bFinancial + r.bDoBurn,
              0);
    // On load a category filter comes back with an empty folder, because the file kept only its
    // extension. A file filter's value is split again into folder and name at the last backslash.
    const std::vector<FakeFilter> filters = {
        {u"Pictures", u"", u"jpg", u"", 4},  // a category keeps its name
        {u"TreeView_Folder", u"C:\\Data\\", u"", u"", 4},
        {u"TreeView_File", u"C:\\Data\\", u"", u"a.txt", 0},
        {u"Music", u"", u"mp3", u"", 4},
    };
    EXPECT_EQ(back.engine.filters, filters);

    // Saved again and loaded again, the categories stay.
    back.record.strCurrentFullProfilPath = file;
    ASSERT_EQ(back.Save(), TRUE);
    Store third;
    ASSERT_EQ(third.Load(file), TRUE);
    EXPECT_EQ(third.record.bImage, 1);
    EXPECT_EQ(third.engine.filters, filters);
    // The manager's log covers the save and both loads, and the plain password must not appear in
    // it.
    EXPECT_FALSE(pm.LogText().find(u"p\u00e4ss") != std::u16string::npos)
        << "the password never reaches the log";
}

TEST(SaveLoad, DestinationForms) {
    // stored is the text the DestinationFolder element must have; loaded is what a load gives
    // back.
    struct Case {
        const char* name;
        const char16_t* destination;
        const char16_t* burner;
        const char16_t* stored;
        const char16_t* loaded;
    };
    const Case cases[] = {
        {"network", u"\\\\server\\share\\bk", u"", u"\\\\server\\share\\bk",
         u"\\\\server\\share\\bk"},
        {"local identity", u"C:\\Backups", u"", u"|DISK0|1|SYS|:\\Backups", u"C:\\Backups"},
        {"second disk of the same name", u"E:\\", u"", u"|DISK0|2|STICK|:\\", u"E:\\"},
        {"burning drive", u"D:\\x", u"G:\\", u"G:\\", u"G:\\"},
        {"no identity: as it is", u"Q:\\Backups", u"", u"Q:\\Backups", u"Q:\\Backups"},
        {"mapped network drive letter", u"N:\\bk", u"", u"N:\\bk", u"N:\\bk"},
        {"empty", u"", u"", u"<none>", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileMachine pm;
        Store s;
        s.m.SetCurrentProfil(u"");
        s.record.strCurrentProfil = u"P";
        s.record.strDestinationFolder = c.destination;
        s.record.strBurningDriveLetter = c.burner;
        ASSERT_EQ(s.Save(), TRUE);
        const auto elements = PythonElements(pm.Profiles() / "Profil001.xml");
        EXPECT_NE(std::find(elements.begin(), elements.end(),
                            "Archive_Informations/DestinationFolder=" + U8(c.stored)),
                  elements.end());
        // No case writes a DoBurn element, not even the one with a burner letter.
        for (const auto& e : elements) EXPECT_EQ(e.find("DoBurn"), std::string::npos);
        Store back;
        ASSERT_EQ(back.Load(std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml"), TRUE);
        EXPECT_EQ(back.record.strDestinationFolder, c.loaded);
        // Since DoBurn is never written, a reloaded record always has it at 0.
        EXPECT_EQ(back.record.bDoBurn, 0);
    }
}

// Hand-written files: what each loads to.
TEST(SaveLoad, LoadingHandWrittenAndDamagedFiles) {
    ProfileMachine pm;
    CPXProfilManager enc;
    ASSERT_TRUE(enc.EncryptPassword(CPXString(u"pw")));
    const std::string goodPassword = U8(enc.szPasswordProfilMgt.view());
    // These three builders make minimal documents, so each case only spells out the part it tests.
    auto info = [](const std::string& inner) {
        return "<Caravel><ProfileName>N</ProfileName><Archive_Informations>" + inner +
               "</Archive_Informations></Caravel>";
    };
    auto types = [](const std::string& inner) {
        return "<Caravel><Types>" + inner + "</Types></Caravel>";
    };
    auto filter = [](const std::string& name, const std::string& kind, const std::string& value) {
        return "<Filter><FilterName>" + name + "</FilterName><Param1>" + kind + "</Param1><Value>" +
               value + "</Value></Filter>";
    };
    struct Case {
        const char* name;
        std::string xml;
        BOOL result;
        // check runs on the Store after the load, whether or not the load succeeded.
        std::function<void(const Store&)> check;
    };
    const std::vector<Case> cases = {
        {"only ProfileName", "<Caravel><ProfileName>Only</ProfileName></Caravel>", TRUE,
         [](const Store& s) {
             EXPECT_EQ(s.record.strCurrentProfil, u"Only");
             // With only ProfileName in the file, these values come from the reset that Load runs
             // first.
             EXPECT_EQ(s.record.dwEncryptionKeySize, 128u);  // the reset's values
             EXPECT_EQ(s.record.i64VolumeSize, 3072000000);
             EXPECT_TRUE(s.engine.filters.empty());
         }},
        {"DoBurn 1", info("<DoBurn>1</DoBurn>"), TRUE,
         [](const Store& s) {
             EXPECT_EQ(s.record.bDoBurn, 1);
             // DoBurn 1 also sets the temporary folder. DoBurn 0 in the next case leaves it empty.
             EXPECT_EQ(s.record.strDestTemp, u"C:\\WINDOWS\\Temp");
         }},
        {"DoBurn 0", info("<DoBurn>0</DoBurn>"), TRUE,
         [](const Store& s) {
             EXPECT_EQ(s.record.bDoBurn, 0);
             EXPECT_TRUE(s.record.strDestTemp.IsEmpty());
         }},
        {"numbers",
         info("<EncryptionKeySize> 256abc</EncryptionKeySize><VolumeSize>367001600</VolumeSize>"),
         TRUE,
         [](const Store& s) {
             // " 256abc" loads as 256: the leading blank and the trailing letters do not stop the
             // number from being read.
             EXPECT_EQ(s.record.dwEncryptionKeySize, 256u);
             EXPECT_EQ(s.record.i64VolumeSize, 367001600);
         }},
        {"empty password", info("<Password></Password><Extension>zip</Extension>"), TRUE,
         [](const Store& s) {
             EXPECT_TRUE(s.record.strPassword.IsEmpty());
             EXPECT_EQ(s.record.strExtension, u"zip");
         }},
        {"good password", info("<Password>" + goodPassword + "</Password>"), TRUE,
         [](const Store& s) { EXPECT_EQ(s.record.strPassword, u"pw"); }},
        {"bad password", info("<Password>00FF</Password>") + "", FALSE,
         [](const Store& s) {
             // Text that does not decrypt makes the load return FALSE and leaves the record as the
             // reset left it, with not even the name set.
             EXPECT_TRUE(s.record.strCurrentProfil.IsEmpty()) << "nothing changed";
             EXPECT_TRUE(s.record.strPassword.IsEmpty());
         }},
        {"bad password stops the filters",
         "<Caravel><Archive_Informations><Password>" + goodPassword.substr(2) +
             "</Password></Archive_Informations><Types>" + filter("Pictures", "Extension", "jpg") +
             "</Types></Caravel>",
         FALSE,
         [](const Store& s) {
             EXPECT_TRUE(s.engine.filters.empty());
             EXPECT_EQ(s.record.bImage, 0);
         }},
        {"identity under no drive",
         info("<DestinationFolder>|DISKX|4|VOL|:\\bk</DestinationFolder>"), TRUE,
         [](const Store& s) { EXPECT_EQ(s.record.strDestinationFolder, u":\\bk"); }},
        {"identity with missing parts",
         info("<DestinationFolder>|DISK0|2:\\bk</DestinationFolder>"), TRUE,
         [](const Store& s) { EXPECT_EQ(s.record.strDestinationFolder, u"|DISK0|2:\\bk"); }},
        {"identity with empty names", info("<DestinationFolder>||0||:\\bk</DestinationFolder>"),
         TRUE, [](const Store& s) { EXPECT_EQ(s.record.strDestinationFolder, u":\\bk"); }},
        {"plain path", info("<DestinationFolder>D:\\bk</DestinationFolder>"), TRUE,
         [](const Store& s) { EXPECT_EQ(s.record.strDestinationFolder, u"D:\\bk"); }},
        {"unknown kind and two equal filters",
         types(filter("X", "Weird", "v") + filter("", "Extension", "doc") +
               filter("", "Extension", "doc") + filter("Pictures", "", "") + "<Filter/>"),
         TRUE,
         [](const Store& s) {
             const std::vector<FakeFilter> want = {{u"Extension", u"", u"doc", u"", 4},
                                                   {u"Extension", u"", u"doc", u"", 4}};
             EXPECT_EQ(s.engine.filters, want);
             EXPECT_EQ(s.record.bImage, 1);  // the name alone sets the switch
         }},
        {"file without a backslash", types(filter("TreeView_File", "File", "a.txt")), TRUE,
         [](const Store& s) {
             const std::vector<FakeFilter> want = {{u"TreeView_File", u"", u"", u"a.txt", 0}};
             EXPECT_EQ(s.engine.filters, want);
         }},
        {"not a profile", "<Caravel><ProfileName>x</ProfileName>", FALSE,
         [](const Store& s) { EXPECT_TRUE(s.record.strCurrentProfil.IsEmpty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written at the machine's C: root, which is the C:\in.xml path the load
        // reads.
        pm.Api().Machine().WriteFile("in.xml", c.xml);
        Store s;
        EXPECT_EQ(s.Load(u"C:\\in.xml"), c.result);
        c.check(s);
    }
    Store s;
    // A file that does not exist makes the load return FALSE.
    EXPECT_EQ(s.Load(u"C:\\missing.xml"), FALSE);
    // The log lines checked here come from the earlier cases, since one machine's log spans the
    // whole loop.
    EXPECT_TRUE(pm.LogHas(u"CPXProfilManager - LoadProfiles => Failed to load xml file"));
    EXPECT_TRUE(
        pm.LogHas(u"ERROR : CPXProfilManager - LoadProfiles => Failed to decrypt the password"));
    EXPECT_TRUE(pm.LogHas(u"Pictures in Profile"));
}

TEST(SaveLoad, NewFilesTakeTheNextFreeNumberAndNeverOverwriteOtherFiles) {
    ProfileMachine pm;
    auto& m = pm.Api().Machine();
    const std::string folder = "Users/alice/AppData/Local/Brevant/Profiles/";
    // With Profil999 and Profil1000 present, a new file takes the highest number plus one, so
    // Profil1001 is expected.
    m.WriteFile(folder + "Profil999.xml", "<Caravel/>");
    m.WriteFile(folder + "Profil1000.xml", "<Caravel/>");
    m.WriteFile("notes.txt", "keep me");
    Store s;
    // The current path names a file that is not a profile, so the save leaves notes.txt alone and
    // creates a numbered file.
    s.m.SetCurrentProfil(u"C:\\notes.txt");  // any path can be made current
    s.record.strCurrentProfil = u"New";
    ASSERT_EQ(s.Save(), TRUE);
    EXPECT_EQ(Read(pm.C() / "notes.txt"), "keep me");
    EXPECT_TRUE(fs::exists(pm.Profiles() / "Profil1001.xml"));
    EXPECT_EQ(s.record.strCurrentFullProfilPath,
              (std::u16string(ProfileMachine::kProfiles) + u"Profil1001.xml").c_str());
    EXPECT_EQ(Read(pm.Profiles() / "Profil1000.xml"), "<Caravel/>");

    // A file that happens to have the working copy's name is not touched.
    m.WriteFile(folder + "Profil1001.xml.part", "someone else's");

    // Saving again writes the same file.
    ASSERT_EQ(s.Save(), TRUE);
    EXPECT_FALSE(fs::exists(pm.Profiles() / "Profil1002.xml"));
    EXPECT_EQ(Read(pm.Profiles() / "Profil1001.xml.part"), "someone else's");

    // When the highest number is taken, the lowest free one is: the save
    // writes over no file, and does happen.
    m.WriteFile(folder + "Profil2147483647.xml", "last");
    Store t;
    t.m.SetCurrentProfil(u"");
    t.record.strCurrentProfil = u"Other";
    EXPECT_EQ(t.Save(), TRUE);
    EXPECT_EQ(Read(pm.Profiles() / "Profil2147483647.xml"), "last");
    EXPECT_EQ(t.record.strCurrentFullProfilPath,
              (std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml").c_str());
    EXPECT_EQ(PythonElements(pm.Profiles() / "Profil001.xml")[1], "ProfileName=Other");
    // With 001 and 002 taken, the next new file is Profil003.xml. The number is padded to three
    // digits.
    m.WriteFile(folder + "Profil002.xml", "taken");
    Store u;
    u.m.SetCurrentProfil(u"");
    u.record.strCurrentProfil = u"Third";
    EXPECT_EQ(u.Save(), TRUE);
    EXPECT_TRUE(fs::exists(pm.Profiles() / "Profil003.xml"));
    EXPECT_EQ(Read(pm.Profiles() / "Profil002.xml"), "taken");
}

// A new profile file is its owner's alone (it holds the password's text);
// an overwrite keeps whatever access the user gave the file.
TEST(SaveLoad, NewFilesAreTheOwnersAloneAndOverwritesKeepTheMode) {
    ProfileMachine pm;
    Store s;
    s.m.SetCurrentProfil(u"");
    s.record.strCurrentProfil = u"Private";
    s.record.strPassword = u"secret";
    ASSERT_EQ(s.Save(), TRUE);
    const fs::path file = pm.Profiles() / "Profil001.xml";
    // stat's permission bits, with the file-type bits masked off.
    auto mode = [&] {
        struct stat st {};
        EXPECT_EQ(stat(file.c_str(), &st), 0);
        return st.st_mode & 0777;
    };
    // A newly created profile file is readable and writable by its owner only.
    EXPECT_EQ(mode(), 0600u);
    for (const mode_t kept : {0640, 0644, 0600}) {
        SCOPED_TRACE(kept);
        ASSERT_EQ(chmod(file.c_str(), kept), 0);
        // The record still points at Profil001.xml, so each save overwrites it, keeps the mode set
        // just before, and creates no new file.
        ASSERT_EQ(s.Save(), TRUE);  // the current file, overwritten
        EXPECT_EQ(mode(), kept);
        EXPECT_FALSE(fs::exists(pm.Profiles() / "Profil002.xml"));
    }
}

// The filters read in one walk are those the positional queries select,
// also in documents no save writes: several Types elements, filters without
// some children, other elements between them, children repeated.
TEST(SaveLoad, TheFilterWalkSelectsWhatPositionalQueriesSelect) {
    ProfileMachine pm;
    // Each document feeds both the query-based reference and the manager's load; the two lists
    // must match.
    auto filter = [](const std::string& inner) { return "<Filter>" + inner + "</Filter>"; };
    const std::string full =
        "<FilterName>N1</FilterName><Param1>Directory</Param1><Value>C:\\A\\</Value>";
    const std::vector<std::string> docs = {
        "<Caravel><Types>" + filter(full) + "<X/>" +
            filter("<Param1>File</Param1><Value>C:\\f.txt</Value>") + "</Types></Caravel>",
        // The second Types has more filters: Filter[3] comes from it alone.
        "<Caravel><Types>" + filter("<Param1>Directory</Param1>") + filter(full) +
            "</Types><Other/><Types>" +
            filter("<FilterName>Pictures</FilterName><Value>C:\\B\\</Value><Param1>Directory</"
                   "Param1>") +
            filter("<Param1>File</Param1>") +
            filter("<Param1>Extension</Param1><Value>doc</Value>") + "</Types><Types/></Caravel>",
        // Repeated children: the first counts, even without text.
        "<Caravel><Types>" + filter("<Param1/><Param1>Directory</Param1><Value>C:\\V\\</Value>") +
            filter("<Param1>Directory</Param1><Value>C:\\W\\</Value><Value>C:\\Z\\</Value>") +
            "</Types></Caravel>",
        "<Caravel><Types><Filter/><Filter><Filter>" + full + "</Filter></Filter></Types></Caravel>",
        "<Other><Types>" + filter(full) + "</Types></Other>",
    };
    for (std::size_t d = 0; d < docs.size(); ++d) {
        SCOPED_TRACE(docs[d]);
        pm.Api().Machine().WriteFile("f.xml", docs[d]);
        // The reference: one query per position and element.
        std::vector<FakeFilter> want;
        int pictures = 0;
        {
            IPXXml* doc = GetPXXmlInterface(XML_TYPE_LIBRARY);
            ASSERT_EQ(doc->Load(u"C:\\f.xml"), 0);
            // Gives the node's text, or an empty string when the node is missing or has no text.
            auto text = [&](const CPXString& xpath) {
                std::u16string out;
                IPXXmlNode* node = nullptr;
                if (doc->GetNode(xpath, &node) < 0) return out;
                if (BSTR t = node->GetText()) {
                    out.assign(t, win::SysStringLen(t));
                    win::SysFreeString(t);
                }
                node->Release();
                return out;
            };
            // Filter[i] is asked for in turn, and the walk stops at the first position that no
            // Types element has.
            for (int i = 1;; ++i) {
                CPXString at;
                at.Format(u"/Caravel/Types/Filter[%d]", i);
                IPXXmlNode* node = nullptr;
                if (doc->GetNode(at, &node) < 0) break;
                node->Release();
                const std::u16string name = text(at + u"/FilterName"), kind = text(at + u"/Param1"),
                                     value = text(at + u"/Value");
                pictures += name == u"Pictures" ? 1 : 0;
                // These branches repeat the load's mapping: Directory becomes a folder filter,
                // Extension keeps the name or is named Extension, File is split after the last
                // backslash. Any other kind adds nothing.
                if (kind == u"Directory") want.push_back({u"TreeView_Folder", value, u"", u"", 4});
                if (kind == u"Extension")
                    want.push_back({name.empty() ? u"Extension" : name, u"", value, u"", 4});
                if (kind == u"File") {
                    const std::size_t cut = value.rfind(u'\\');
                    const std::size_t split = cut == std::u16string::npos ? 0 : cut + 1;
                    want.push_back({name, value.substr(0, split), u"", value.substr(split), 0});
                }
            }
            doc->Release();
        }
        Store s;
        ASSERT_EQ(s.Load(u"C:\\f.xml"), TRUE);
        EXPECT_EQ(s.engine.filters, want);
        EXPECT_EQ(s.record.bImage, pictures > 0 ? 1 : 0);
        if (d == 1) {
            // Checking that the reference finds 3 filters in the second document shows the queries
            // themselves select what the comment on that document says.
            EXPECT_EQ(want.size(), 3u);  // the reference itself, checked once
        }
    }
}

TEST(SaveLoad, WithoutAProfileFolderTheSaveFindsIt) {
    ProfileMachine pm;
    Store s;
    // Without SetCurrentProfil the save still finds the profile folder and creates Profil001.xml.
    s.record.strCurrentProfil = u"Bare";  // strCurrentProfilPath never set
    ASSERT_EQ(s.Save(), TRUE);
    EXPECT_TRUE(fs::exists(pm.Profiles() / "Profil001.xml"));

    // This machine has no local application data folder, so there is nowhere to save.
    ProfileMachine none(halvard::testing::kDrives, "");  // no local application data
    Store t;
    t.record.strCurrentProfil = u"Nowhere";
    t.engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
    EXPECT_EQ(t.Save(), FALSE);
    // The failed save keeps the engine's filters; only a successful save clears them.
    EXPECT_EQ(t.engine.filters.size(), 1u);
    EXPECT_TRUE(
        pm.LogHas(u"ERROR : No profile folder: the profile is not saved"));  // the log opened first
}

TEST(SaveLoad, AFailedSaveLosesNothing) {
    ProfileMachine pm;
    auto& m = pm.Api().Machine();
    const std::string old =
        "<?xml version=\"1.0\"?>\n<Caravel><ProfileName>Old</ProfileName></Caravel>\n";
    m.WriteFile("Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml", old);
    const std::u16string file = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    // The read-only attribute stops the save from replacing the file.
    ASSERT_TRUE(win::SetFileAttributesW(file.c_str(), 0x1));  // read-only: cannot be replaced
    Store s;
    s.m.SetCurrentProfil(file.c_str());
    s.record.strCurrentProfil = u"New";
    s.record.dwEncryptionKeySize = 7;
    s.record.i64VolumeSize = 9;
    s.engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Data\\"), nullptr, 4, nullptr);
    // The save fails and changes nothing: the file's bytes, the filters, the record's numbers and
    // its path all stay as they were.
    EXPECT_EQ(s.Save(), FALSE);
    EXPECT_EQ(Read(pm.Profiles() / "Profil001.xml"), old);
    EXPECT_EQ(s.engine.filters.size(), 1u);
    EXPECT_EQ(s.record.dwEncryptionKeySize, 7u);
    EXPECT_EQ(s.record.i64VolumeSize, 9);
    EXPECT_EQ(s.record.strCurrentFullProfilPath, file.c_str());
    // Only the original file is left; no working copy or temporary file remains in the folder.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(pm.Profiles()))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no working copy or temporary file is left";

    // With the XML service unavailable, both save and load fail. The switch is turned back off so
    // later tests get the service.
    SetXmlServiceMissingForTesting(true);
    EXPECT_EQ(s.Save(), FALSE);
    EXPECT_EQ(s.Load(file), FALSE);
    SetXmlServiceMissingForTesting(false);
    EXPECT_TRUE(
        pm.LogHas(u"ERROR : CPXProfilManager - LoadProfiles => Failed to get xml interface"));
}

}  // namespace

namespace {

// Saved while the volume DATA was D:, loaded after it became F:.
TEST(SaveLoad, IdentityDestinationReadBackUnderAnotherLetter) {
    std::string saved;
    {
        ProfileMachine before;
        Store s;
        s.m.SetCurrentProfil(u"");
        s.record.strCurrentProfil = u"Moved";
        s.record.strDestinationFolder = u"D:\\Backups";
        // The file is saved with D: stored as disk, partition and volume.
        ASSERT_EQ(s.Save(), TRUE);
        saved = Read(before.Profiles() / "Profil001.xml");
    }
    // The second machine maps partition 2 of DISK0, volume DATA, to letter F, so the stored
    // identity now loads as F:.
    ProfileMachine after(
        "disk = DISK0\npartition = 1\nvolume = SYS\n\n"
        "[drive F]\ntype = fixed\nroot = f\ndisk = DISK0\npartition = 2\nvolume = DATA\n\n");
    after.Api().Machine().WriteFile("moved.xml", saved);
    Store back;
    ASSERT_EQ(back.Load(u"C:\\moved.xml"), TRUE);
    EXPECT_EQ(back.record.strDestinationFolder, u"F:\\Backups");
    // The log names the letter that the identity was resolved to.
    EXPECT_TRUE(after.LogHas(u"strLetter F"));
}

}  // namespace

namespace {

// Filters are walked once: the time of a load and of the browse list grows
// with the file, not with its square. HALVARD_PROFILE_FILTERS sets the count
// (a 64 MiB file holds about 600000 such filters).
TEST(SaveLoad, ManyFiltersLoadInOneWalk) {
    const char* env = std::getenv("HALVARD_PROFILE_FILTERS");
    // atoi reads the variable when it is set; when it is unset, 20000 filters are used.
    const int count = env ? std::atoi(env) : 20000;
    ProfileMachine pm;
    std::string xml = "<Caravel><ProfileName>Big</ProfileName><Types>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The kinds rotate folder, file, picture extension. For example i = 4 gives a file filter
        // C:\Data\f4.txt, and i = 5 gives extension e5.
        switch (i % 3) {
            case 0:
                xml +=
                    "<Filter><FilterName>TreeView_Folder</FilterName><Param1>Directory</"
                    "Param1><Value>C:\\Data\\D" +
                    n + "\\</Value></Filter>\n";
                break;
            case 1:
                xml +=
                    "<Filter><FilterName>TreeView_File</FilterName><Param1>File</Param1><Value>"
                    "C:\\Data\\f" +
                    n + ".txt</Value></Filter>\n";
                break;
            default:
                xml +=
                    "<Filter><FilterName>Pictures</FilterName><Param1>Extension</Param1><Value>"
                    "e" +
                    n + "</Value></Filter>\n";
        }
    }
    xml += "</Types></Caravel>";
    pm.Api().Machine().WriteFile("Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml", xml);
    const std::u16string file = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";

    // What is timed is the walk, not the trace log's lines.
    PXLog.LogLevel = 0;
    Store s;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(s.Load(file), TRUE);
    const double load =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto want = [](int i) -> FakeFilter {
        const std::u16string n = win::Utf8ToUtf16(std::to_string(i));
        if (i % 3 == 0) return {u"TreeView_Folder", u"C:\\Data\\D" + n + u"\\", u"", u"", 4};
        if (i % 3 == 1) return {u"TreeView_File", u"C:\\Data\\", u"", u"f" + n + u".txt", 0};
        return {u"Pictures", u"", u"e" + n, u"", 4};
    };
    ASSERT_EQ(s.engine.filters.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(s.engine.filters.front(), want(0));
    EXPECT_EQ(s.engine.filters.back(), want(count - 1));
    // The first Pictures filter is at i = 2, so bImage is 1 only when there are more than two
    // filters.
    EXPECT_EQ(s.record.bImage, count > 2 ? 1 : 0);

    halvard::testing::Recorder::Get().Clear();
    Store b;
    // The recorder's callback keeps every message that the browse list sends.
    b.m.CBfunctionProfilMgt = halvard::testing::Recorder::Callback();
    b.m.SetCurrentProfil(file.c_str());
    const auto browseStart = std::chrono::steady_clock::now();
    // The browse list sends one message per folder or file filter and none for extension filters,
    // then one end message.
    EXPECT_EQ(b.m.GetBrowseElementStoredInProfil(), 0u);
    const double browse =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - browseStart).count();
    const auto& messages = halvard::testing::Recorder::Get().messages;
    std::size_t sent = 1;  // the end
    // For 20000 filters, the 6666 extension filters are skipped, so 13334 messages plus the end
    // message give 13335.
    for (int i = 0; i < count; ++i) sent += i % 3 != 2 ? 1 : 0;
    ASSERT_EQ(messages.size(), sent);
    EXPECT_EQ(messages[0].data[0].text, u"C:\\Data\\D0\\");
    std::printf("%d filters, %zu bytes: load %.2f s, browse list %.2f s\n", count, xml.size(), load,
                browse);
    // These limits are loose. They catch a walk whose time grows with the square of the count, not
    // small slowdowns.
    EXPECT_LT(load, 30.0);
    EXPECT_LT(browse, 30.0);
}

}  // namespace
