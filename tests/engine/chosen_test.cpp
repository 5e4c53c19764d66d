// Nothing chosen is left out without a report: long paths, names that
// differ only in case or are not UTF-8, names Windows cannot hold, empty
// folders, and the storage folder inside the selection. The archives are
// read back by 7z and bsdtar.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "PXBackupEngine.h"
#include "child_process.h"
#include "engine_support.h"
#include "temp_machine.h"
#include "win/text.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class Chosen : public ::testing::Test {
protected:
    Chosen() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    void SetUp() override {
        fs::create_directories(machine_.Folder() / "d/Backups");
        engine_.pCallback = &recorder_;
    }

    // A file below C:\Users\alice, and what the archive should hold of it
    // (under `entry` when its name changes on the way).
    void Source(const std::string& relative, const std::string& content, const std::string& entry = "") {
        machine_.WriteFile("Users/alice/" + relative, content);
        expected_["C/Users/alice/" + (entry.empty() ? relative : entry)] = content;
    }

    void Folder(const char16_t* path, const char16_t* extension = nullptr) {
        engine_.CreateFilters(u"TreeView_Folder", CPXString(path), extension, 4, nullptr);
    }

    PXS_ARCHIVE_INFO Job(const char16_t* storage = u"D:\\Backups") {
        PXS_ARCHIVE_INFO job{};
        job.cbSize = sizeof job;
        job.pszStoragePath = storage;
        job.pszArchiveName = u"Backup";
        job.pszExtension = u"lmx";
        job.dwOption1 = 1;
        job.i64VolumeSize = 1 << 20;
        return job;
    }

    // Builds the list, runs the job and returns its result.
    DWORD Run(const char16_t* storage = u"D:\\Backups") {
        recorder_.events.clear();
        EXPECT_EQ(engine_.MakeFileList(), 0u);
        PXS_ARCHIVE_INFO job = Job(storage);
        return engine_.BackupControl(&job);
    }

    // The one volume of the job in `folder` (a host folder).
    fs::path Archive(const fs::path& folder) const { return folder / "Backup.1.exe"; }

    // Path -> error of every skipped-file event.
    std::map<std::u16string, std::uint64_t> Skipped() const {
        std::map<std::u16string, std::uint64_t> out;
        for (const auto& e : recorder_.Of(PXENGINE_EVENT_SKIPPED)) out[e.text] = e.q2;
        return out;
    }

    std::uint64_t SkippedInEndEvent() const { return recorder_.Of(PXENGINE_EVENT_END).back().q3; }

    // The paths of the passed-over events.
    std::set<std::u16string> PassedOver() const {
        std::set<std::u16string> out;
        for (const auto& e : recorder_.Of(PXENGINE_EVENT_PASSED_OVER)) out.insert(e.text);
        return out;
    }

    // Runs the list and the job as a user who cannot read what root can,
    // and gives back "<result> <files> <skipped in the end event>" and a
    // line "<error> <path>" for each skipped-file event.
    std::string RunAsNobody() {
        fs::permissions(machine_.Folder(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(machine_.Folder() / "d/Backups", fs::perms::all);
        return AsNobody([this] {
            const DWORD result = Run();
            std::string out = std::to_string(result) + " " +
                              std::to_string(engine_.dwNbFilesBackuped) + " " +
                              std::to_string(SkippedInEndEvent()) + "\n";
            for (const auto& [path, error] : Skipped())
                out += std::to_string(error) + " " + win::Utf16ToUtf8(path) + "\n";
            return out;
        });
    }

    TempMachine machine_;
    CPXBackupEngine engine_;
    RecordingCallback recorder_;
    std::map<std::string, std::string> expected_;
};

// A path of `total` characters or so below C:\Users\alice\Deep, made of
// components of 50 characters; host relative path and Windows path.
std::pair<std::string, std::u16string> DeepFolder(char letter, std::size_t total) {
    std::string host = "Deep";
    std::u16string windows = u"C:\\Users\\alice\\Deep";
    while (windows.size() < total) {
        host += "/" + std::string(50, letter);
        windows += u"\\" + std::u16string(50, static_cast<char16_t>(letter));
    }
    return {host, windows};
}

// A folder whose path passes MAX_PATH is walked, and single files and file
// filters of such paths are taken: only the archive's own limit on an entry
// name bounds them. A path no form of Windows takes is reported.
TEST_F(Chosen, PathsOfMaxPathOrMoreAreBackedUp) {
    Source("near.txt", "near");
    const auto [walkedHost, walked] = DeepFolder('w', 258);
    ASSERT_GE(walked.size(), 258u);
    Source(walkedHost + "/inside.txt", "walked deep");
    Source(walkedHost + "/below/further.txt", "deeper still");
    Folder(u"C:\\Users\\alice");

    const auto [singleHost, single] = DeepFolder('s', 300);
    Source(singleHost + "/single.txt", "inserted");
    Source(singleHost + "/filtered.txt", "file filter");
    engine_.InsertElement((single + u"\\single.txt").c_str());
    engine_.CreateFilters(u"TreeView_File", CPXString(single + u"\\"), nullptr, 0, u"filtered.txt");
    const std::u16string beyond = u"C:\\Users\\alice\\" + std::u16string(33000, u'x') + u".txt";
    engine_.InsertElement(beyond.c_str());

    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, expected_.size());
    const auto skipped = Skipped();
    EXPECT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped.count(beyond) ? skipped.at(beyond) : 0u, static_cast<std::uint64_t>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(SkippedInEndEvent(), 1u);
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// Two host files are two entries, whatever their names fold or decode to:
// names equal but for case (files and folders), and names whose stray bytes
// would all read U+FFFD. A file reached twice through case-different
// spellings is still taken once.
TEST_F(Chosen, TwinNamesAreTwoEntries) {
    Source("S/Case.txt", "upper");
    Source("S/case.txt", "lower case");
    Source("S/Docs/a.txt", "Docs");
    Source("S/docs/a.txt", "docs, the other folder");
    // In the archive a stray byte b is the character U+F700 + b.
    Source("S/bad\xff.txt", "ff", "S/bad\xEF\x9F\xBF.txt");
    Source("S/bad\xfe.txt", "fe!", "S/bad\xEF\x9F\xBE.txt");
    Source("S/cut\xe2\x82.txt", "cut short", "S/cut\xEF\x9F\xA2\xEF\x9E\x82.txt");
    Folder(u"C:\\Users\\alice\\S");
    Folder(u"C:\\Users\\alice\\S\\docs");
    Folder(u"C:\\Users\\alice\\S\\Docs");
    engine_.InsertElement(u"C:\\USERS\\alice\\s\\CASE.TXT");

    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, expected_.size());
    EXPECT_TRUE(Skipped().empty());
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// Two names of one file (hard links) equal but for case are two entries,
// in one folder or in two folders equal but for case; the same name met
// again, exactly or through a spelling in another case, is still one.
TEST_F(Chosen, HardLinksEqualButForCaseAreTwoEntries) {
    Source("H/Report.txt", "one file, two names");
    fs::create_hard_link(machine_.DriveC() / "Users/alice/H/Report.txt",
                         machine_.DriveC() / "Users/alice/H/report.txt");
    expected_["C/Users/alice/H/report.txt"] = "one file, two names";
    Source("H/D/x.txt", "two folders");
    fs::create_directories(machine_.DriveC() / "Users/alice/H/d");
    fs::create_hard_link(machine_.DriveC() / "Users/alice/H/D/x.txt",
                         machine_.DriveC() / "Users/alice/H/d/x.txt");
    expected_["C/Users/alice/H/d/x.txt"] = "two folders";
    Folder(u"C:\\Users\\alice\\H");
    engine_.InsertElement(u"C:\\Users\\alice\\H\\report.txt");
    engine_.InsertElement(u"C:\\USERS\\alice\\h\\REPORT.TXT");

    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 4u);
    EXPECT_TRUE(Skipped().empty());
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// A chosen file or folder spelt in another case than its names is taken
// under the names the folders give it: the job reads each file by its exact
// name. Of two files equal but for case, the one spelt exactly is taken.
TEST_F(Chosen, ChosenPathsInAnotherCaseAreTakenUnderTheirNames) {
    Source("K/Walked/w.txt", "under a root spelt otherwise");
    Source("K/Single.txt", "a single file spelt otherwise");
    Source("K/Twin.txt", "upper");
    Source("K/twin.txt", "lower, spelt exactly");
    Folder(u"C:\\users\\ALICE\\k\\walked");
    engine_.InsertElement(u"C:\\USERS\\alice\\K\\single.TXT");
    engine_.InsertElement(u"C:\\Users\\alice\\K\\twin.txt");
    engine_.InsertElement(u"C:\\Users\\alice\\K\\Twin.txt");

    ASSERT_EQ(Run(), 0u);
    EXPECT_TRUE(Skipped().empty());
    EXPECT_EQ(engine_.dwNbFilesBackuped, expected_.size());
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// A chosen path with "." or ".." names the file it leads to: taken once with
// its plain path, never told as an entry that meets another.
TEST_F(Chosen, ChosenPathsWithDotsAreTakenUnderTheirPlainNames) {
    Source("K/x.txt", "one file");
    Source("K/Sub/y.txt", "in a folder");
    machine_.WriteFile("Users/alice/J/z.txt", "not chosen");
    Folder(u"C:\\Users\\alice\\J\\..\\K");
    Folder(u"C:\\Users\\alice\\K\\.\\Sub");
    engine_.InsertElement(u"C:\\Users\\alice\\K\\.\\x.txt");
    engine_.InsertElement(u"C:\\Users\\alice\\K\\Sub\\..\\x.txt");

    ASSERT_EQ(Run(), 0u);
    EXPECT_TRUE(Skipped().empty());
    EXPECT_EQ(engine_.dwNbFilesBackuped, expected_.size());
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// Two items whose entry names meet (a stray byte b is written as the
// character U+F700 + b, which a name may also hold itself) would overwrite
// one another on restore: the one whose name is valid UTF-8, which every
// reader restores as it is, is stored and the one with the stray byte
// reported (error 183), whatever the order of the listing: a file and a
// file, a file and an empty folder.
TEST_F(Chosen, ItemsWhoseEntryNamesMeetAreReportedNotOverwritten) {
    machine_.WriteFile("Users/alice/S/x\x80.txt", "the stray byte");
    machine_.WriteFile("Users/alice/S/x\xEF\x9E\x80.txt", "the character");
    machine_.MakeDir("Users/alice/S/d\x80");
    machine_.WriteFile("Users/alice/S/d\xEF\x9E\x80", "a file named as the folder is written");
    Folder(u"C:\\Users\\alice\\S");

    ASSERT_EQ(Run(), 0u);
    const std::u16string folder = u"C:\\Users\\alice\\S\\";
    const std::map<std::u16string, std::uint64_t> expected = {
        {folder + u"x\xDC80.txt", ERROR_ALREADY_EXISTS},
        {folder + u"d\xDC80", ERROR_ALREADY_EXISTS},
    };
    EXPECT_EQ(Skipped(), expected);
    EXPECT_EQ(SkippedInEndEvent(), 2u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 2u);
    // The valid UTF-8 name of each pair comes back whole.
    const fs::path out = machine_.Folder() / "out";
    const auto seven = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(Archive(machine_.Folder() / "d/Backups")));
    ASSERT_EQ(seven.status, 0) << seven.output;
    const std::map<std::string, std::string> restored = {
        {"C/Users/alice/S/x\xEF\x9E\x80.txt", "the character"},
        {"C/Users/alice/S/d\xEF\x9E\x80", "a file named as the folder is written"},
    };
    EXPECT_EQ(Tree(out), restored);
}

// Names Windows cannot hold never reach the list: each file or folder so
// named that the filters would take is reported as skipped with error 123.
TEST_F(Chosen, NamesWindowsCannotHoldAreReportedAsSkipped) {
    Source("S/ok.txt", "kept");
    for (const char* name : {"S/a:b.txt", "S/q?.txt", "S/back\\slash.txt", "S/dir:x/inner.txt", "P/x?.jpg",
                             "P/x?.txt", "P/fine.jpg"})
        machine_.WriteFile(std::string("Users/alice/") + name, "left out");
    expected_["C/Users/alice/P/fine.jpg"] = "left out";
    Folder(u"C:\\Users\\alice\\S");
    Folder(u"C:\\Users\\alice\\P", u"jpg");

    ASSERT_EQ(Run(), 0u);
    const std::uint64_t invalid = ERROR_INVALID_NAME;
    EXPECT_EQ(Skipped(), (std::map<std::u16string, std::uint64_t>{{u"C:\\Users\\alice\\S\\a:b.txt", invalid},
                                                                   {u"C:\\Users\\alice\\S\\q?.txt", invalid},
                                                                   {u"C:\\Users\\alice\\S\\back\\slash.txt", invalid},
                                                                   {u"C:\\Users\\alice\\S\\dir:x", invalid},
                                                                   {u"C:\\Users\\alice\\P\\x?.jpg", invalid}}));
    EXPECT_EQ(SkippedInEndEvent(), 5u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 2u);
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// Empty folders of a chosen folder are folder entries: both peers restore
// them. A selection of nothing but an empty folder is a backup too. A
// category (extension) filter keeps no folders.
TEST_F(Chosen, EmptyFoldersComeBackOnRestore) {
    Source("E/f.txt", "file");
    machine_.MakeDir("Users/alice/E/empty");
    machine_.MakeDir("Users/alice/E/outer/inner");
    machine_.MakeDir("Users/alice/P/nothing");
    Folder(u"C:\\Users\\alice\\E");
    Folder(u"C:\\Users\\alice\\P", u"jpg");
    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 1u);
    const fs::path work = machine_.Folder() / "first";
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), work, expected_);
    for (const char* peer : {"out-7z", "out-bsdtar"}) {
        SCOPED_TRACE(peer);
        EXPECT_TRUE(fs::is_directory(work / peer / "C/Users/alice/E/empty"));
        EXPECT_TRUE(fs::is_directory(work / peer / "C/Users/alice/E/outer/inner"));
        EXPECT_FALSE(fs::exists(work / peer / "C/Users/alice/P"));
    }
    const auto listing = Shell("7z l -slt " + Quote(Archive(machine_.Folder() / "d/Backups")));
    EXPECT_NE(listing.output.find("Path = C/Users/alice/E/empty\n"), std::string::npos) << listing.output;

    CPXBackupEngine alone;
    alone.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\alice\\E\\empty\\"), nullptr, 4, nullptr);
    ASSERT_EQ(alone.MakeFileList(), 0u);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(alone.BackupControl(&job), 0u);
    EXPECT_EQ(alone.dwNbFilesBackuped, 0u);
    const fs::path out = machine_.Folder() / "alone";
    fs::create_directories(out);
    const auto seven = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(Archive(machine_.Folder() / "d/Backups")));
    ASSERT_EQ(seven.status, 0) << seven.output;
    EXPECT_TRUE(fs::is_directory(out / "C/Users/alice/E/empty"));
}

// The storage folder inside the selection is left out of its own archive:
// the second run holds the chosen files only, not the first run's volume,
// whatever case the storage path is written in. A folder that differs from
// it only in case is another folder and is kept. A drive root as storage
// leaves out only the archive's own volumes there.
TEST_F(Chosen, TheStorageFolderIsLeftOutOfItsOwnArchive) {
    Source("S/a.txt", "alpha");
    Source("S/backups/other.txt", "a folder of its own");
    fs::create_directories(machine_.DriveC() / "Users/alice/S/Backups");
    Folder(u"C:\\Users\\alice\\S");
    const fs::path storage = machine_.DriveC() / "Users/alice/S/Backups";
    for (const char16_t* spelling : {u"C:\\Users\\alice\\S\\Backups", u"c:\\USERS\\alice\\s\\Backups\\"}) {
        SCOPED_TRACE(std::string(spelling, spelling + 2));
        ASSERT_EQ(Run(spelling), 0u);
        EXPECT_EQ(engine_.dwNbFilesBackuped, expected_.size());
        EXPECT_EQ(SkippedInEndEvent(), 0u);
        ExpectPeersExtract(Archive(storage), machine_.Folder() / ("run" + std::to_string(spelling[0])), expected_);
    }

    // D:\ as storage and as selection.
    machine_.MakeDir("../d/Data");
    WriteBytes(machine_.Folder() / "d/keep.txt", "kept");
    WriteBytes(machine_.Folder() / "d/Backup.notes.txt", "not a volume");
    WriteBytes(machine_.Folder() / "d/~Backup.9.0123.old", "a side file of the job's name");
    CPXBackupEngine root;
    root.CreateFilters(u"TreeView_Folder", CPXString(u"D:"), nullptr, 4, nullptr);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(root.MakeFileList(), 0u);
        PXS_ARCHIVE_INFO job = Job(u"D:\\");
        ASSERT_EQ(root.BackupControl(&job), 0u);
    }
    const auto listing = Shell("7z l -slt " + Quote(Archive(machine_.Folder() / "d")));
    std::set<std::string> paths;
    for (std::size_t at = listing.output.find("Path = D/"); at != std::string::npos;
         at = listing.output.find("Path = D/", at + 1))
        paths.insert(listing.output.substr(at + 7, listing.output.find('\n', at) - at - 7));
    EXPECT_EQ(paths, (std::set<std::string>{"D/Backup.notes.txt", "D/Backups", "D/Data", "D/keep.txt"}))
        << listing.output;
}

// A folder that cannot be read, or whose items cannot be looked at (no
// search permission), is never stored as an empty folder: what it held that
// the filters would take is reported with error 5, each item that the
// listing named, or the folder itself when not even its names can be read.
// Run as a user who cannot read them.
TEST_F(Chosen, FoldersThatCannotBeReadAreReportedNotStoredEmpty) {
    Source("U/ok.txt", "kept");
    for (const char* name :
         {"U/closed/c.txt", "U/noexec/a.txt", "U/noexec/b.jpg", "U/noexec/sub/d.txt",
          "P/noexec/x.jpg", "P/noexec/y.txt", "P/noexec/sub/z.jpg"})
        machine_.WriteFile(std::string("Users/alice/") + name, "out of reach");
    const fs::path alice = machine_.DriveC() / "Users/alice";
    fs::permissions(alice / "U/closed", fs::perms::none);
    const fs::perms readOnly =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;  // 444
    for (const char* folder : {"U/noexec", "P/noexec"}) fs::permissions(alice / folder, readOnly);
    Folder(u"C:\\Users\\alice\\U");
    Folder(u"C:\\Users\\alice\\P", u"jpg");

    EXPECT_EQ(RunAsNobody(),
              "0 1 6\n"
              "5 C:\\Users\\alice\\P\\noexec\\sub\n"
              "5 C:\\Users\\alice\\P\\noexec\\x.jpg\n"
              "5 C:\\Users\\alice\\U\\closed\n"
              "5 C:\\Users\\alice\\U\\noexec\\a.txt\n"
              "5 C:\\Users\\alice\\U\\noexec\\b.jpg\n"
              "5 C:\\Users\\alice\\U\\noexec\\sub\n");
    const auto listing = Shell("7z l -slt " + Quote(Archive(machine_.Folder() / "d/Backups")));
    EXPECT_EQ(listing.output.find("noexec"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("closed"), std::string::npos) << listing.output;
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// An item that the selection meets more than once (a folder chosen inside
// another, a root spelt twice, a file chosen inside a walked folder) is
// told once: one skipped-file or passed-over event each, and counted once.
// A link met in a walk and chosen as well is a chosen link: reported.
TEST_F(Chosen, ItemsMetTwiceAreToldOnce) {
    Source("N/ok.txt", "kept");
    for (const char* name : {"N/in/closed/c.txt", "N/in/noexec/a.txt"})
        machine_.WriteFile(std::string("Users/alice/") + name, "out of reach");
    const fs::path alice = machine_.DriveC() / "Users/alice";
    fs::create_symlink("../ok.txt", alice / "N/in/link.txt");
    fs::permissions(alice / "N/in/closed", fs::perms::none);
    fs::permissions(alice / "N/in/noexec",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Folder(u"C:\\Users\\alice\\N");
    Folder(u"C:\\Users\\alice\\N\\in");
    Folder(u"C:\\Users\\alice\\n\\IN");
    engine_.InsertElement(u"C:\\Users\\alice\\N\\in\\noexec\\a.txt");
    engine_.InsertElement(u"C:\\Users\\alice\\N\\in\\link.txt");  // a chosen link is reported

    fs::permissions(machine_.Folder(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(machine_.Folder() / "d/Backups", fs::perms::all);
    EXPECT_EQ(AsNobody([this] {
                  std::string out = std::to_string(Run()) + "\n";
                  for (const auto& e : recorder_.events)
                      if (e.event == PXENGINE_EVENT_SKIPPED || e.event == PXENGINE_EVENT_PASSED_OVER)
                          out += std::to_string(e.event) + " " + win::Utf16ToUtf8(e.text) + "\n";
                  return out + std::to_string(SkippedInEndEvent()) + " skipped\n";
              }),
              "0\n"
              "19 C:\\Users\\alice\\N\\in\\link.txt\n"
              "19 C:\\Users\\alice\\N\\in\\closed\n"
              "19 C:\\Users\\alice\\N\\in\\noexec\\a.txt\n"
              "3 skipped\n");
}

// A chosen item that is itself a symbolic link (a folder filter or a single
// file) is reported, not followed; links inside a walked folder are passed
// over, named by an event of their own, and never skipped files.
TEST_F(Chosen, ChosenLinksAreReportedAndLinksInsideAreNamedNotFollowed) {
    Source("W/real.txt", "the one file");
    machine_.WriteFile("data/docs/a.txt", "behind the links");
    const fs::path alice = machine_.DriveC() / "Users/alice";
    fs::create_symlink(machine_.DriveC() / "data/docs", alice / "Documents");
    fs::create_symlink(machine_.DriveC() / "data/docs/a.txt", alice / "note.txt");
    fs::create_symlink("/etc", alice / "Outside");
    fs::create_symlink(machine_.DriveC() / "data/docs", alice / "W/inner");
    fs::create_symlink("real.txt", alice / "W/again.txt");
    fs::create_symlink("real.txt", alice / "W/again.jpg");
    Folder(u"C:\\Users\\alice\\Documents");
    Folder(u"C:\\Users\\alice\\Outside");
    Folder(u"C:\\Users\\alice\\W", u"txt");
    engine_.InsertElement(u"C:\\Users\\alice\\note.txt");

    ASSERT_EQ(Run(), 0u);
    const std::uint64_t link = ERROR_CANT_ACCESS_FILE;
    EXPECT_EQ(Skipped(),
              (std::map<std::u16string, std::uint64_t>{{u"C:\\Users\\alice\\Documents", link},
                                                       {u"C:\\Users\\alice\\Outside", link},
                                                       {u"C:\\Users\\alice\\note.txt", link}}));
    EXPECT_EQ(PassedOver(), (std::set<std::u16string>{u"C:\\Users\\alice\\W\\again.txt",
                                                      u"C:\\Users\\alice\\W\\inner"}));
    EXPECT_EQ(SkippedInEndEvent(), 3u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 1u);
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);
}

// A chosen file or folder whose host path passes the host's limit (4,096
// bytes) is reported with error 206, as the walk reports what lies past it
// below a chosen folder: never taken for an item that is gone.
TEST_F(Chosen, PathsPastTheHostLimitAreReported) {
    Source("Deep/near.txt", "near");
    // 90 levels of 50 characters below C:\Users\alice\Deep (4,590 bytes),
    // made one level at a time.
    constexpr int kLevels = 90;
    const std::string level(50, 'd');
    int fd = ::open((machine_.DriveC() / "Users/alice/Deep").c_str(), O_PATH | O_DIRECTORY);
    std::u16string deep = u"C:\\Users\\alice\\Deep";
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_PATH | O_DIRECTORY);
        ::close(fd);
        fd = next;
        deep += u"\\" + win::Utf8ToUtf16(level);
    }
    ASSERT_GE(fd, 0);
    const int file = ::openat(fd, "far.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    Folder(u"C:\\Users\\alice\\Deep");
    Folder(deep.c_str());
    engine_.InsertElement((deep + u"\\far.txt").c_str());

    ASSERT_EQ(Run(), 0u);
    EXPECT_EQ(engine_.dwNbFilesBackuped, 1u);
    const auto skipped = Skipped();
    for (const auto& [path, error] : skipped)
        EXPECT_EQ(error, static_cast<std::uint64_t>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(skipped.size(),
              3u);  // the walk's first folder past the limit, the folder and the file chosen
    EXPECT_TRUE(skipped.count(deep));
    EXPECT_TRUE(skipped.count(deep + u"\\far.txt"));
    Shell("rm -rf " + Quote(machine_.DriveC() / "Users/alice/Deep" / level));
}

}  // namespace

// A chosen folder or file that is not there (a typo, a folder removed, a
// drive unplugged) is reported as skipped with the error of its lookup,
// even when nothing else was chosen; what the exclusions leave out anyway
// is not. What is there is backed up as before.
TEST_F(Chosen, ChosenItemsThatAreNotThereAreReported) {
    Source("K/kept.txt", "kept");
    machine_.MakeDir("Users/alice/Temp");
    Folder(u"C:\\Users\\alice\\K");
    Folder(u"C:\\Users\\alice\\Gone");                  // a folder that is not there
    Folder(u"C:\\Users\\alice\\Gone\\Deeper", u"jpg");  // below one that is not there
    Folder(u"C:\\Users\\alice\\Temp\\Gone");            // excluded: not told
    engine_.CreateFilters(u"TreeView_File", CPXString(u"C:\\Users\\alice\\K\\"), nullptr, 0,
                          u"typo.txt");
    engine_.InsertElement(u"C:\\Users\\alice\\Nowhere\\a.txt");  // its folder is not there
    engine_.InsertElement(u"C:\\Users\\alice\\K\\.\\lost.txt");  // told by its plain path
    engine_.InsertElement(u"C:\\Users\\alice\\Temp\\x.txt");     // excluded: not told
    CPXStringArray excluded;
    excluded.Add(CPXString(u"C:\\Users\\alice\\Temp"));
    engine_.SetFoldersExcludedList(excluded);

    ASSERT_EQ(Run(), 0u);
    const std::map<std::u16string, std::uint64_t> expected = {
        {u"C:\\Users\\alice\\Gone", ERROR_FILE_NOT_FOUND},
        {u"C:\\Users\\alice\\Gone\\Deeper", ERROR_PATH_NOT_FOUND},
        {u"C:\\Users\\alice\\K\\typo.txt", ERROR_FILE_NOT_FOUND},
        {u"C:\\Users\\alice\\Nowhere\\a.txt", ERROR_PATH_NOT_FOUND},
        {u"C:\\Users\\alice\\K\\lost.txt", ERROR_FILE_NOT_FOUND},
    };
    EXPECT_EQ(Skipped(), expected);
    EXPECT_EQ(SkippedInEndEvent(), expected.size());
    EXPECT_EQ(engine_.dwNbFilesBackuped, 1u);
    ExpectPeersExtract(Archive(machine_.Folder() / "d/Backups"), machine_.Folder(), expected_);

    // With nothing else chosen, the list is empty and says why.
    engine_.DeleteFilters();
    engine_.InsertElement(u"E:\\unplugged.txt");  // a drive the machine does not have
    Folder(u"C:\\Users\\alice\\Gone");
    recorder_.events.clear();
    ASSERT_EQ(engine_.MakeFileList(), 0u);
    EXPECT_EQ(engine_.GetNbFilesToBackup(), 0u);
    EXPECT_EQ(engine_.ReportUnlisted(), 2u);
    const auto told = Skipped();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.at(u"C:\\Users\\alice\\Gone"), static_cast<std::uint64_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(told.at(u"E:\\unplugged.txt"), 0u);
}
