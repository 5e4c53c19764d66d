// Archive jobs checked with real peers: the volumes joined and extracted by
// 7z and bsdtar, passwords, the self-extractor, cancel and failure keeping
// an earlier archive, refused jobs, unreadable files, ZIP64.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "PXBackupEngine.h"
#include "engine_support.h"
#include "job.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 64 * 1024;

class Archive : public ::testing::Test {
protected:
    Archive() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    void SetUp() override {
        fs::create_directories(machine_.Folder() / "d/Backups");
        fs::create_directories(machine_.DriveC() / "Stub");
        fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
    }

    // Source files below C:\Users\alice: entry name -> content.
    void AddSource(const std::string& relative, const std::string& content) {
        machine_.WriteFile("Users/alice/" + relative, content);
        sources_["C/Users/alice/" + relative] = content;
    }

    void AddStandardSources() {
        for (int i = 0; i < 5; ++i) AddSource("Pictures/photo" + std::to_string(i) + ".jpg", Noise(90000 + i * 7, i));
        AddSource("Documents/letter.txt", std::string(20000, 'a'));
        AddSource("Documents/empty.txt", "");
        AddSource("Documents/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "unicode name");
        AddSource("Music/deep/er/song.mp3", Noise(30000, 99));
    }

    void Select(CPXBackupEngine& engine) {
        engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\Users\\alice"), nullptr, 4, nullptr);
        ASSERT_EQ(engine.MakeFileList(), 0u);
    }

    PXS_ARCHIVE_INFO Job(std::uint64_t volumeSize = kVolume, const char16_t* password = nullptr) {
        return BackupJob(volumeSize, password);
    }

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }

    // The volumes of "Backup" in order, up to the first number missing.
    std::vector<fs::path> Volumes() const {
        return ArchiveVolumes(Storage());
    }

    fs::path Join() const {
        const fs::path joined = machine_.Folder() / "joined.zip";
        JoinFiles(Volumes(), joined);
        return joined;
    }

    void ExpectPeersExtract(const std::map<std::string, std::string>& expected, const std::string& password = "") {
        halvard::testing::ExpectPeersExtract(Join(), machine_.Folder(), expected, password);
    }

    TempMachine machine_;
    std::map<std::string, std::string> sources_;
};

TEST_F(Archive, VolumesJoinIntoOneZipThatBothPeersExtractByteForByte) {
    AddStandardSources();
    // Modification times are kept.
    const fs::path dated = machine_.DriveC() / "Users/alice/Documents/letter.txt";
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(dated, when);

    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());

    const auto volumes = Volumes();
    ASSERT_GE(volumes.size(), 5u);
    const std::string stub = FileBytes(HALVARD_STUB_SOURCE);
    EXPECT_EQ(FileBytes(volumes[0]).substr(0, stub.size()), stub);
    for (std::size_t i = 0; i + 1 < volumes.size(); ++i) EXPECT_EQ(fs::file_size(volumes[i]), kVolume) << i;
    EXPECT_LE(fs::file_size(volumes.back()), kVolume);
    EXPECT_EQ(Names(Storage()).size(), volumes.size());  // no temporary file left

    ExpectPeersExtract(sources_);
    const fs::path restored = machine_.Folder() / "out-7z/C/Users/alice/Documents/letter.txt";
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(restored) - when).count(), 0);

    // The self-extractor, run from the volumes' folder, restores the same files.
    const fs::path out = machine_.Folder() / "out-stub";
    fs::create_directories(out);
    const auto run = Shell("cd " + Quote(Storage()) + " && sh ./Backup.1.exe " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Tree(out), sources_);
}

TEST_F(Archive, WithoutAStubTheFirstVolumeIsThePlainZip) {
    AddSource("a.txt", "alpha");
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    job.pszSelfExtractorPath = u"C:\\Stub\\missing.exe";
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    ASSERT_EQ(Volumes().size(), 1u);
    EXPECT_EQ(FileBytes(Volumes()[0]).substr(0, 4), std::string("PK\x03\x04", 4));
    ExpectPeersExtract(sources_);
}

TEST_F(Archive, PasswordArchiveIsAes128AndNeedsThePassword) {
    AddStandardSources();
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job(kVolume, u"S\u00e9cret 1");
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    ExpectPeersExtract(sources_, "S\xc3\xa9" "cret 1");

    const fs::path joined = Join();
    const auto listing = Shell("7z l -slt -tzip -px " + Quote(joined));
    EXPECT_NE(listing.output.find("Encrypted = +"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("AES-128"), std::string::npos) << listing.output;
    // Every entry with data is encrypted (an empty one has nothing to hide but its name).
    std::size_t at = 0;
    while ((at = listing.output.find("Encrypted = -", at)) != std::string::npos) {
        const std::size_t path = listing.output.rfind("Path = ", at);
        EXPECT_NE(listing.output.find("Size = 0\n", path), std::string::npos);
        EXPECT_LT(listing.output.find("Size = 0\n", path), at) << listing.output.substr(path, at - path);
        ++at;
    }
    const fs::path wrong = machine_.Folder() / "out-wrong";
    const auto refused = Shell("7z x -tzip -y -pwrong -o" + Quote(wrong) + " " + Quote(joined) + " </dev/null");
    EXPECT_NE(refused.status, 0) << refused.output;
    const auto none = Shell("7z x -tzip -y -o" + Quote(wrong) + " " + Quote(joined) + " </dev/null");
    EXPECT_NE(none.status, 0) << none.output;
    // Nothing that 7z may have left behind holds the clear data.
    if (fs::exists(wrong)) {
        for (const auto& [name, content] : Tree(wrong)) {
            if (!content.empty()) {
                EXPECT_NE(content, sources_[name]) << name;
            }
        }
    }
}

// Lines of text with numbers: deflate shrinks them to about a third.
// A sparse file of `size` bytes: "head", zeros, "tail".
void MakeSparse(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // holes read as zeros
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
    ::close(fd);
}

std::string Prose(std::size_t size) {
    std::string out;
    for (std::uint32_t line = 0; out.size() < size; ++line)
        out += "line " + std::to_string(line * 7919 % 10007) + ": the backup keeps every file it can read\n";
    out.resize(size);
    return out;
}

// "Path -> Method" of every entry, as 7z lists them.
std::map<std::string, std::string> Methods(const fs::path& zip, const std::string& password) {
    const auto listing = Shell("7z l -slt -tzip -p" + Quote(password) + " " + Quote(zip));
    std::map<std::string, std::string> out;
    std::istringstream lines(listing.output);
    std::string path;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
        else if (line.rfind("Method = ", 0) == 0) out[path] = line.substr(9);
    }
    return out;
}

TEST_F(Archive, EntriesDeflateCannotShrinkAreStoredAndTheRestDeflated) {
    // Files larger than the engine's first chunk (1 MiB) are judged by
    // samples read beyond it too; a file compressible in one part only is
    // deflated whole, whichever part comes first.
    const std::map<std::string, const char*> method = {
        {"Pictures/photo.jpg", "Store"},
        {"Videos/clip.mp4", "Store"},
        {"Documents/notes.txt", "Deflate"},
        {"Documents/empty.txt", "Store"},
        {"Documents/tiny.txt", "Store"},
        {"Images/random-head.img", "Deflate"},
        {"Images/random-tail.img", "Deflate"},
    };
    AddSource("Pictures/photo.jpg", Noise(300000, 1));
    AddSource("Videos/clip.mp4", Noise(2500000, 2));
    AddSource("Documents/notes.txt", Prose(200000));
    AddSource("Documents/empty.txt", "");
    AddSource("Documents/tiny.txt", "hello");
    AddSource("Images/random-head.img", Noise(1 << 20, 3) + Prose(1500000));
    AddSource("Images/random-tail.img", Prose(1 << 20) + Noise(1500000, 4));

    for (const std::string password : {"", "S\xc3\xa9" "cret 2"}) {
        SCOPED_TRACE(password.empty() ? "without a password" : "with a password");
        const std::u16string wide = password.empty() ? u"" : u"S\u00e9cret 2";
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job(4 * kVolume, password.empty() ? nullptr : wide.c_str());
        ASSERT_EQ(engine.BackupControl(&job), 0u);
        EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());
        ASSERT_GT(Volumes().size(), 15u);  // entries of both kinds cross volume boundaries

        const auto methods = Methods(Join(), password);
        for (const auto& [name, expected] : method) {
            const auto found = methods.find("C/Users/alice/" + name);
            ASSERT_NE(found, methods.end()) << name;
            const bool encrypted = !password.empty() && !sources_["C/Users/alice/" + name].empty();
            EXPECT_EQ(found->second, (encrypted ? "AES-128 " : "") + std::string(expected)) << name;
        }

        fs::remove_all(machine_.Folder() / "out-7z");
        fs::remove_all(machine_.Folder() / "out-bsdtar");
        ExpectPeersExtract(sources_, password);
        // The self-extractor too; without a terminal, it reads the password from a pipe.
        const fs::path out = machine_.Folder() / "out-stub";
        fs::remove_all(out);
        fs::create_directories(out);
        const std::string from = password.empty() ? "" : "--password-file /dev/stdin ";
        const auto run = Shell("cd " + Quote(Storage()) + " && printf '%s\\n' " + Quote(password) +
                               " | setsid -w sh ./Backup.1.exe " + from + Quote(out));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Tree(out), sources_);
    }
}

TEST_F(Archive, EventsReportStartProgressCountsAndEnd) {
    AddStandardSources();
    CPXBackupEngine engine;
    RecordingCallback recorder;
    engine.pCallback = &recorder;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);

    const auto& events = recorder.events;
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().event, PXENGINE_EVENT_START);
    EXPECT_EQ(events.front().phase, PXENGINE_PHASE_INFO);
    EXPECT_EQ(events.back().event, PXENGINE_EVENT_END);
    EXPECT_EQ(events.back().d1, 0u);
    EXPECT_EQ(events.back().q2, sources_.size());
    EXPECT_EQ(events.back().q3, 0u);

    std::uint64_t total = 0;
    for (const auto& [name, content] : sources_) total += content.size();
    const auto progress = recorder.Of(PXENGINE_EVENT_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().d1, 0u);
    EXPECT_EQ(progress.back().d1, 100u);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GT(progress[i].d1, progress[i - 1].d1);  // rising, never repeated
        EXPECT_EQ(progress[i].phase, PXENGINE_PHASE_RUNNING);
    }
    EXPECT_GT(progress.size(), 5u);  // large files move it between chunks too

    const auto counts = recorder.Of(PXENGINE_EVENT_COUNTS);
    ASSERT_EQ(counts.size(), sources_.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].d1, i + 1);
        EXPECT_EQ(counts[i].q3, total);
        EXPECT_EQ(counts[i].phase, PXENGINE_PHASE_RUNNING);
    }
    EXPECT_EQ(counts.back().q2, total);
    EXPECT_TRUE(recorder.Of(PXENGINE_EVENT_SKIPPED).empty());
}

TEST_F(Archive, CancelPartWayLeavesTheEarlierArchiveWhole) {
    AddStandardSources();
    {
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job();
        ASSERT_EQ(engine.BackupControl(&job), 0u);
    }
    std::map<std::string, std::string> before;
    for (const auto& name : Names(Storage())) before[name] = FileBytes(Storage() / name);

    AddSource("Pictures/new.jpg", Noise(200000, 7));
    CPXBackupEngine engine;
    RecordingCallback recorder(&engine, 40);
    engine.pCallback = &recorder;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    EXPECT_EQ(engine.BackupControl(&job), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(engine.dwNbFilesBackuped, 0u);
    EXPECT_LT(recorder.Of(PXENGINE_EVENT_PROGRESS).back().d1, 100u);
    EXPECT_EQ(recorder.events.back().event, PXENGINE_EVENT_END);
    EXPECT_EQ(recorder.events.back().d1, static_cast<DWORD>(ERROR_CANCELLED));

    std::map<std::string, std::string> after;
    for (const auto& name : Names(Storage())) after[name] = FileBytes(Storage() / name);
    EXPECT_EQ(after, before);
}

TEST_F(Archive, ANewArchiveReplacesAnEarlierLongerOneExactly) {
    AddStandardSources();
    {
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job();
        ASSERT_EQ(engine.BackupControl(&job), 0u);
    }
    const std::size_t earlier = Volumes().size();
    // Files of other archives and other names stay.
    WriteBytes(Storage() / "Other.1.exe", "other");
    WriteBytes(Storage() / "Backup.txt", "notes");
    chmod((Storage() / "Backup.2.lmx").c_str(), 0444);  // read-only volumes are replaced too

    fs::remove_all(machine_.DriveC() / "Users/alice");
    sources_.clear();
    AddSource("only.txt", "a much shorter archive");
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    ASSERT_LT(Volumes().size(), earlier);
    std::vector<std::string> expected = {"Backup.1.exe", "Backup.txt", "Other.1.exe"};
    EXPECT_EQ(Names(Storage()), expected);
    ExpectPeersExtract(sources_);
}

TEST_F(Archive, AVolumeThatCannotBePutInPlaceKeepsTheEarlierArchive) {
    AddSource("a.txt", "earlier");
    {
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job();
        ASSERT_EQ(engine.BackupControl(&job), 0u);
    }
    const std::string earlier = FileBytes(Storage() / "Backup.1.exe");
    fs::create_directory(Storage() / "Backup.3.lmx");  // blocks the third volume

    AddStandardSources();
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    EXPECT_NE(engine.BackupControl(&job), 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, 0u);
    EXPECT_EQ(FileBytes(Storage() / "Backup.1.exe"), earlier);
    std::vector<std::string> expected = {"Backup.1.exe", "Backup.3.lmx"};
    EXPECT_EQ(Names(Storage()), expected);
}

TEST_F(Archive, UnsafeOrBrokenJobsAreRefusedAndWriteNothing) {
    AddSource("a.txt", "alpha");
    struct Case {
        const char* label;
        void (*change)(PXS_ARCHIVE_INFO&);
        DWORD result;
    };
    const std::vector<Case> cases = {
        {"size 179", [](PXS_ARCHIVE_INFO& j) { j.cbSize = 179; }, ERROR_INVALID_PARAMETER},
        {"no storage folder", [](PXS_ARCHIVE_INFO& j) { j.pszStoragePath = nullptr; }, ERROR_INVALID_PARAMETER},
        {"empty storage folder", [](PXS_ARCHIVE_INFO& j) { j.pszStoragePath = u""; }, ERROR_INVALID_PARAMETER},
        {"missing storage folder", [](PXS_ARCHIVE_INFO& j) { j.pszStoragePath = u"D:\\Nowhere"; },
         ERROR_PATH_NOT_FOUND},
        {"storage folder is a file", [](PXS_ARCHIVE_INFO& j) { j.pszStoragePath = u"C:\\Users\\alice\\a.txt"; },
         ERROR_PATH_NOT_FOUND},
        {"no name", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = nullptr; }, ERROR_INVALID_PARAMETER},
        {"empty name", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = u""; }, ERROR_INVALID_PARAMETER},
        {"name with backslash", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = u"..\\x"; }, ERROR_INVALID_PARAMETER},
        {"name with slash", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = u"a/b"; }, ERROR_INVALID_PARAMETER},
        {"name with colon", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = u"C:x"; }, ERROR_INVALID_PARAMETER},
        {"name with dot dot", [](PXS_ARCHIVE_INFO& j) { j.pszArchiveName = u"a..b"; }, ERROR_INVALID_PARAMETER},
        {"empty extension", [](PXS_ARCHIVE_INFO& j) { j.pszExtension = u""; }, ERROR_INVALID_PARAMETER},
        {"extension with slash", [](PXS_ARCHIVE_INFO& j) { j.pszExtension = u"x/y"; }, ERROR_INVALID_PARAMETER},
        {"volume below 64 KiB", [](PXS_ARCHIVE_INFO& j) { j.i64VolumeSize = 65535; }, ERROR_INVALID_PARAMETER},
        {"password without its key size", [](PXS_ARCHIVE_INFO& j) { j.pszPassword = u"pw"; j.dwKeySize = 0; },
         ERROR_INVALID_PARAMETER},
        // 50 characters, 100 bytes in UTF-8: one byte more than 7-Zip takes.
        {"password past 99 bytes of UTF-8",
         [](PXS_ARCHIVE_INFO& j) {
             static const std::u16string password(50, u'\u00E9');
             j.pszPassword = password.c_str();
             j.dwKeySize = 128;
         },
         ERROR_INVALID_PARAMETER},
        // bsdtar reads a password only up to the end of a line.
        {"password holding a carriage return",
         [](PXS_ARCHIVE_INFO& j) {
             j.pszPassword = u"ab\rcd";
             j.dwKeySize = 128;
         },
         ERROR_INVALID_PARAMETER},
        {"password holding a line feed",
         [](PXS_ARCHIVE_INFO& j) {
             j.pszPassword = u"ab\ncd";
             j.dwKeySize = 128;
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        CPXBackupEngine engine;
        RecordingCallback recorder;
        engine.pCallback = &recorder;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job();
        c.change(job);
        EXPECT_EQ(engine.BackupControl(&job), c.result) << c.label;
        EXPECT_TRUE(Names(Storage()).empty()) << c.label;
        EXPECT_EQ(engine.dwNbFilesBackuped, 0u) << c.label;
        ASSERT_EQ(recorder.events.size(), 2u) << c.label;
        EXPECT_EQ(recorder.events[1].event, PXENGINE_EVENT_END) << c.label;
        EXPECT_EQ(recorder.events[1].d1, c.result) << c.label;
    }
    CPXBackupEngine engine;
    EXPECT_EQ(engine.BackupControl(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Archive, FilesThatCannotBeReadAreSkippedAndReported) {
    AddStandardSources();
    AddSource("Documents/gone.txt", "vanishes before the job");
    AddSource("Documents/denied.txt", "becomes a link out of the drive");
    CPXBackupEngine engine;
    RecordingCallback recorder;
    engine.pCallback = &recorder;
    Select(engine);
    const fs::path documents = machine_.DriveC() / "Users/alice/Documents";
    fs::remove(documents / "gone.txt");
    fs::remove(documents / "denied.txt");
    fs::create_symlink("/etc/hostname", documents / "denied.txt");
    sources_.erase("C/Users/alice/Documents/gone.txt");
    sources_.erase("C/Users/alice/Documents/denied.txt");

    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());
    const auto skipped = recorder.Of(PXENGINE_EVENT_SKIPPED);
    ASSERT_EQ(skipped.size(), 2u);
    std::map<std::u16string, std::uint64_t> reasons;
    for (const auto& e : skipped) reasons[e.text] = e.q2;
    EXPECT_EQ(reasons[u"C:\\Users\\alice\\Documents\\gone.txt"], static_cast<std::uint64_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(reasons[u"C:\\Users\\alice\\Documents\\denied.txt"], static_cast<std::uint64_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(recorder.Of(PXENGINE_EVENT_PROGRESS).back().d1, 100u);
    EXPECT_EQ(recorder.events.back().q3, 2u);  // the end event counts them
    ExpectPeersExtract(sources_);
}

// A file is read as the one that was listed: by its exact name, through no
// link, of the listed kind. What is put in its place since is reported,
// never stored under the listed name: a link to a secret elsewhere on the
// drive, a name that now only differs in case from another file's, a folder
// on the way swapped for a link, a folder or a pipe in place of the file
// (never waited on); and an empty
// folder swapped for a link is no folder entry. A file renamed over the
// listed one is the user's save of it, and is stored.
TEST_F(Archive, AFileThatIsNotTheOneListedIsReportedNeverStored) {
    AddSource("Documents/keep.txt", "kept");
    AddSource("Documents/CS.TXT", "upper case, another file");
    for (const char* name : {"Documents/swap.txt", "Documents/cs.txt", "Documents/replaced.txt",
                             "Documents/nowdir.txt", "Documents/nowpipe.txt", "Dir/inside.txt"})
        machine_.WriteFile(std::string("Users/alice/") + name, "listed");
    machine_.WriteFile("other/secret.txt", "secret");
    machine_.WriteFile("other/Dir/inside.txt", "another folder's");
    machine_.MakeDir("Users/alice/Empty");
    CPXBackupEngine engine;
    RecordingCallback recorder;
    engine.pCallback = &recorder;
    Select(engine);
    const fs::path alice = machine_.DriveC() / "Users/alice";
    fs::remove(alice / "Documents/swap.txt");
    fs::create_symlink(machine_.DriveC() / "other/secret.txt", alice / "Documents/swap.txt");
    fs::remove(alice / "Documents/cs.txt");
    WriteBytes(alice / "Documents/new.tmp", "saved over the listed file");
    fs::rename(alice / "Documents/new.tmp", alice / "Documents/replaced.txt");
    sources_["C/Users/alice/Documents/replaced.txt"] = "saved over the listed file";
    fs::remove(alice / "Documents/nowdir.txt");
    fs::create_directory(alice / "Documents/nowdir.txt");
    fs::remove(alice / "Documents/nowpipe.txt");
    ASSERT_EQ(::mkfifo((alice / "Documents/nowpipe.txt").c_str(), 0666), 0);
    fs::rename(alice / "Dir", machine_.DriveC() / "moved");
    fs::create_symlink(machine_.DriveC() / "other/Dir", alice / "Dir");
    fs::remove(alice / "Empty");
    fs::create_symlink(machine_.DriveC() / "other", alice / "Empty");

    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    EXPECT_EQ(recorder.SkippedReasons(),
              (std::map<std::u16string, std::uint64_t>{
                  {u"C:\\Users\\alice\\Dir\\inside.txt", ERROR_ACCESS_DENIED},
                  {u"C:\\Users\\alice\\Documents\\cs.txt", ERROR_FILE_NOT_FOUND},
                  {u"C:\\Users\\alice\\Documents\\nowdir.txt", ERROR_ACCESS_DENIED},
                  {u"C:\\Users\\alice\\Documents\\nowpipe.txt", ERROR_ACCESS_DENIED},
                  {u"C:\\Users\\alice\\Documents\\swap.txt", ERROR_ACCESS_DENIED},
                  {u"C:\\Users\\alice\\Empty", ERROR_ACCESS_DENIED}}));
    EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());
    ExpectPeersExtract(sources_);
}

// What a test does to a file while the job reads it: Windows path -> what
// to do after chunk `chunk` was read, and how many times it was called.
std::map<std::u16string, std::function<void(unsigned chunk)>> whileRead;
void ChangeWhileRead(const char16_t* path, unsigned chunk) {
    const auto it = whileRead.find(path);
    if (it != whileRead.end()) it->second(chunk);
}

// Sets the last-write time of `path` to a time of its own, so that a
// change shows even within one tick of the host's clock.
void Touch(const fs::path& path, int seconds) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A file whose size or last-write time after its read differs from when it
// was opened is never stored as a mix of versions: it is read again (twice
// at most) and stored when a read finds it unchanged, else reported with
// error 32 and left out. A file of one chunk (1 MiB) or less is read again
// before its entry is begun; a larger one is taken back out of the archive
// (its bytes and its directory record) and read into a new entry.
TEST_F(Archive, AFileThatChangesWhileReadIsReadAgainOrReported) {
    const fs::path docs = machine_.DriveC() / "Users/alice/Documents";
    AddSource("Documents/still.bin", std::string(5 << 19, 's'));
    machine_.WriteFile("Users/alice/Documents/once.txt", "first version");
    machine_.WriteFile("Users/alice/Documents/always.txt", "changes at each read");
    machine_.WriteFile("Users/alice/Documents/rewritten.bin", Noise(3 << 20, 1));
    const std::string shrunk = Noise(3 << 20, 3);
    machine_.WriteFile("Users/alice/Documents/shrunk.bin", shrunk);
    machine_.WriteFile("Users/alice/Documents/grown.bin", Noise(5 << 19, 4));
    AddSource("Documents/zz.txt", "after them all");
    sources_["C/Users/alice/Documents/once.txt"] = "second version, read again";
    const std::string rewritten = Noise(3 << 20, 2);
    sources_["C/Users/alice/Documents/rewritten.bin"] = rewritten;
    sources_["C/Users/alice/Documents/shrunk.bin"] = shrunk.substr(0, 3 << 19);
    int onceCalls = 0;
    int alwaysCalls = 0;
    int rewrites = 0;
    int shrinks = 0;
    int grownReads = 0;
    whileRead[u"C:\\Users\\alice\\Documents\\once.txt"] = [&](unsigned) {
        if (onceCalls++ == 0) WriteBytes(docs / "once.txt", "second version, read again");
    };
    whileRead[u"C:\\Users\\alice\\Documents\\always.txt"] = [&](unsigned) {
        WriteBytes(docs / "always.txt", "changes at each read" + std::string(++alwaysCalls, '!'));
    };
    whileRead[u"C:\\Users\\alice\\Documents\\rewritten.bin"] = [&](unsigned chunk) {
        if (chunk != 1 || rewrites++) return;
        WriteBytes(docs / "rewritten.bin", rewritten);  // in place, the same size
        Touch(docs / "rewritten.bin", 1);
    };
    whileRead[u"C:\\Users\\alice\\Documents\\shrunk.bin"] = [&](unsigned chunk) {
        if (chunk == 0 && shrinks++ == 0) fs::resize_file(docs / "shrunk.bin", 3 << 19);
    };
    whileRead[u"C:\\Users\\alice\\Documents\\grown.bin"] = [&](unsigned chunk) {
        if (chunk != 1) return;
        ++grownReads;
        std::ofstream(docs / "grown.bin", std::ios::binary | std::ios::app) << Noise(100000, 5);
    };
    pxengine::SetReadHookForTesting(ChangeWhileRead);
    CPXBackupEngine engine;
    RecordingCallback recorder;
    engine.pCallback = &recorder;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job(2 << 20);  // smaller than the files, which do not compress: cuts reach back across volumes
    const DWORD result = engine.BackupControl(&job);
    pxengine::SetReadHookForTesting(nullptr);
    whileRead.clear();
    EXPECT_EQ(onceCalls, 2);    // read again once
    EXPECT_EQ(alwaysCalls, 3);  // read again twice, then reported
    EXPECT_EQ(rewrites, 2);
    EXPECT_EQ(shrinks, 2);
    EXPECT_EQ(grownReads, 3);

    ASSERT_EQ(result, 0u);
    EXPECT_EQ(recorder.SkippedReasons(),
              (std::map<std::u16string, std::uint64_t>{
                  {u"C:\\Users\\alice\\Documents\\always.txt", ERROR_SHARING_VIOLATION},
                  {u"C:\\Users\\alice\\Documents\\grown.bin", ERROR_SHARING_VIOLATION}}));
    EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());
    // Each file comes back as one version it had, the one that changed at
    // each read not at all; 7z, which also scans the local headers, finds
    // no trace of what was taken back.
    ExpectPeersExtract(sources_);
    const auto test = Shell("7z t -tzip " + Quote(Join()));
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_EQ(test.output.find("Warning"), std::string::npos) << test.output;
}

// With a password each entry is encrypted on its own: one taken back
// leaves the others whole. This one compresses to a few KiB, so its bytes
// are still in libarchive's buffer when it is taken back, and are cut from
// what the archive's close hands over.
TEST_F(Archive, AnEncryptedFileThatChangesWhileReadIsTakenBackWhole) {
    const fs::path docs = machine_.DriveC() / "Users/alice/Documents";
    AddSource("Documents/before.txt", "before");
    machine_.WriteFile("Users/alice/Documents/grown.bin", std::string(3 << 20, 'p'));
    AddSource("Documents/zz.txt", "after");
    whileRead[u"C:\\Users\\alice\\Documents\\grown.bin"] = [&](unsigned chunk) {
        if (chunk == 1) std::ofstream(docs / "grown.bin", std::ios::binary | std::ios::app) << "more";
    };
    pxengine::SetReadHookForTesting(ChangeWhileRead);
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job(2 << 20, u"Secret 1");
    const DWORD result = engine.BackupControl(&job);
    pxengine::SetReadHookForTesting(nullptr);
    whileRead.clear();
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, sources_.size());
    ExpectPeersExtract(sources_, "Secret 1");
    const auto test = Shell("7z t -tzip " + Quote("-pSecret 1") + " " + Quote(Join()));
    EXPECT_EQ(test.status, 0) << test.output;
}

TEST_F(Archive, NothingToWriteKeepsTheEarlierArchive) {
    AddSource("a.txt", "alpha");
    {
        CPXBackupEngine engine;
        Select(engine);
        PXS_ARCHIVE_INFO job = Job();
        ASSERT_EQ(engine.BackupControl(&job), 0u);
    }
    const std::string earlier = FileBytes(Storage() / "Backup.1.exe");
    CPXBackupEngine engine;  // no filter: an empty list
    ASSERT_EQ(engine.MakeFileList(), 0u);
    PXS_ARCHIVE_INFO job = Job();
    EXPECT_EQ(engine.BackupControl(&job), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(FileBytes(Storage() / "Backup.1.exe"), earlier);
    EXPECT_EQ(Names(Storage()).size(), 1u);
}

// Last-write times outside what 32-bit seconds and DOS dates hold (before
// 1970, after 2038) come back whole with 7z, from the NTFS time field; a
// file and a folder of each.
TEST_F(Archive, TimesBefore1970AndAfter2038ComeBackWith7z) {
    struct Case {
        const char* name;
        std::int64_t seconds;  // since 1970, UTC
        long nanoseconds;
    };
    const Case cases[] = {
        {"Old/1960.txt", -302174704, 500000000},  // 1960-06-04 14:34:56.5
        {"Old/1960", -302174704, 0},
        {"New/2446.txt", 15026259723, 250000000},  // 2446-03-01 01:02:03.25 (ext4 holds up to 2446-05-10)
        {"New/2446", 15026259723, 0},
        {"Now/2024.txt", 1718000000, 0},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        if (name.find('.') != std::string::npos) AddSource(name, name);
        else fs::create_directories(machine_.DriveC() / "Users/alice" / name);
    }
    // Folders last: writing their files changes them.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const fs::path path = machine_.DriveC() / "Users/alice" / c.name;
            if (fs::is_directory(path) != (pass == 1)) continue;
            const struct timespec times[2] = {{c.seconds, c.nanoseconds}, {c.seconds, c.nanoseconds}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << c.name;
        }
    }
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);

    const fs::path out = machine_.Folder() / "out-7z";
    const auto seven = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(Join()));
    ASSERT_EQ(seven.status, 0) << seven.output;
    for (const Case& c : cases) {
        struct stat restored {};
        ASSERT_EQ(::stat((out / "C/Users/alice" / c.name).c_str(), &restored), 0) << c.name;
        EXPECT_EQ(restored.st_mtim.tv_sec, c.seconds) << c.name;
        EXPECT_EQ(restored.st_mtim.tv_nsec, c.nanoseconds) << c.name;
    }
    // bsdtar, and the self-extractor through it, restore the 32-bit seconds:
    // a time outside 1970..2038 as the nearest end of that range.
    const fs::path byTar = machine_.Folder() / "out-bsdtar";
    const fs::path byStub = machine_.Folder() / "out-stub";
    fs::create_directories(byTar);
    fs::create_directories(byStub);
    const auto tar = Shell("bsdtar -xf " + Quote(Join()) + " -C " + Quote(byTar));
    ASSERT_EQ(tar.status, 0) << tar.output;
    const auto stub = Shell("cd " + Quote(Storage()) + " && sh ./Backup.1.exe " + Quote(byStub));
    ASSERT_EQ(stub.status, 0) << stub.output;
    for (const Case& c : cases) {
        const std::int64_t nearest = std::clamp<std::int64_t>(c.seconds, 0, 0x7FFFFFFF);
        for (const fs::path& out : {byTar, byStub}) {
            struct stat restored {};
            ASSERT_EQ(::stat((out / "C/Users/alice" / c.name).c_str(), &restored), 0) << c.name;
            EXPECT_EQ(restored.st_mtim.tv_sec, nearest) << out << " " << c.name;
        }
    }
}

TEST_F(Archive, FileLargerThan4GiBIsWrittenWithZip64) {
    const fs::path big = machine_.DriveC() / "Users/alice/Video/big.raw";
    const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    ASSERT_NO_FATAL_FAILURE(MakeSparse(big, size));
    AddSource("Video/zz.txt", "next to a big one");  // listed after it
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job(320ull << 20);
    job.pszSelfExtractorPath = nullptr;
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, 2u);

    // The entry after the big one lies beyond 4 GiB: 7z finds and extracts it
    // only through the ZIP64 offsets. (A full check of 4 GiB would double
    // the test's time.)
    const fs::path joined = Join();
    const fs::path out = machine_.Folder() / "out";
    const auto small = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(joined) + " C/Users/alice/Video/zz.txt");
    ASSERT_EQ(small.status, 0) << small.output;
    EXPECT_EQ(FileBytes(out / "C/Users/alice/Video/zz.txt"), "next to a big one");
    const auto listing = Shell("7z l -slt -tzip " + Quote(joined));
    EXPECT_NE(listing.output.find("Size = " + std::to_string(size)), std::string::npos) << listing.output;
    const auto tar = Shell("bsdtar -tvf " + Quote(joined));
    EXPECT_EQ(tar.status, 0) << tar.output;
    EXPECT_NE(tar.output.find(std::to_string(size)), std::string::npos) << tar.output;
}

// Past 65,535 entries and 4 GiB, behind the self-extractor stub: every
// offset (the entries', the directory's, the ZIP64 locator's) counts the
// stub, so that readers that trust them restore everything.
TEST_F(Archive, BigSelfExtractingArchiveRestoresWithEveryReader) {
    // rm removes the sources and the restored tree faster than
    // fs::remove_all.
    struct RemoveQuickly {
        fs::path folder;
        ~RemoveQuickly() { Shell("rm -rf " + Quote(folder)); }
    } removeQuickly{machine_.Folder()};
    constexpr int kMany = 70000;
    for (int i = 0; i < kMany; ++i)
        AddSource("Many/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt", std::to_string(i));
    const fs::path big = machine_.DriveC() / "Users/alice/Video/big.raw";
    const std::uint64_t size = (std::uint64_t{4} << 30) + 4096;
    ASSERT_NO_FATAL_FAILURE(MakeSparse(big, size));
    AddSource("Video/zz.txt", "listed after the big one");
    CPXBackupEngine engine;
    Select(engine);
    PXS_ARCHIVE_INFO job = Job(64ull << 20);
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    ASSERT_EQ(engine.dwNbFilesBackuped, sources_.size() + 1);

    // Each reader restores every entry whole. 7z and bsdtar restore to
    // pipes (the disk is spared 4 GiB and 70,000 files each): 7z tests every
    // entry against its CRC; bsdtar lists the entries and gives the small
    // files' contents in that order, then the big one's. The self-extractor
    // restores to its folder.
    const std::string bigEntry = "C/Users/alice/Video/big.raw";
    const fs::path joined = Join();
    const auto seven = Shell("7z t -tzip " + Quote(joined));
    ASSERT_EQ(seven.status, 0) << seven.output;
    EXPECT_NE(seven.output.find("Files: " + std::to_string(sources_.size() + 1) + "\n"), std::string::npos)
        << seven.output;

    const auto listed = Shell("bsdtar -tf " + Quote(joined) + " --exclude " + bigEntry);
    ASSERT_EQ(listed.status, 0) << listed.output;
    std::string contents;
    std::size_t names = 0;
    std::istringstream lines(listed.output);
    for (std::string name; std::getline(lines, name); ++names) {
        ASSERT_EQ(sources_.count(name), 1u) << name;
        contents += sources_[name];
    }
    EXPECT_EQ(names, sources_.size());
    const auto tar = Shell("bsdtar -xOf " + Quote(joined) + " --exclude " + bigEntry);
    ASSERT_EQ(tar.status, 0);
    EXPECT_TRUE(tar.output == contents) << "bsdtar gave " << tar.output.size() << " bytes of " << contents.size();
    const auto tarBig = Shell("bsdtar -xOf " + Quote(joined) + " " + bigEntry + " | cmp - " + Quote(big));
    EXPECT_EQ(tarBig.status, 0) << tarBig.output;

    const fs::path byStub = machine_.Folder() / "out-stub";
    fs::create_directories(byStub);
    const auto stub = Shell("cd " + Quote(Storage()) + " && sh ./Backup.1.exe " + Quote(byStub));
    ASSERT_EQ(stub.status, 0) << stub.output;
    const auto stubBig = Shell("cmp " + Quote(byStub / bigEntry) + " " + Quote(big));
    EXPECT_EQ(stubBig.status, 0) << stubBig.output;
    fs::remove(byStub / bigEntry);
    EXPECT_TRUE(Tree(byStub) == sources_) << "the self-extractor restored " << Tree(byStub).size() << " small files";
}

}  // namespace
