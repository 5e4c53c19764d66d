// The file a job reads for a listed one is what is at the listed exact name
// when the job gets there: an editor's save by rename while the run goes on
// is stored as saved, and so are the files of a FUSE FAT or exFAT drive
// whose inode numbers change when the kernel forgets them between the
// listing and the reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "PXBackupEngine.h"
#include "engine_support.h"
#include "fuse_mount.h"
#include "job.h"
#include "temp_machine.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 1 << 20;
using Content = std::map<std::string, std::string>;

// A last-write time far from the run's, in whole even seconds (ZIP's DOS
// times have two-second steps).
constexpr std::time_t kSaved = 1000000000;

class AsListed : public ::testing::Test {
protected:
    explicit AsListed(const std::string& extraIni = "")
        : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n" + extraIni) {}

    void SetUp() override {
        fs::create_directories(Storage());
        fs::create_directories(machine_.DriveC() / "Stub");
        fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
    }

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }

    // Lists the folder `folder` ("C:\\..."), then runs `between`, then the job.
    DWORD Run(const char16_t* folder, RecordingCallback& recorder,
              const std::function<void()>& between = {}) {
        CPXBackupEngine engine;
        engine.pCallback = &recorder;
        engine.CreateFilters(u"TreeView_Folder", CPXString(folder), nullptr, 4, nullptr);
        if (engine.MakeFileList() != 0) return ~0u;
        if (between) between();
        PXS_ARCHIVE_INFO job = BackupJob(kVolume);
        const DWORD result = engine.BackupControl(&job);
        stored_ = engine.dwNbFilesBackuped;
        return result;
    }

    // What 7z extracts from the archive, into "out".
    Content Restored() {
        const fs::path joined = machine_.Folder() / "joined.zip";
        JoinFiles(ArchiveVolumes(Storage()), joined);
        const auto seven = Shell("7z x -tzip -y -o" + Quote(Out()) + " " + Quote(joined));
        if (seven.status != 0) return {};
        return Tree(Out());
    }
    fs::path Out() const { return machine_.Folder() / "out"; }

    TempMachine machine_;
    DWORD stored_ = 0;
};

// An editor's safe save: a new file written beside the document, then
// renamed over its name.
void SaveByRename(const fs::path& document, const std::string& bytes) {
    const fs::path temp = document.parent_path() / (document.filename().string() + ".sav");
    WriteBytes(temp, bytes);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {kSaved, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
    fs::rename(temp, document);
}

fs::path savedDuringRead;  // the document the read hook saves
void SaveWhileFirstIsRead(const char16_t* path, unsigned) {
    if (std::u16string_view(path).ends_with(u"\\a.txt") && !savedDuringRead.empty()) {
        SaveByRename(savedDuringRead, "the version saved while the run read a.txt");
        savedDuringRead.clear();
    }
}

// A document saved by rename after the listing, before the run, or while
// the run reads another file, is the user's current version under its
// exact name: stored with what it holds and its times as read, not left out.
TEST_F(AsListed, AnEditorsSaveByRenameIsStoredAsSaved) {
    const fs::path docs = machine_.DriveC() / "Docs";
    for (const char* name : {"a.txt", "before.txt", "during.txt", "same.txt"})
        WriteBytes(docs / name, std::string("listed ") + name);
    RecordingCallback recorder;
    savedDuringRead = docs / "during.txt";
    pxengine::SetReadHookForTesting(&SaveWhileFirstIsRead);
    const DWORD result = Run(u"C:\\Docs", recorder,
                             [&] { SaveByRename(docs / "before.txt", "saved after the listing"); });
    pxengine::SetReadHookForTesting(nullptr);
    ASSERT_TRUE(savedDuringRead.empty()) << "a.txt was not read before during.txt";

    ASSERT_EQ(result, 0u);
    EXPECT_EQ(recorder.SkippedReasons(), (std::map<std::u16string, std::uint64_t>{}));
    EXPECT_EQ(stored_, 4u);
    EXPECT_EQ(Restored(),
              (Content{{"C/Docs/a.txt", "listed a.txt"},
                       {"C/Docs/before.txt", "saved after the listing"},
                       {"C/Docs/during.txt", "the version saved while the run read a.txt"},
                       {"C/Docs/same.txt", "listed same.txt"}}));
    for (const char* name : {"before.txt", "during.txt"}) {
        const auto written = fs::last_write_time(Out() / "C/Docs" / name);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::file_clock::to_sys(written).time_since_epoch())
                                 .count();
        EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(kSaved), 2.0) << name;
    }
}

// FAT and exFAT drives mounted through FUSE, as sticks are.
const FuseFileSystem kFatFileSystems[] = {
    {"vfat", "mkfs.fat fusefat", "mkfs.fat \"$image\"", false, "fusefat -o rw+ \"$from\" \"$at\""},
    {"exfat", "mkfs.exfat mount.exfat-fuse losetup", "mkfs.exfat \"$image\"", true,
     "mount.exfat-fuse \"$from\" \"$at\""},
};

// Drive E: is such a drive: its file numbers are made up by the FUSE layer
// and change whenever the kernel forgets an inode. Between the listing and
// the reads the test has the kernel drop its inode and dentry caches (as
// memory pressure does in a long run), and checks that the numbers did
// change. A machine that cannot mount, or cannot drop the caches, skips.
class AsListedOnFuse : public AsListed, public ::testing::WithParamInterface<FuseFileSystem> {
protected:
    AsListedOnFuse() : AsListed("[drive E]\ntype = removable\nroot = e\nfilesystem = FAT32\n") {}

    void SetUp() override {
        AsListed::SetUp();
        if (access("/proc/sys/vm/drop_caches", W_OK) != 0)
            GTEST_SKIP() << "cannot drop the kernel's caches";
        const std::string why =
            mount_.Mount(GetParam(), machine_.Folder() / "e.img", machine_.Folder() / "e", "32M");
        if (HasFailure()) return;
        if (!why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override { mount_.Unmount(); }

    static ino_t Inode(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    FuseMount mount_;
};

TEST_P(AsListedOnFuse, FilesWhoseNumbersChangeAfterTheListingAreStored) {
    const fs::path docs = mount_.At() / "Docs";
    Content expected;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const std::string bytes = Noise(3000 + i, static_cast<std::uint32_t>(i));
        WriteBytes(docs / name, bytes);
        expected["E/Docs/" + name] = bytes;
    }
    ::sync();
    RecordingCallback recorder;
    ino_t listed = 0;
    ino_t read = 0;
    const DWORD result = Run(u"E:\\Docs", recorder, [&] {
        listed = Inode(docs / "f0.bin");
        std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
        read = Inode(docs / "f0.bin");
    });
    ASSERT_NE(listed, 0u);
    ASSERT_NE(listed, read)
        << "the kernel kept the inode: nothing changed between listing and read";

    ASSERT_EQ(result, 0u);
    EXPECT_EQ(recorder.SkippedReasons(), (std::map<std::u16string, std::uint64_t>{}));
    EXPECT_EQ(stored_, expected.size());
    EXPECT_EQ(Restored(), expected);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AsListedOnFuse, ::testing::ValuesIn(kFatFileSystems),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
