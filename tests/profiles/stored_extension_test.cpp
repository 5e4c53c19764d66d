// An extension filter stored in a profile is taken at load only when it
// names an extension, as the category setters take those of GpExt.xml: one
// that names none would select every file of the drive.
#include <gtest/gtest.h>

#include <string>

#include "../api/recorder.h"
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "profile_machine.h"

namespace {

using halvard::testing::ProfileMachine;
using halvard::testing::Recorder;

const std::string kFile = "Users/alice/AppData/Local/Brevant/Profiles/Profil001.xml";

std::string Filter(const std::string& name, const std::string& value) {
    return "<Filter><FilterName>" + name + "</FilterName><Param1>Extension</Param1><Value>" +
           value + "</Value></Filter>";
}

// What a count selects (engine event 18): files and bytes.
std::pair<DWORD, ULONGLONG> Counted() {
    Recorder::Get().Clear();
    EXPECT_EQ(GetCount(), 0u);
    for (const auto& m : Recorder::Get().messages)
        if (m.command == PXDCOMMAND_CB_ENGINE_EVENT18) return {m.data[0].value, m.data[1].value64};
    return {0xFFFFFFFF, 0};
}

TEST(StoredExtensionFilters, OneThatNamesNoExtensionIsLeftOutAtLoad) {
    ProfileMachine pm;
    auto& machine = pm.Api().Machine();
    machine.WriteFile("Data/a.jpg", "jpeg!");
    machine.WriteFile("Data/b.txt", "text");
    machine.WriteFile("Data/sub/c.doc", "document");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    const std::u16string path = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    int refused = 0;
    for (const char* value : {"*", "*.*", ".*", ".", "", "j*g", "a\\b"}) {
        SCOPED_TRACE(value);
        for (const char* name : {"Pictures", ""}) {
            SCOPED_TRACE(name);
            machine.WriteFile(kFile, "<Caravel><ProfileName>P</ProfileName><Types>" +
                                         Filter(name, value) + Filter("Pictures", "*.JPG") +
                                         "</Types></Caravel>");
            ASSERT_EQ(SetCurrentProfil(path.c_str()), 0u);
            ASSERT_EQ(LoadProfile(), 0u);
            ASSERT_EQ(SetBasePath(u"C:\\Data\\"), 0u);
            EXPECT_EQ(Counted(), (std::pair<DWORD, ULONGLONG>{1, 5})) << "a.jpg alone";
            EXPECT_EQ(PXFBackup.PXProfile.bImage, 1);
            int lines = 0;
            for (const auto& line : pm.LogLines())
                lines += line.find(u"names no extension: the filter is left out") !=
                         std::u16string::npos;
            EXPECT_EQ(lines, ++refused);
        }
    }
    SetCurrentProfil(nullptr);
}

}  // namespace

namespace {

// The escaped form of a hand-made profile cannot hide a wildcard behind a
// character no setter can pass (U+0000 ends every text the engine takes):
// the filter never selects more than it names.
TEST(StoredExtensionFilters, AnEscapedTextHidesNoWildcard) {
    ProfileMachine pm;
    auto& machine = pm.Api().Machine();
    machine.WriteFile("Data/a.jpg", "jpeg!");
    machine.WriteFile("Data/b.txt", "text");
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    const std::u16string path = std::u16string(ProfileMachine::kProfiles) + u"Profil001.xml";
    for (const char* value : {"*%0000", "%0000", "*.%0000x", "%002A%0000"}) {
        SCOPED_TRACE(value);
        machine.WriteFile(kFile, std::string("<Caravel><ProfileName>P</ProfileName><Types>"
                                             "<Filter><FilterName>Pictures</FilterName><Param1>"
                                             "Extension</Param1><Value escaped=\"1\">") +
                                     value + "</Value></Filter>" + Filter("Pictures", "*.JPG") +
                                     "</Types></Caravel>");
        ASSERT_EQ(SetCurrentProfil(path.c_str()), 0u);
        ASSERT_EQ(LoadProfile(), 0u);
        ASSERT_EQ(SetBasePath(u"C:\\Data\\"), 0u);
        EXPECT_EQ(Counted(), (std::pair<DWORD, ULONGLONG>{1, 5})) << "a.jpg alone";
    }
    SetCurrentProfil(nullptr);
}

}  // namespace
