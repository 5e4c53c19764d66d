// Selection and counting through the exports: AddElement's filters, the
// engine's count reaching the front end, and the engine's list file.
#include <gtest/gtest.h>

#include "read_utf16.h"
#include "options_fixture.h"

namespace {

using namespace halvard::testing;

// Each test sees two files of five bytes each under one user's docs folder and one file under
// another user's folder; clearing the log afterwards means each test counts only the lines its own
// calls write.
class Selection : public OptionsTest {
protected:
    void SetUp() override {
        Start(false);
        M().Machine().WriteFile("Users/alice/docs/a.txt", "alpha");
        M().Machine().WriteFile("Users/alice/docs/b.txt", "beta!");
        M().Machine().WriteFile("Users/bob/secret.txt", "bob's");
        ClearLog();
    }
};

// Folder paths come out with one trailing backslash and a bare "C:" becomes "C:\"; a path that
// names an existing file splits into folder and name under TreeView_File; a missing file or a
// relative name is taken as a folder; empty and null paths add no filter, yet every call still
// returns 0.
TEST_F(Selection, AddElementMakesOneFilterPerPath) {
    // The log is opened at level 0xFF, so the empty log at the end shows that AddElement writes
    // nothing at any level.
    M().OpenLog(0xFF);
    ClearLog();
    struct {
        LPCWSTR path;
        std::vector<FilterInfo> filters;
    } cases[] = {
        {u"C:\\Users\\alice\\docs", {{u"TreeView_Folder", u"C:\\Users\\alice\\docs\\", u"", u""}}},
        {u"C:\\Users\\alice\\docs\\", {{u"TreeView_Folder", u"C:\\Users\\alice\\docs\\", u"", u""}}},
        {u"C:\\", {{u"TreeView_Folder", u"C:\\", u"", u""}}},
        {u"C:", {{u"TreeView_Folder", u"C:\\", u"", u""}}},
        {u"E:\\", {{u"TreeView_Folder", u"E:\\", u"", u""}}},  // no such drive: three characters
        {u"C:\\Users\\alice\\docs\\a.txt", {{u"TreeView_File", u"C:\\Users\\alice\\docs\\", u"", u"a.txt"}}},
        {u"C:\\Users\\alice\\docs\\missing.txt",
         {{u"TreeView_Folder", u"C:\\Users\\alice\\docs\\missing.txt\\", u"", u""}}},
        {u"notes", {{u"TreeView_Folder", u"notes\\", u"", u""}}},
        {u"", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? win::Utf16ToUtf8(c.path) : "(null)");
        // Clearing the engine's filters before each call keeps filters from earlier cases out of
        // the comparison, since each case expects exactly what one AddElement makes.
        PXFBackup.PXBackupEngine.DeleteFilters();
        EXPECT_EQ(AddElement(c.path), 0u);
        EXPECT_EQ(EngineFilters(), c.filters);
    }
    EXPECT_TRUE(NewLog().empty());  // not one line, at the most verbose level
    EXPECT_TRUE(Messages().empty());
}

// One file comes through AddElement and the other through AddSingleFile, with partition C: set;
// the list holds exactly those two paths in that order, and no empty-partition warning is logged.
TEST_F(Selection, SelectedFileAndFolderAreWhatTheEngineLists) {
    ASSERT_EQ(AddElement(u"C:\\Users\\alice\\docs\\a.txt"), 0u);
    ASSERT_EQ(AddSingleFile(u"C:\\Users\\alice\\docs\\b.txt"), 0u);
    ASSERT_EQ(SetPartScan(u"C:"), 0u);
    ClearLog();
    EXPECT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
    const auto lines = ReadUtf16Lines(C() / "list.lst");
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"C:\\Users\\alice\\docs\\a.txt",
                                                  u"C:\\Users\\alice\\docs\\b.txt"}));
    EXPECT_EQ(NewLogCount("ENTER Halvard::BuildLSTFile"), 1);
    EXPECT_EQ(NewLogCount("strPartscan empty !!"), 0);
    // The last history line must end with " BuildLSTFile", which is 13 characters: a space and the
    // 12 letters of the name.
    EXPECT_EQ(M().HistoryLines().back().substr(M().HistoryLines().back().size() - 13), " BuildLSTFile");
}

// With no partition set, the export logs "strPartscan empty !!" once, but the engine still lists
// the docs folder's two files.
TEST_F(Selection, BuildLSTFileWithoutAPartitionStillAsksTheEngine) {
    ASSERT_EQ(AddElement(u"C:\\Users\\alice\\docs"), 0u);
    ASSERT_TRUE(PXFBackup.PXProfile.strPartScan.IsEmpty());
    EXPECT_EQ(BuildLSTFile(u"C:\\list.lst"), 0u);
    EXPECT_EQ(NewLogCount("strPartscan empty !!"), 1);
    EXPECT_EQ(ReadUtf16Lines(C() / "list.lst").size(), 2u);
    EXPECT_EQ(BuildLSTFile(nullptr), 0u);  // the engine refuses the empty path; no crash
}

// A null path is logged as empty text after "strFile ", and it still returns 0.
TEST_F(Selection, AddSingleFileLogsItsPath) {
    EXPECT_EQ(AddSingleFile(u"C:\\Users\\alice\\docs\\b.txt"), 0u);
    EXPECT_EQ(AddSingleFile(nullptr), 0u);
    EXPECT_EQ(NewLogCount("Halvard - AddSingleFile(LPCTSTR strFile C:\\Users\\alice\\docs\\b.txt)"), 1);
    EXPECT_EQ(NewLogCount("Halvard - AddSingleFile(LPCTSTR strFile )"), 1);
}

// Each round clears the recorded messages and reads the excluded folder and file lists, so a
// second GetCount must leave both lists just as the first one made them.
TEST_F(Selection, GetCountTwiceGivesTheSameListsAndReportsTheCount) {
    ASSERT_EQ(AddElement(u"C:\\Users"), 0u);
    const PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
    std::vector<std::vector<std::u16string>> folders, files;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Recorder::Get().Clear();
        EXPECT_EQ(GetCount(), 0u);
        std::vector<std::u16string> fo, fi;
        for (int i = 0; i < p.arrFoldersExcluded.GetSize(); ++i) fo.push_back(p.arrFoldersExcluded[i].str());
        for (int i = 0; i < p.arrFilesExcluded.GetSize(); ++i) fi.push_back(p.arrFilesExcluded[i].str());
        folders.push_back(fo);
        files.push_back(fi);
        // The engine's count (event 18) reaches the front end, then the end of the count.
        ASSERT_EQ(Messages().size(), 2u);
        EXPECT_EQ(Messages()[0].command, PXDCOMMAND_CB_ENGINE_EVENT18);
        // The count is 2 files (a.txt and b.txt) and 10 bytes (5 + 5); the file in the other
        // user's folder is not counted, because that folder is excluded.
        EXPECT_EQ(Messages()[0].data[0].value, 2u);   // files
        EXPECT_EQ(Messages()[0].data[1].value64, 10u);  // bytes
        EXPECT_EQ(Messages()[1].command, PXDCOMMAND_CB_GETCOUNT_DONE);
        EXPECT_EQ(Messages()[1].Count(), 0);
    }
    EXPECT_EQ(folders[0], folders[1]);
    // The other user's folder is among them, so bob's file was not counted.
    int bob = 0;
    // CompareNoCase makes the letter case of the stored folder path irrelevant; exactly one entry
    // must name the other user's folder.
    for (const auto& f : folders[0]) bob += CPXString(f).CompareNoCase(u"C:\\Users\\bob\\") == 0;
    EXPECT_EQ(bob, 1);
    EXPECT_EQ(files[0], files[1]);
    // Each GetCount logs its entry and its base path once and adds one history line ending in "
    // GetCount", so two rounds give two of each.
    EXPECT_EQ(NewLogCount("Halvard::GetCount()"), 2);
    EXPECT_EQ(NewLogCount("strbasepath=C:\\"), 2);
    int entries = 0;
    for (const auto& line : M().HistoryLines()) entries += line.ends_with(" GetCount");
    EXPECT_EQ(entries, 2);
}

// Started with its last argument false; GetCount still returns 0 and logs its base path once,
// while no message reaches the recorder.
class SelectionWithoutCallback : public OptionsTest {
protected:
    void SetUp() override { Start(false, "", "", 0x2D, false); }
};

TEST_F(SelectionWithoutCallback, GetCountStillCounts) {
    EXPECT_EQ(GetCount(), 0u);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(LogCount("strbasepath="), 1);
}

}  // namespace
