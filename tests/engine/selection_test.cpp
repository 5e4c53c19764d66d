// Which files the engine's list takes: filters, single files, exclusion
// lists, links, duplicates, on a real tree of a test machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "PXBackupEngine.h"
#include "engine_support.h"
#include "profiles/ProfileRecord.h"
#include "selection.h"
#include "temp_machine.h"
#include "win/text.h"

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

namespace {

struct FilterSpec {
    const char16_t* name;
    const char16_t* path;
    const char16_t* extension;
    DWORD kind;
    const char16_t* file;
};

struct SelectionCase {
    const char* label;
    std::vector<FilterSpec> filters;
    std::vector<std::u16string> singles;
    std::vector<std::u16string> folders;
    std::vector<std::u16string> files;
    std::vector<std::u16string> extensions;
    std::vector<std::u16string> expected;
};

// Each test gets a fresh machine whose drive C holds a small tree under Users\Bob and Users\Bobby
// plus Data\file.bin; every List call also builds a new engine, so no filter or exclusion list
// carries over from one case to the next.
class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file's content is its own relative path, so file sizes differ and the byte count in
        // CountReportsFilesAndBytesOfTheSelection depends on these exact strings.
        for (const char* file : {"Users/Bob/Pictures/a.jpg", "Users/Bob/Pictures/b.JPG", "Users/Bob/Pictures/c.png",
                                 "Users/Bob/Pictures/notes.txt", "Users/Bob/Pictures/Trip/d.jpg",
                                 "Users/Bob/Docs/x.doc", "Users/Bob/Docs/temp/t.tmp", "Users/Bobby/Pictures/e.jpg",
                                 "Data/file.bin"})
            machine_.WriteFile(file, file);
        const fs::path pictures = machine_.DriveC() / "Users/Bob/Pictures";
        // Three links of different kinds: one to a file beside it, one to a sibling folder, and
        // one to an absolute path outside the machine; the cases expect the engine to neither take
        // nor follow any of them.
        fs::create_symlink("a.jpg", pictures / "link.jpg");
        fs::create_symlink("../Docs", pictures / "docs-link");
        fs::create_symlink("/etc", pictures / "outside");
    }

    // Applies a case in this order: filters, then single files, then the three exclusion lists;
    // MakeFileList then builds the list, and its entries are read back by index. Each exclusion
    // list is set even when empty.
    std::vector<std::u16string> List(const SelectionCase& c) {
        CPXBackupEngine engine;
        // Each FilterSpec field goes straight to CreateFilters. In the cases, kind 4 comes with a
        // folder path and kind 0 with a folder plus a file name.
        for (const auto& f : c.filters) engine.CreateFilters(f.name, CPXString(f.path), f.extension, f.kind, f.file);
        for (const auto& s : c.singles) engine.InsertElement(s.c_str());
        CPXStringArray folders, files, extensions;
        for (const auto& t : c.folders) folders.Add(CPXString(t));
        for (const auto& t : c.files) files.Add(CPXString(t));
        for (const auto& t : c.extensions) extensions.Add(CPXString(t));
        engine.SetFoldersExcludedList(folders);
        engine.SetFilesExcludedList(files);
        engine.SetExtensionsExcludedList(extensions);
        EXPECT_EQ(engine.MakeFileList(), 0u);
        std::vector<std::u16string> out;
        for (std::size_t i = 0; i < engine.GetFileCountForTesting(); ++i) out.push_back(engine.GetFileForTesting(i));
        return out;
    }

    TempMachine machine_;
};

// Joins the paths as UTF-8 lines, so a failing EXPECT_EQ prints readable lists rather than UTF-16
// code units.
std::string Show(const std::vector<std::u16string>& list) {
    std::string out;
    for (const auto& item : list) out += win::Utf16ToUtf8(item) + "\n";
    return out;
}

// The paths as the engine reports them, with a drive letter and backslashes, while SetUp writes
// the same files through the machine's DriveC folder.
const std::u16string kA = u"C:\\Users\\Bob\\Pictures\\a.jpg";
const std::u16string kB = u"C:\\Users\\Bob\\Pictures\\b.JPG";
const std::u16string kC = u"C:\\Users\\Bob\\Pictures\\c.png";
const std::u16string kNotes = u"C:\\Users\\Bob\\Pictures\\notes.txt";
const std::u16string kD = u"C:\\Users\\Bob\\Pictures\\Trip\\d.jpg";
const std::u16string kE = u"C:\\Users\\Bobby\\Pictures\\e.jpg";
const std::u16string kX = u"C:\\Users\\Bob\\Docs\\x.doc";
const std::u16string kT = u"C:\\Users\\Bob\\Docs\\temp\\t.tmp";
const std::u16string kBin = u"C:\\Data\\file.bin";

TEST_F(Selection, FiltersSingleFilesAndExclusions) {
    const std::u16string pictures = u"C:\\Users\\Bob\\Pictures";
    // A few expected sets worked through. With C:\Users\Bob excluded, only kE under Bobby stays,
    // because the match is on the whole folder and not on a prefix. In the overlap case, a.jpg is
    // reached by two filters and by both single-file forms, and B.JPG by a single in upper case,
    // yet each appears once: duplicates are matched regardless of case.
    const std::vector<SelectionCase> cases = {
        {"folder without extension: links neither taken nor followed",
         {{u"TreeView_Folder", pictures.c_str(), nullptr, 4, nullptr}}, {}, {}, {}, {},
         {kA, kB, kC, kNotes, kD}},
        {"extension jpg", {{u"Pictures", pictures.c_str(), u"jpg", 4, nullptr}}, {}, {}, {}, {}, {kA, kB, kD}},
        {"extension .jpg", {{u"Pictures", pictures.c_str(), u".jpg", 4, nullptr}}, {}, {}, {}, {}, {kA, kB, kD}},
        {"extension *.JPG", {{u"Pictures", pictures.c_str(), u"*.JPG", 4, nullptr}}, {}, {}, {}, {}, {kA, kB, kD}},
        {"a drive alone means its root", {{u"Pictures", u"C:", u"jpg", 4, nullptr}}, {}, {}, {}, {},
         {kA, kB, kD, kE}},
        {"an empty path means the base path", {{u"Extension", u"", u"doc", 4, nullptr}}, {}, {}, {}, {}, {kX}},
        {"one file: folder plus name", {{u"TreeView_File", u"C:\\Users\\Bob\\Docs\\", nullptr, 0, u"x.doc"}}, {},
         {}, {}, {}, {kX}},
        {"one file: folder without its backslash", {{u"TreeView_File", u"C:\\Data", nullptr, 0, u"file.bin"}}, {},
         {}, {}, {}, {kBin}},
        {"excluded folder: Bob, not Bobby", {{u"Pictures", u"C:\\", u"jpg", 4, nullptr}}, {},
         {u"C:\\Users\\Bob"}, {}, {}, {kE}},
        {"excluded folder in another case, with a backslash", {{u"Pictures", u"C:\\", u"jpg", 4, nullptr}}, {},
         {u"c:\\users\\bob\\pictures\\trip\\"}, {}, {}, {kA, kB, kE}},
        {"excluded folder holding the filter's own folder",
         {{u"TreeView_Folder", pictures.c_str(), nullptr, 4, nullptr}}, {}, {u"c:\\users"}, {}, {}, {}},
        {"excluded file by whole path, without regard to case", {{u"Pictures", u"C:\\", u"jpg", 4, nullptr}}, {},
         {}, {u"c:\\USERS\\bob\\pictures\\A.JPG", u"c:\\users\\bob\\pictures"}, {}, {kB, kD, kE}},
        {"excluded extension in its three forms",
         {{u"TreeView_Folder", u"C:\\Users\\Bob", nullptr, 4, nullptr}}, {}, {}, {},
         {u".png", u"TMP", u"*.txt"}, {kA, kB, kD, kX}},
        {"excluded names reach single files too",
         {{u"TreeView_File", u"C:\\Users\\Bob\\Docs\\temp\\", nullptr, 0, u"t.tmp"}}, {kX, kBin},
         {u"C:\\Users\\Bob\\Docs\\temp"}, {u"c:\\data\\file.bin"}, {}, {kX}},
        {"overlapping filters and single files: each file once",
         {{u"TreeView_Folder", pictures.c_str(), u"jpg", 4, nullptr},
          {u"Pictures", u"C:\\Users", u"jpg", 4, nullptr},
          {u"TreeView_File", u"c:\\users\\bob\\pictures\\", nullptr, 0, u"A.JPG"}},
         {kA, u"C:\\USERS\\BOB\\PICTURES\\B.JPG"}, {}, {}, {}, {kA, kB, kD, kE}},
        {"single links, folders and missing files are not taken", {},
         {pictures + u"\\link.jpg", pictures + u"\\outside", pictures, pictures + u"\\missing.jpg",
          pictures + u"\\*.jpg"},
         {}, {}, {}, {}},
        {"a filter whose folder is a link is not followed",
         {{u"TreeView_Folder", u"C:\\Users\\Bob\\Pictures\\docs-link", nullptr, 4, nullptr}}, {}, {}, {}, {}, {}},
        {"a filter of another kind selects nothing", {{u"Other", pictures.c_str(), nullptr, 2, nullptr}}, {}, {},
         {}, {}, {}},
    };
    // Both lists are sorted before comparing, so only membership counts, not the order
    // MakeFileList produced.
    for (const auto& c : cases) {
        auto got = List(c);
        auto expected = c.expected;
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Show(got), Show(expected)) << c.label;
    }
}

// Shows that MakeFileList reads the disk again on each call, that clearing the file list keeps the
// filters, and that clearing the filters leaves nothing to list.
TEST_F(Selection, ListIsBuiltAfreshAndExclusionListsAreCopies) {
    CPXBackupEngine engine;
    engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\Bob\\Docs"), nullptr, 4, nullptr);
    CPXStringArray folders;
    folders.Add(CPXString(u"C:\\Users\\Bob\\Docs\\temp"));
    engine.SetFoldersExcludedList(folders);
    folders.RemoveAll();  // the engine keeps its own copy
    ASSERT_EQ(engine.MakeFileList(), 0u);
    ASSERT_EQ(engine.GetFileCountForTesting(), 1u);
    EXPECT_EQ(engine.GetFileForTesting(0), kX);

    // The count of 2 is x.doc plus the new y.doc; t.tmp stays out, so the copied exclusion still
    // holds on the rebuild.
    machine_.WriteFile("Users/Bob/Docs/y.doc", "y");
    ASSERT_EQ(engine.MakeFileList(), 0u);
    EXPECT_EQ(engine.GetFileCountForTesting(), 2u);

    // ClearListofFileToBackup empties only the built list; GetNbFilters still reports the one
    // filter until ClearFilters returns 0.
    engine.ClearListofFileToBackup();
    EXPECT_EQ(engine.GetFileCountForTesting(), 0u);
    int count = -1;
    engine.GetNbFilters(count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(engine.ClearFilters(), 0);
    engine.GetNbFilters(count);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(engine.MakeFileList(), 0u);
    EXPECT_EQ(engine.GetFileCountForTesting(), 0u);
}

// Filter indices follow creation order, so index 1 is the TreeView_File filter. A filter created
// with a null extension reads back as an empty string.
TEST_F(Selection, FilterInfosGiveBackTheTextsOfEachFilter) {
    CPXBackupEngine engine;
    engine.CreateFilters(u"Pictures", CPXString(u"C:\\"), u"jpg", 4, nullptr);
    engine.CreateFilters(u"TreeView_File", CPXString(u"C:\\Data\\"), nullptr, 0, u"file.bin");
    CPXString name, path, extension, file;
    ASSERT_EQ(engine.GetFilterInfos(1, name, path, extension, file), 0u);
    EXPECT_EQ(name, u"TreeView_File");
    EXPECT_EQ(path, u"C:\\Data\\");
    EXPECT_EQ(extension, u"");
    EXPECT_EQ(file, u"file.bin");
    ASSERT_EQ(engine.GetFilterInfos(0, name, path, extension, file), 0u);
    EXPECT_EQ(extension, u"jpg");
    // Both an index one past the end and a negative index are refused. Because the index-0 call
    // above came last, the outputs still hold that filter's texts.
    EXPECT_EQ(engine.GetFilterInfos(2, name, path, extension, file), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(engine.GetFilterInfos(-1, name, path, extension, file), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(name, u"Pictures");  // untouched by the refused calls
    EXPECT_EQ(engine.InsertElement(nullptr), FALSE);
    EXPECT_EQ(engine.InsertElement(u""), FALSE);
}

// GetCount reports through the callback only: the test expects exactly one event,
// PXENGINE_EVENT_COUNTS, in the info phase.
TEST_F(Selection, CountReportsFilesAndBytesOfTheSelection) {
    CPXBackupEngine engine;
    halvard::testing::RecordingCallback recorder;
    engine.pCallback = &recorder;
    // An empty path stands for the base path given to the count.
    engine.CreateFilters(u"Extension", CPXString(u""), u"jpg", 4, nullptr);
    PX_ARCHIVE_PROFILE_BACKUP profile;
    EXPECT_EQ(engine.GetCount(CPXString(u"C:\\Users\\Bob"), profile), 0u);
    const auto counts = recorder.Of(PXENGINE_EVENT_COUNTS);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].phase, PXENGINE_PHASE_INFO);
    // The 3 files are a.jpg, b.JPG and Trip\d.jpg. The extension matches regardless of case, and
    // Bobby's e.jpg is outside the base path C:\Users\Bob.
    EXPECT_EQ(counts[0].d1, 3u);
    const std::uint64_t bytes = fs::file_size(machine_.DriveC() / "Users/Bob/Pictures/a.jpg") +
                                fs::file_size(machine_.DriveC() / "Users/Bob/Pictures/b.JPG") +
                                fs::file_size(machine_.DriveC() / "Users/Bob/Pictures/Trip/d.jpg");
    // The byte total is checked against the real sizes on disk, not fixed numbers, since each file
    // holds its own path text.
    EXPECT_EQ(counts[0].q2, bytes);
    EXPECT_EQ(counts[0].q3, 0u);
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(Selection, ListFileIsUtf16WithAByteOrderMarkOnePathALine) {
    // The name is written to disk as UTF-8 bytes; the list must carry it as the UTF-16 character
    // U+00E9.
    machine_.WriteFile("Users/Bob/Docs/r\xc3\xa9sum\xc3\xa9.doc", "r");
    CPXBackupEngine engine;
    engine.CreateFilters(u"Extension", CPXString(u""), u"doc", 4, nullptr);
    PX_ARCHIVE_PROFILE_BACKUP profile;
    profile.strBasePath = u"C:\\Users\\Bob\\Docs";
    ASSERT_EQ(engine.BuildLSTFile(u"C:\\list.lst", profile), 0u);
    const std::string bytes = halvard::testing::FileBytes(machine_.DriveC() / "list.lst");
    ASSERT_GE(bytes.size(), 2u);
    // The file's bytes are read back as UTF-16 code units in host byte order; if the byte count
    // were odd, the last byte would be dropped by the halving.
    std::u16string text(bytes.size() / 2, u'\0');
    memcpy(text.data(), bytes.data(), text.size() * 2);
    // The expected text is a leading U+FEFF, then one path per line, each ending in CR LF, with
    // the non-ASCII name listed first.
    EXPECT_EQ(text, u"\xFEFF" u"C:\\Users\\Bob\\Docs\\r\u00e9sum\u00e9.doc\r\nC:\\Users\\Bob\\Docs\\x.doc\r\n");
    // A list file in a folder that does not exist gives ERROR_PATH_NOT_FOUND, while a null path is
    // refused as ERROR_INVALID_PARAMETER.
    EXPECT_EQ(engine.BuildLSTFile(u"C:\\missing\\list.lst", profile), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(engine.BuildLSTFile(nullptr, profile), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SelectionText, ExtensionsAndEntryNames) {
    // NormalizeExtension drops the "*." and lowers the case, so "*.*" leaves nothing.
    EXPECT_EQ(pxengine::NormalizeExtension(u"*.JPG"), u"jpg");
    EXPECT_EQ(pxengine::NormalizeExtension(u"*.*"), u"");
    // LastExtension looks only at the last path part: the dot in the folder "a.b" is ignored, and
    // a name without a dot gives an empty string.
    EXPECT_EQ(pxengine::LastExtension(u"C:\\a.b\\c.tar.GZ"), u"gz");
    EXPECT_EQ(pxengine::LastExtension(u"C:\\a.b\\noext"), u"");
}

}  // namespace
