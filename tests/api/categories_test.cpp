// Category setters and getters, ResetType and the reading of "GpExt.xml",
// driven through the exports with a recording callback.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>

#include "read_utf16.h"
#include "api/categories.h"
#include "xml/PXXml.h"
#include "options_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace halvard::testing;

// Two groups of one name, a group without a name, an empty group, a group
// whose name differs only in case, an extension repeated within a name, an
// extension with blanks (handed on unchanged), an extension without text
// (which names none).
const char* kGpExt = R"(<?xml version="1.0" encoding="utf-8"?>
<gpext>
  <groupe name="Pictures"><extension>jpg</extension><extension>.PNG</extension></groupe>
  <groupe><extension>nameless</extension></groupe>
  <groupe name="Music"><extension>mp3</extension></groupe>
  <groupe name="Mail"><extension>pst</extension></groupe>
  <groupe name="pictures"><extension>wrongcase</extension></groupe>
  <groupe name="Video"></groupe>
  <groupe name="Mail"><extension>eml</extension><extension>pst</extension></groupe>
  <groupe name="Offices"><extension>doc</extension><extension> xls </extension></groupe>
  <groupe name="Financial"><extension/><extension>qif</extension><extension>  </extension></groupe>
</gpext>
)";

struct CategoryCase {
    const char* setter;  // the export's name, also its history entry
    DWORD (*set)(BOOL);
    DWORD (*get)();
    BOOL PX_ARCHIVE_PROFILE_BACKUP::*flag;
    const char16_t* group;
    std::vector<std::u16string> extensions;  // what selecting adds, in order
    DWORD command, type;
    const char* entry;  // the setter's entry line, before the value
};

const CategoryCase kCases[] = {
    {"SetImage", SetImage, GetImage, &PX_ARCHIVE_PROFILE_BACKUP::bImage, u"Pictures", {u"jpg", u".PNG"},
     PXDCOMMAND_CB_GET_IMAGE, PXDTYPE_NUMBER, "Halvard::SetImage(BOOL bImage = "},
    {"SetMusic", SetMusic, GetMusic, &PX_ARCHIVE_PROFILE_BACKUP::bMusic, u"Music", {u"mp3"},
     PXDCOMMAND_CB_GET_MUSIC, PXDTYPE_FLAG, "Halvard::SetMusic(BOOL bMusic = "},
    {"SetVideo", SetVideo, GetVideo, &PX_ARCHIVE_PROFILE_BACKUP::bVideo, u"Video", {},
     PXDCOMMAND_CB_GET_VIDEO, PXDTYPE_FLAG, "Halvard::SetVideo(BOOL bVideo = "},
    {"SetOfficeDocuments", SetOfficeDocuments, GetOfficeDocuments,
     &PX_ARCHIVE_PROFILE_BACKUP::bOfficeDocuments, u"Offices", {u"doc", u" xls "},
     PXDCOMMAND_CB_GET_OFFICEDOCUMENTS, PXDTYPE_FLAG,
     "Halvard::SetOfficeDocuments(BOOL bOfficeDocuments = "},
    {"SetEmail", SetEmail, GetEmail, &PX_ARCHIVE_PROFILE_BACKUP::bEMail, u"Mail", {u"pst", u"eml"},
     PXDCOMMAND_CB_GET_EMAIL, PXDTYPE_FLAG, "Halvard::SetEmail(BOOL bEMail = "},
    {"SetFinancial", SetFinancial, GetFinancial, &PX_ARCHIVE_PROFILE_BACKUP::bFinancial, u"Financial",
     {u"qif", u"  "}, PXDCOMMAND_CB_GET_FINANCIAL, PXDTYPE_FLAG, "Halvard::SetFinancial(BOOL bFinancial = "},
};

// Drives R: (whose boot sector names it the recovery partition) and X:
// (the recovery environment's own system drive).
const char* kRecoveryDrives =
    "[drive R]\ntype = fixed\nroot = r\ndevice = r.img\nfilesystem = FAT32\nacl = 0\n"
    "[drive X]\ntype = ramdisk\nroot = x\n";

enum class GpExtAt { Install, Recovery, X, Nowhere };

class CategoryTest : public OptionsTest {
protected:
    // Under Windows GpExt.xml is below the install folder; in the recovery
    // environment at the recovery partition's root, or else at X:'s.
    void StartWithGpExt(bool recovery, const char* xml, GpExtAt where) {
        Start(recovery, kRecoveryDrives, "", 0x2D, false);
        std::string sector(512, '\0');
        sector.replace(3, 8, "RECOVERY");
        std::ofstream(Host("r.img"), std::ios::binary) << sector;
        fs::create_directories(Host("r/WINDOWS/system32"));
        fs::create_directories(Host("x/WINDOWS/system32"));
        const fs::path files[] = {C() / "Lumidor/Components/Quenta/GpExt.xml",
                                  Host("r/WINDOWS/system32/GpExt.xml"), Host("x/WINDOWS/system32/GpExt.xml")};
        if (where != GpExtAt::Nowhere) {
            std::ofstream(files[static_cast<int>(where)], std::ios::binary) << xml;
        }
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        if (recovery) {
            ASSERT_EQ(PXFBackup.PXProfile.strRPLetter.str(), u"R:\\");
        }
        Recorder::Get().Clear();
        ClearLog();
    }

    // The extensions of the group's filters in the engine, in order; every
    // one of them below the base path.
    std::vector<std::u16string> GroupFilters(const char16_t* group) {
        std::vector<std::u16string> out;
        for (const FilterInfo& f : EngineFilters()) {
            if (f.name != group) continue;
            EXPECT_EQ(f.path, PXFBackup.PXProfile.strBasePath.str());
            EXPECT_TRUE(f.file.empty());
            out.push_back(f.extension);
        }
        return out;
    }
};

class Categories : public CategoryTest,
                   public ::testing::WithParamInterface<std::tuple<bool, int>> {};

// TRUE, TRUE again, 7, FALSE, FALSE again: the switch keeps what was given
// in both environments, the getter sends it, and the engine holds the
// group's filters once while the category is selected and none after.
TEST_P(Categories, SetterGetterAndFilters) {
    const auto [recovery, index] = GetParam();
    const CategoryCase& c = kCases[index];
    StartWithGpExt(recovery, kGpExt, recovery ? GpExtAt::Recovery : GpExtAt::Install);
    ASSERT_EQ(AddElement(u"C:\\Users\\alice\\"), 0u);  // a folder chosen before: it stays
    const auto history = M().HistoryLines().size();
    const struct {
        BOOL value;
        bool selected;
    } steps[] = {{TRUE, true}, {TRUE, true}, {7, true}, {FALSE, false}, {FALSE, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        EXPECT_EQ(c.set(step.value), 0u);
        EXPECT_EQ(PXFBackup.PXProfile.*c.flag, step.value);
        EXPECT_EQ(GroupFilters(c.group), step.selected ? c.extensions : std::vector<std::u16string>{});
        const std::vector<FilterInfo> all = EngineFilters();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0], (FilterInfo{u"TreeView_Folder", u"C:\\Users\\alice\\", u"", u""}));
        EXPECT_EQ(all.size(), 1 + (step.selected ? c.extensions.size() : 0));

        Recorder::Get().Clear();
        EXPECT_EQ(c.get(), 0u);
        ASSERT_EQ(Messages().size(), 1u);
        const RecordedMessage& m = Messages()[0];
        EXPECT_EQ(m.command, c.command);
        EXPECT_EQ(m.Count(), 1);
        EXPECT_EQ(m.data[0].type, c.type);
        EXPECT_EQ(m.data[0].value, static_cast<DWORD>(step.value));
        for (int i = 1; i < 5; ++i) EXPECT_TRUE(m.data[i].null && m.data[i].type == 0);
    }
    EXPECT_EQ(NewLogCount(std::string(c.entry) + "TRUE)"), 3);
    EXPECT_EQ(NewLogCount(std::string(c.entry) + "FALSE)"), 2);
    // Each extension added once, on the first selection only.
    for (const auto& e : c.extensions) {
        EXPECT_EQ(NewLogCount("Adding extension " + win::Utf16ToUtf8(e)), 1);
    }
    EXPECT_EQ(NewLogCount("Program files changes : C:\\Lumidor\\Components\\Quenta\\GpExt.xml"),
              recovery ? 0 : 3);
    const auto lines = M().HistoryLines();
    ASSERT_EQ(lines.size(), history + 5);
    for (std::size_t i = history; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with(std::string(" ") + c.setter)) << lines[i];
    }
    for (const CategoryCase& other : kCases) {
        if (&other != &c) {
            EXPECT_EQ(PXFBackup.PXProfile.*other.flag, 0) << other.setter;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachCategory, Categories,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, 6)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Recovery" : "Windows") +
                                    kCases[std::get<1>(info.param)].setter;
                         });

TEST_F(CategoryTest, GroupsAreReadAsTheFileHasThem) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    struct {
        LPCWSTR group;
        std::vector<std::u16string> extensions;
    } cases[] = {
        {u"Mail", {u"pst", u"eml", u"pst"}},  // both groups, in order, each from its first
        {u"Pictures", {u"jpg", u".PNG"}},     // not the group "pictures"
        {u"pictures", {u"wrongcase"}},
        {u"Video", {}},                       // a group without extensions
        {u"Financial", {u"qif", u"  "}},      // the element without text adds nothing
        {u"Nothing", {}},
        {u"", {}},                            // the group without a name is no group ""
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.group));
        CPXStringArray list;
        list.Add(CPXString(u"kept"));
        EXPECT_EQ(GetExtensionsOfGroup(c.group, list), 0u);
        std::vector<std::u16string> got;
        for (int i = 1; i < list.GetSize(); ++i) got.push_back(list[i].str());
        EXPECT_EQ(list[0].str(), u"kept");  // appended to, never emptied
        EXPECT_EQ(got, c.extensions);
    }
}

struct WhereCase {
    const char* label;
    bool recovery;
    GpExtAt where;
    bool found;
};

void PrintTo(const WhereCase& c, std::ostream* out) { *out << c.label; }

class WhereGpExt : public CategoryTest, public ::testing::WithParamInterface<WhereCase> {};

TEST_P(WhereGpExt, IsLookedFor) {
    const WhereCase& c = GetParam();
    StartWithGpExt(c.recovery, kGpExt, c.where);
    CPXStringArray list;
    EXPECT_EQ(GetExtensionsOfGroup(u"Music", list), c.found ? 0u : 1u);
    EXPECT_EQ(list.GetSize(), c.found ? 1 : 0);
    EXPECT_EQ(NewLogCount("Failed to load xml file"), c.found ? 0 : 1);
    if (!c.found) {
        EXPECT_EQ(NewLogCount(c.recovery ? "Failed to load xml file X:\\WINDOWS\\system32\\GpExt.xml"
                                         : "Failed to load xml file C:\\Lumidor\\Components\\Quenta\\GpExt.xml"),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, WhereGpExt,
    ::testing::Values(WhereCase{"InstallFolder", false, GpExtAt::Install, true},
                      WhereCase{"RecoveryRoot", true, GpExtAt::Recovery, true},
                      WhereCase{"XWhenTheRecoveryRootHasNone", true, GpExtAt::X, true},
                      WhereCase{"RecoveryRootIgnoredUnderWindows", false, GpExtAt::Recovery, false},
                      WhereCase{"InstallFolderIgnoredInRecovery", true, GpExtAt::Install, false},
                      WhereCase{"Nowhere", true, GpExtAt::Nowhere, false}),
    [](const auto& info) { return std::string(info.param.label); });

class BrokenGpExt : public CategoryTest, public ::testing::WithParamInterface<int> {};

// No file, a file that is not well formed, an empty file: the setter adds
// nothing, says so once, and still stores the switch.
TEST_P(BrokenGpExt, StillStoresTheSwitch) {
    const char* xml[] = {nullptr, "<gpext><groupe name=\"Pictures\">", ""};
    const char* text = xml[GetParam()];
    StartWithGpExt(true, text ? text : "", text ? GpExtAt::Recovery : GpExtAt::Nowhere);
    EXPECT_EQ(SetImage(TRUE), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.bImage, TRUE);
    EXPECT_TRUE(EngineFilters().empty());
    EXPECT_EQ(NewLogCount("Failed to load xml file"), 1);
    EXPECT_EQ(NewLogCount("RETURNED 0"), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenGpExt, ::testing::Range(0, 3));

TEST_F(CategoryTest, HugeGpExtIsReadUpToItsBound) {
    // 1100 groups "Music" of one extension, then one group of 1100.
    std::string xml = "<gpext>";
    for (int i = 0; i < 1100; ++i) xml += "<groupe name=\"Music\"><extension>m" + std::to_string(i) + "</extension></groupe>";
    xml += "</gpext>";
    StartWithGpExt(false, xml.c_str(), GpExtAt::Install);
    CPXStringArray list;
    EXPECT_EQ(GetExtensionsOfGroup(u"Music", list), 0u);
    ASSERT_EQ(list.GetSize(), 1024);
    EXPECT_EQ(list[1023].str(), u"m1023");
    EXPECT_EQ(NewLogCount("More than 1024 groups in GpExt.xml, the others are not read"), 1);

    xml = "<gpext><groupe name=\"Video\">";
    for (int i = 0; i < 1100; ++i) xml += "<extension>v" + std::to_string(i) + "</extension>";
    xml += "</groupe></gpext>";
    WriteGpExt(xml);
    list.RemoveAll();
    EXPECT_EQ(GetExtensionsOfGroup(u"Video", list), 0u);
    EXPECT_EQ(list.GetSize(), 1024);
    EXPECT_EQ(NewLogCount("More than 1024 extensions in a group in GpExt.xml"), 1);
}

TEST_F(CategoryTest, NoXmlServiceAddsNothing) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    SetXmlServiceMissingForTesting(true);
    EXPECT_EQ(SetMusic(TRUE), 0u);
    SetXmlServiceMissingForTesting(false);
    EXPECT_EQ(PXFBackup.PXProfile.bMusic, TRUE);
    EXPECT_TRUE(EngineFilters().empty());
    EXPECT_EQ(NewLogCount("Failed to get xml interface"), 1);
}

TEST_F(CategoryTest, ADeselectedCategoryPutsNothingIntoTheList) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    M().Machine().WriteFile("Users/alice/a.jpg", "jpeg");
    M().Machine().WriteFile("Users/alice/b.mp3", "mp3");
    M().Machine().WriteFile("Users/alice/c.txt", "text");
    ASSERT_EQ(SetImage(FALSE), 0u);  // never selected: adds nothing
    ASSERT_EQ(SetMusic(TRUE), 0u);
    ASSERT_EQ(SetImage(TRUE), 0u);
    ASSERT_EQ(SetImage(FALSE), 0u);
    ASSERT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
    EXPECT_EQ(ReadUtf16Lines(C() / "list.lst"), std::vector<std::u16string>{u"C:\\Users\\alice\\b.mp3"});
    ASSERT_EQ(ResetType(), 0u);
    ASSERT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
    EXPECT_TRUE(ReadUtf16Lines(C() / "list.lst").empty());
}

TEST_F(CategoryTest, ResetTypeClearsSwitchesAndCategoryFiltersOnly) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    M().Machine().WriteFile("Users/alice/a.txt", "a");
    ASSERT_EQ(SetImage(TRUE), 0u);
    ASSERT_EQ(AddElement(u"C:\\Users\\alice"), 0u);
    ASSERT_EQ(SetEmail(TRUE), 0u);
    ASSERT_EQ(AddElement(u"C:\\Users\\alice\\a.txt"), 0u);
    ASSERT_EQ(SetOthers(3), 0u);
    PXFBackup.PXProfile.bMyDocuments = 1;  // as a loaded profile sets it
    ClearLog();
    EXPECT_EQ(ResetType(), 0u);
    const PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    EXPECT_EQ(p.bImage, 0);
    EXPECT_EQ(p.bEMail, 0);
    EXPECT_EQ(p.bOthers, 0);
    EXPECT_EQ(p.bMyDocuments, 1);
    const std::vector<FilterInfo> expected = {
        {u"TreeView_Folder", u"C:\\Users\\alice\\", u"", u""},
        {u"TreeView_File", u"C:\\Users\\alice\\", u"", u"a.txt"},
    };
    EXPECT_EQ(EngineFilters(), expected);
    EXPECT_EQ(NewLogCount("Halvard::ResetType ()"), 1);

    // Nothing to remove: the engine is left alone.
    EXPECT_EQ(ResetType(), 0u);
    EXPECT_EQ(EngineFilters(), expected);
}

// Single files and picked folders are the user's own choices: no category
// change drops them; only ResetProfile clears everything.
TEST_F(CategoryTest, SingleFilesAndFoldersSurviveCategoryChanges) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    M().Machine().WriteFile("Data/single.txt", "one");
    M().Machine().WriteFile("Data/picked/p.txt", "picked");
    M().Machine().WriteFile("Users/alice/a.jpg", "jpeg");
    ASSERT_EQ(AddSingleFile(u"C:\\Data\\single.txt"), 0u);
    ASSERT_EQ(AddElement(u"C:\\Data\\picked"), 0u);
    const std::vector<std::u16string> chosen = {u"C:\\Data\\picked\\p.txt", u"C:\\Data\\single.txt"};
    const struct {
        const char* step;
        DWORD (*call)();
        std::vector<std::u16string> listed;
    } steps[] = {
        {"SetImage(1)", [] { return SetImage(TRUE); },
         {u"C:\\Data\\picked\\p.txt", u"C:\\Users\\alice\\a.jpg", u"C:\\Data\\single.txt"}},
        {"SetImage(0)", [] { return SetImage(FALSE); }, chosen},
        {"SetImage(1) again", [] { return SetImage(TRUE); },
         {u"C:\\Data\\picked\\p.txt", u"C:\\Users\\alice\\a.jpg", u"C:\\Data\\single.txt"}},
        {"ResetType", [] { return ResetType(); }, chosen},
        {"ResetProfile", [] { return ResetProfile(); }, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_EQ(s.call(), 0u);
        ASSERT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
        auto listed = ReadUtf16Lines(C() / "list.lst");
        EXPECT_EQ(listed, s.listed);
    }
}

// Texts of "GpExt.xml" that name no extension select nothing and are said
// to be refused; the others keep their meaning.
TEST_F(CategoryTest, ExtensionsThatNameNoExtensionAreRefused) {
    const char* refused[] = {"*", ".", "*.*", ".*", "**", "j*g", "jp?", "..\\x", "a/b", "\\"};
    std::string xml = "<gpext><groupe name=\"Pictures\"><extension>jpg</extension>";
    for (const char* r : refused) xml += std::string("<extension>") + r + "</extension>";
    xml += "<extension>*.png</extension></groupe></gpext>";
    StartWithGpExt(false, xml.c_str(), GpExtAt::Install);
    M().Machine().WriteFile("Users/alice/a.jpg", "jpeg");
    M().Machine().WriteFile("Users/alice/b.png", "png");
    M().Machine().WriteFile("Users/alice/c.txt", "text");
    M().Machine().WriteFile("Users/alice/x", "no extension");
    ASSERT_EQ(SetImage(TRUE), 0u);
    EXPECT_EQ(GroupFilters(u"Pictures"), (std::vector<std::u16string>{u"jpg", u"*.png"}));
    for (const char* r : refused) {
        EXPECT_EQ(NewLogCount(std::string("ERROR : GpExt.xml: the extension \"") + r +
                              "\" of the group Pictures names no extension, it is not used"),
                  1)
            << r;
    }
    EXPECT_EQ(NewLogCount("ERROR"), static_cast<int>(std::size(refused)));
    EXPECT_EQ(NewLogCount("Error"), 0);  // no Windows error text on these lines
    ASSERT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
    EXPECT_EQ(ReadUtf16Lines(C() / "list.lst"),
              (std::vector<std::u16string>{u"C:\\Users\\alice\\a.jpg", u"C:\\Users\\alice\\b.png"}));
}

std::chrono::nanoseconds ThreadTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A setter checks each extension of its group against the filters there
// once: 64 groups of 1024 extensions, twice, in a few seconds each even
// under the sanitizers (the bound allows 1024 such groups).
TEST_F(CategoryTest, ASetterAddsAHugeGroupInLinearTime) {
    std::string xml = "<gpext>";
    for (int g = 0; g < 64; ++g) {
        xml += "<groupe name=\"Pictures\">";
        for (int e = 0; e < 1024; ++e) xml += "<extension>e" + std::to_string(g * 1024 + e) + "</extension>";
        xml += "</groupe>";
    }
    xml += "</gpext>";
    StartWithGpExt(false, xml.c_str(), GpExtAt::Install);
    M().OpenLog(0x01);  // errors only: the test times the setter, not 65,536 log lines
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The thread's processor time: the machine may be shared.
        const auto start = ThreadTime();
        ASSERT_EQ(SetImage(TRUE), 0u);
        const auto took = ThreadTime() - start;
        int count = 0;
        ASSERT_EQ(PXFBackup.PXBackupEngine.GetNbFilters(count), 0u);
        EXPECT_EQ(count, 65536);
        std::cout << "SetImage with 65,536 extensions, round " << round << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        EXPECT_LT(took, std::chrono::seconds(15));
    }
}

TEST_F(CategoryTest, MyDocumentsOnlyLogsAndIsReported) {
    StartWithGpExt(false, kGpExt, GpExtAt::Install);
    const auto history = M().HistoryLines().size();
    EXPECT_EQ(SetMyDocuments(TRUE), 0u);
    EXPECT_EQ(SetMyDocuments(0), 0u);
    EXPECT_EQ(PXFBackup.PXProfile.bMyDocuments, 0);
    EXPECT_TRUE(EngineFilters().empty());
    EXPECT_EQ(M().HistoryLines().size(), history);
    EXPECT_EQ(NewLogCount("Halvard::SetMyDocuments(BOOL bMyDocuments = TRUE)"), 1);
    EXPECT_EQ(NewLogCount("Halvard::SetMyDocuments(BOOL bMyDocuments = FALSE)"), 1);
    PXFBackup.PXProfile.bMyDocuments = 1;
    EXPECT_EQ(GetMyDocuments(), 0u);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].command, PXDCOMMAND_CB_GET_MYDOCUMENTS);
    EXPECT_EQ(Messages()[0].data[0].type, PXDTYPE_FLAG);
    EXPECT_EQ(Messages()[0].data[0].value, 1u);
}

TEST_F(CategoryTest, GettersWithoutCallbackSendNothing) {
    Start(false, "", "", 0x2D, false);  // SetCB never called
    ClearLog();
    for (auto get : {GetImage, GetMusic, GetVideo, GetOfficeDocuments, GetEmail, GetFinancial, GetMyDocuments}) {
        EXPECT_EQ(get(), 0u);
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(NewLogCount("ERROR PXFBackup.CBfunction NULL"), 1);  // GetImage's only
    EXPECT_EQ(NewLogCount("Halvard - DWORD GetImage()"), 1);
    EXPECT_EQ(NewLogCount("Halvard::GetFinancial()"), 1);
}

}  // namespace
