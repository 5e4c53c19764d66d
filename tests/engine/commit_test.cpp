// The commit of an archive job against crashes and other jobs: a kill before
// each rename or removal of the commit, two processes on one archive name,
// the lock's bounded wait, a cancel with the last progress message, the
// leftovers of dead jobs, and calls from the callback while a job runs;
// the self-extractor taking exactly the volumes the job wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "PXBackupEngine.h"
#include "child_process.h"
#include "engine_support.h"
#include "fuse_mount.h"
#include "held_elsewhere.h"
#include "host_faults.h"
#include "profiles/ProfileRecord.h"
#include "temp_machine.h"
#include "volumes.h"
#include "win/lockfile.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 64 * 1024;
using Content = std::map<std::string, std::string>;

// The job of every test: D:\Backups\Backup, small volumes.
PXS_ARCHIVE_INFO Job() { return BackupJob(kVolume); }

// Kills the job right after the move of step `killAtStep` made its link.
void KillAfterLinkAtStep(unsigned step) {
    if (step == killAtStep) HostFaults::ExitAfterNextLink(99);
}

// The destination drops out at step `failAtStep`: every rename and removal fails from there on.
unsigned failAtStep = 0;
void FailFromStep(unsigned step) {
    if (step == failAtStep) HostFaults::FailNameChanges(EIO);
}

// Tells the test that the commit is at its third step, then lingers there.
int pauseSignal = -1;
void PauseAtStep3(unsigned step) {
    if (step != 3) return;
    const char byte = 'p';
    if (write(pauseSignal, &byte, 1) != 1) _exit(98);
    usleep(700 * 1000);
}

class Commit : public ::testing::Test {
protected:
    Commit() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    void SetUp() override {
        fs::create_directories(Storage());
        fs::create_directories(machine_.DriveC() / "Stub");
        fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
    }
    void TearDown() override {
        pxengine::SetCommitStepHookForTesting(nullptr);
        pxengine::SetArchiveLockWaitForTesting(0);
    }

    // Files below C:\Set<which>, each poorly compressible, and what the archive holds of them.
    Content MakeSet(const std::string& which, int files, std::size_t size) {
        return MakeFileSet(machine_.DriveC(), which, files, size);
    }

    // A job of the files below C:\Set<which> (none for ""), into D:\Backups\Backup.
    DWORD RunJob(const std::string& which, CPXEngineCallback* callback = nullptr) {
        CPXBackupEngine engine;
        engine.pCallback = callback;
        if (!which.empty()) {
            const std::u16string folder = u"C:\\Set" + std::u16string(which.begin(), which.end());
            engine.CreateFilters(u"TreeView_Folder", CPXString(folder.c_str()), nullptr, 4, nullptr);
        }
        engine.MakeFileList();
        PXS_ARCHIVE_INFO job = Job();
        return engine.BackupControl(&job);
    }

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }

    // The names the folder should hold for `count` volumes: nothing else.
    static std::vector<std::string> VolumeNames(std::size_t count) {
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= count; ++i)
            names.push_back("Backup." + std::to_string(i) + (i == 1 ? ".exe" : ".lmx"));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<fs::path> Volumes() const {
        return ArchiveVolumes(Storage());
    }

    // What 7z extracts from the volumes joined; empty when it fails.
    Content Restored() {
        const fs::path joined = machine_.Folder() / "joined.zip";
        const fs::path out = machine_.Folder() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        JoinFiles(Volumes(), joined);
        const auto seven = Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(joined));
        if (seven.status != 0) return {};
        return Tree(out);
    }

    // Copies of the folder's files, to put back.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& name : Names(Storage())) files[name] = FileBytes(Storage() / name);
        return files;
    }
    void Restore(const std::map<std::string, std::string>& files) {
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        for (const auto& [name, bytes] : files) WriteBytes(Storage() / name, bytes);
    }

    // Runs a job of the files of set B that `hook` kills at step 1, 2, ...
    // of its commit (with status 99), each time from the earlier archive
    // `earlierFiles` (which holds `earlier`), until the job gets past the
    // last step whole; that step is `step`. After each kill the next job on
    // the name must leave the earlier or the later archive whole, and
    // nothing else: `outcomes` gets which.
    void KillAtEachStep(const std::map<std::string, std::string>& earlierFiles,
                        const Content& earlier, const Content& later, void (*hook)(unsigned),
                        std::set<std::string>& outcomes, unsigned& step) {
        for (step = 1;; ++step) {
            Restore(earlierFiles);
            killAtStep = step;
            pxengine::SetCommitStepHookForTesting(hook);
            const int status = InChild([&] { return RunJob("B") == 0 ? 0 : 1; });
            pxengine::SetCommitStepHookForTesting(nullptr);
            if (status == 0) break;  // past the last step: the commit ran whole
            ASSERT_EQ(status, 99) << "step " << step;

            // The next job on the name settles what the dead one left (this one
            // has nothing to write, so it keeps what it finds).
            ASSERT_EQ(RunJob(""), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "step " << step;
            const Content restored = Restored();
            const bool isEarlier = restored == earlier;
            const bool isLater = restored == later;
            ASSERT_TRUE(isEarlier || isLater)
                << "step " << step << ": " << restored.size() << " files restored";
            outcomes.insert(isEarlier ? "earlier" : "later");
            EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()))
                << "step " << step;  // nothing else left
            if (isEarlier) {
                EXPECT_EQ(Snapshot(), earlierFiles) << "step " << step;
            }
        }
    }

    // From an empty folder, a backup of set A then one of set B, each
    // restoring whole; then from A's archive, KillAtEachStep with each of
    // `kills`, a kill before each step giving both outcomes.
    void TwoBackupsThenKillsAtEachStep(const std::vector<void (*)(unsigned)>& kills) {
        const Content earlier = MakeSet("A", 2, 50000);
        const Content later = MakeSet("B", 3, 50000);
        Restore({});
        ASSERT_EQ(RunJob("A"), 0u);
        ASSERT_EQ(Restored(), earlier);
        const auto earlierFiles = Snapshot();
        ASSERT_EQ(RunJob("B"), 0u);
        EXPECT_EQ(Restored(), later);
        EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()));
        for (void (*kill)(unsigned) : kills) {
            std::set<std::string> outcomes;
            unsigned step = 0;
            KillAtEachStep(earlierFiles, earlier, later, kill, outcomes, step);
            if (HasFatalFailure()) return;
            if (kill == &KillAtStep) {
                EXPECT_EQ(outcomes, (std::set<std::string>{"earlier", "later"}));
            }
        }
    }

    TempMachine machine_;
};

TEST_F(Commit, AKillBeforeEachStepLeavesTheEarlierOrTheNewArchiveWhole) {
    const Content earlier = MakeSet("A", 2, 50000);
    const Content later = MakeSet("B", 3, 50000);
    ASSERT_EQ(RunJob("A"), 0u);
    const auto earlierFiles = Snapshot();
    const std::size_t earlierVolumes = Volumes().size();
    ASSERT_GE(earlierVolumes, 2u);

    std::set<std::string> outcomes;
    unsigned step = 0;
    KillAtEachStep(earlierFiles, earlier, later, &KillAtStep, outcomes, step);
    if (HasFatalFailure()) return;
    // A journal, the earlier volumes aside, the new ones in place, the
    // earlier ones removed, the journal removed.
    EXPECT_GE(step, 1 + earlierVolumes + 3 + earlierVolumes + 1);
    EXPECT_EQ(outcomes, (std::set<std::string>{"earlier", "later"}));
    EXPECT_EQ(Restored(), later);
    EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()));

    // After a kill in the middle, the next real job writes its archive whole.
    Restore(earlierFiles);
    killAtStep = 1 + static_cast<unsigned>(earlierVolumes) + 2;
    pxengine::SetCommitStepHookForTesting(&KillAtStep);
    ASSERT_EQ(InChild([&] { return RunJob("B"); }), 99);
    pxengine::SetCommitStepHookForTesting(nullptr);
    const Content third = MakeSet("C", 1, 1000);
    ASSERT_EQ(RunJob("C"), 0u);
    EXPECT_EQ(Restored(), third);
    EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()));
}

TEST_F(Commit, TwoProcessesOnOneNameNeverLeaveAMix) {
    const Content a = MakeSet("A", 3, 70000);
    const Content b = MakeSet("B", 5, 40000);
    ASSERT_EQ(RunJob("B"), 0u);

    // A job that another one meets in the middle of its commit: the other
    // waits for it, then puts its own archive in place whole.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pauseSignal = ready[1];
    const pid_t first = fork();
    if (first == 0) {
        pxengine::SetCommitStepHookForTesting(&PauseAtStep3);
        _exit(RunJob("A") == 0 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const pid_t second = fork();
    if (second == 0) _exit(RunJob("B") == 0 ? 0 : 1);
    for (pid_t child : {first, second}) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(Restored(), b);  // the one that finished last
    EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()));

    // Two processes running jobs on the name over and over.
    constexpr int kRounds = 3;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) failures += RunJob(c == 0 ? "A" : "B") != 0;
            _exit(failures);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);  // every job waited its turn and succeeded
    }
    const Content restored = Restored();
    EXPECT_TRUE(restored == a || restored == b) << restored.size() << " files restored";
    EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size()));
}

// The archive's lock file under another process's lease, as a file server
// holds a file its client has open: the job waits as for another holder,
// then fails with its result, leaving the file and the lease as they were;
// once the lease is given back, the next job goes through.
TEST_F(Commit, AJobWaitsForALockFileUnderALeaseAsForAHeldOne) {
    const Content later = MakeSet("B", 1, 1000);
    const fs::path lock = Storage() / "~backup.lock";
    for (const HeldElsewhere::Kind kind :
         {HeldElsewhere::Kind::ReadLease, HeldElsewhere::Kind::WriteLease}) {
        SCOPED_TRACE(static_cast<int>(kind));
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        WriteBytes(lock, "");
        {
            HeldElsewhere holder(lock, kind);
            ASSERT_TRUE(holder.Held());
            pxengine::SetArchiveLockWaitForTesting(300);
            RecordingCallback recorder;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(RunJob("B", &recorder), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
            ASSERT_FALSE(recorder.events.empty());
            EXPECT_EQ(recorder.events.back().d1, static_cast<DWORD>(ERROR_LOCK_VIOLATION));
            EXPECT_EQ(Names(Storage()), std::vector<std::string>{"~backup.lock"});
            EXPECT_TRUE(holder.Release()) << "the job broke the holder's lease";
        }
        EXPECT_EQ(RunJob("B"), 0u);
        EXPECT_EQ(Names(Storage()), VolumeNames(1));
        EXPECT_EQ(Restored(), later);
    }
}

TEST_F(Commit, ASecondJobWaitsABoundedTimeThenFailsAndWritesNothing) {
    const Content earlier = MakeSet("A", 1, 1000);
    ASSERT_EQ(RunJob("A"), 0u);
    const auto before = Snapshot();

    win::LockFile other;  // another job of this folder and name, at work
    ASSERT_EQ(other.Acquire(u"D:\\Backups\\~backup.lock", 0), 0u);
    pxengine::SetArchiveLockWaitForTesting(300);
    RecordingCallback recorder;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunJob("A", &recorder), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().event, PXENGINE_EVENT_END);
    EXPECT_EQ(recorder.events.back().d1, static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    other.Release();
    EXPECT_EQ(Snapshot(), before);

    // The same name in other case is the same archive.
    ASSERT_EQ(other.Acquire(u"D:\\Backups\\~BACKUP.lock", 0), 0u);
    EXPECT_EQ(RunJob("A"), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    other.Release();
    EXPECT_EQ(RunJob("A"), 0u);
    EXPECT_EQ(Restored(), earlier);
}

TEST_F(Commit, ACancelWithTheLastProgressMessageKeepsTheEarlierArchive) {
    MakeSet("A", 1, 100);
    ASSERT_EQ(RunJob("A"), 0u);
    const auto before = Snapshot();
    machine_.WriteFile("SetA/f0.bin", "changed");

    CPXBackupEngine engine;
    RecordingCallback recorder(&engine, 100);  // answers the 100 % message with a cancel
    engine.pCallback = &recorder;
    engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\SetA"), nullptr, 4, nullptr);
    engine.MakeFileList();
    PXS_ARCHIVE_INFO job = Job();
    EXPECT_EQ(engine.BackupControl(&job), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(recorder.Of(PXENGINE_EVENT_PROGRESS).back().d1, 100u);
    EXPECT_EQ(engine.dwNbFilesBackuped, 0u);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Commit, LeftoversOfDeadJobsGoAndOtherFilesStay) {
    const Content earlier = MakeSet("A", 2, 30000);
    ASSERT_EQ(RunJob("A"), 0u);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    const std::vector<std::string> leftovers = {
        "~Backup.1." + tag + ".new", "~Backup.3." + tag + ".old", "~backup.2." + tag + ".new",
        "~Backup." + tag + ".draft", "~Backup." + tag + ".failed", "~backup.lock",
        "~Other.1." + tag + ".new"};  // a dead job of another name: no one holds its lock
    // "~Backup.<tag>.journal" is the journal of archive "Backup.<tag>".
    const std::vector<std::string> others = {
        "~Backup.notes", "~Backup.1.exe", "~Backup.1." + tag + ".tmp", "~Backup.x." + tag + ".new",
        "Backup.txt", "~Backup.1.part12-3", "~Backup." + tag + ".journal"};
    for (const auto& name : leftovers) WriteBytes(Storage() / name, "left by a dead job");
    for (const auto& name : others) WriteBytes(Storage() / name, "someone else's");
    const auto volumes = Volumes();

    ASSERT_EQ(RunJob(""), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    std::vector<std::string> expected = VolumeNames(volumes.size());
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_EQ(Restored(), earlier);
}

TEST_F(Commit, AJournalThatIsNotOneOfOursStopsTheJobAndChangesNothing) {
    const Content earlier = MakeSet("A", 2, 30000);
    ASSERT_EQ(RunJob("A"), 0u);
    auto utf16 = [](const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    const std::u16string good = u"\xFEFFhalvard volume commit 1\r\nname Backup\r\nextension lmx\r\n"
                                u"tag 1-a-1\r\nvolumes 2\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no byte-order mark", utf16(good.substr(1))},
        {"other header", utf16(u"\xFEFFsomething else\r\n")},
        {"other archive", utf16(u"\xFEFFhalvard volume commit 1\r\nname Other\r\nextension lmx\r\n"
                                u"tag 1-a-1\r\nvolumes 2\r\n")},
        {"name with a path", utf16(u"\xFEFFhalvard volume commit 1\r\nname ..\\Backup\r\nextension lmx\r\n"
                                   u"tag 1-a-1\r\nvolumes 2\r\n")},
        {"bad tag", utf16(u"\xFEFFhalvard volume commit 1\r\nname Backup\r\nextension lmx\r\n"
                          u"tag ../x\r\nvolumes 2\r\n")},
        {"no count", utf16(u"\xFEFFhalvard volume commit 1\r\nname Backup\r\nextension lmx\r\n"
                           u"tag 1-a-1\r\nvolumes 0\r\n")},
        {"cut short", utf16(good.substr(0, good.size() - 3))},
        {"too long", utf16(good) + std::string(5000, 'x')},
        {"odd length", utf16(good) + "x"},
    };
    for (const auto& [label, bytes] : cases) {
        WriteBytes(Storage() / "~backup.journal", bytes);
        const auto before = Snapshot();
        EXPECT_EQ(RunJob("A"), static_cast<DWORD>(ERROR_INVALID_DATA)) << label;
        EXPECT_EQ(Snapshot(), before) << label;
        fs::remove(Storage() / "~backup.journal");
    }
    EXPECT_EQ(Restored(), earlier);
}

// Where the host cannot rename without replacing (ntfs-3g, exFAT, vfat over
// FUSE): volumes go in place by a link and a removal, or where there are no
// links by a look and a rename under the archive's lock. Jobs replace the
// archive, and a kill at any step, or between a link and its removal,
// leaves one archive whole.
TEST_F(Commit, WithoutTheNoReplaceRenameJobsAndKilledCommitsLeaveOneArchiveWhole) {
    struct Case {
        const char* label;
        bool links;
        std::vector<void (*)(unsigned)> kills;
    };
    const Case cases[] = {
        {"link and removal", true, {&KillAtStep, &KillAfterLinkAtStep}},
        {"look and rename", false, {&KillAtStep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedHostFaults faults;
        HostFaults::NoReplaceUnsupported(true);
        HostFaults::LinksUnsupported(!c.links);
        TwoBackupsThenKillsAtEachStep(c.kills);
        if (HasFatalFailure()) return;
    }
}

// The file systems backups go to, each mounted through FUSE from an image
// made by its own tools: ntfs-3g, vfat (fusefat) and exFAT (exfat-fuse, over
// a loop device). A machine that cannot mount one skips its test.
// The last two are mounted for the desktop's user, as desktops mount sticks,
// while the job runs as root: every file the job writes shows that user.
const FuseFileSystem kFileSystems[] = {
    {"ntfs3g", "mkntfs ntfs-3g", "mkntfs -F -Q -q \"$image\"", false, "ntfs-3g \"$from\" \"$at\""},
    {"vfat", "mkfs.fat fusefat", "mkfs.fat \"$image\"", false, "fusefat -o rw+ \"$from\" \"$at\""},
    {"exfat", "mkfs.exfat mount.exfat-fuse losetup", "mkfs.exfat \"$image\"", true,
     "mount.exfat-fuse \"$from\" \"$at\""},
    {"ntfs3g_uid1000", "mkntfs ntfs-3g", "mkntfs -F -Q -q \"$image\"", false,
     "ntfs-3g -o uid=1000,gid=1000 \"$from\" \"$at\"", 1000},
    {"exfat_uid1000", "mkfs.exfat mount.exfat-fuse losetup", "mkfs.exfat \"$image\"", true,
     "mount.exfat-fuse -o uid=1000,gid=1000 \"$from\" \"$at\"", 1000},
};

class CommitOnMount : public Commit, public ::testing::WithParamInterface<FuseFileSystem> {
protected:
    void SetUp() override {
        const FuseFileSystem& fs = GetParam();
        const std::string why = mount_.Mount(fs, machine_.Folder() / "volume.img", machine_.Folder() / "d", "64M");
        if (HasFailure()) return;
        if (!why.empty()) GTEST_SKIP() << why;
        Commit::SetUp();
        if (fs.owner >= 0) {
            struct stat made {};
            ASSERT_EQ(stat(Storage().c_str(), &made), 0);
            ASSERT_EQ(made.st_uid, static_cast<uid_t>(fs.owner))
                << fs.name << ": the mount does not fix owners";
            ASSERT_NE(geteuid(), made.st_uid);
        }
    }
    void TearDown() override {
        Commit::TearDown();
        mount_.Unmount();
    }

    FuseMount mount_;
};

// Two successive backups replace each other, and a commit killed at any
// step, or between a link and its removal where there are links, is
// settled by the next job into one whole archive.
TEST_P(CommitOnMount, TwoBackupsAndKilledCommitsLeaveOneArchiveWhole) {
    TwoBackupsThenKillsAtEachStep({&KillAtStep, &KillAfterLinkAtStep});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CommitOnMount, ::testing::ValuesIn(kFileSystems),
                         [](const auto& info) { return std::string(info.param.name); });

// The destination drops out in the middle of a commit (every rename and
// removal fails from some step on). A run that reported the failure never
// becomes the archive: the next job brings the earlier one back. A run that
// reported success is the archive.
TEST_F(Commit, ARunThatFailedInItsCommitIsUndoneByTheNextJob) {
    const Content earlier = MakeSet("A", 4, 50000);
    const Content later = MakeSet("B", 4, 45000);
    ASSERT_EQ(RunJob("A"), 0u);
    const auto earlierFiles = Snapshot();
    ASSERT_EQ(Volumes().size(), 4u);

    std::set<std::string> outcomes;
    unsigned step = 1;
    for (;; ++step) {
        Restore(earlierFiles);
        failAtStep = step;
        pxengine::SetCommitStepHookForTesting(&FailFromStep);
        const int status = InChild([&] { return RunJob("B") == 0 ? 0 : 1; });
        pxengine::SetCommitStepHookForTesting(nullptr);
        // Past the last step nothing failed and nothing is left to settle.
        if (status == 0 && Names(Storage()) == VolumeNames(Volumes().size())) break;

        // The destination is back; the next job settles what the run left.
        ASSERT_EQ(RunJob(""), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "step " << step;
        if (status == 0) {
            EXPECT_EQ(Restored(), later) << "step " << step;
        } else {
            EXPECT_TRUE(Snapshot() == earlierFiles)
                << "step " << step << ": not the earlier archive";
        }
        EXPECT_EQ(Names(Storage()), VolumeNames(Volumes().size())) << "step " << step;
        outcomes.insert(status == 0 ? "reported success" : "reported failure");
    }
    // A journal, four earlier volumes aside, the new ones in place, the
    // earlier ones removed, the journal removed.
    EXPECT_GE(step, 1 + 4 + 4 + 4 + 1);
    EXPECT_EQ(outcomes, (std::set<std::string>{"reported success", "reported failure"}));
}

// Calls from the callback that would change the list while the job reads
// it are refused and change nothing.
class ReenteringCallback : public CPXEngineCallback {
public:
    explicit ReenteringCallback(CPXBackupEngine& engine) : engine_(engine) {}
    DWORD OnEngineEvent(DWORD event, DWORD, void*, void*, void*) override {
        if ((event != PXENGINE_EVENT_PROGRESS && event != PXENGINE_EVENT_COUNTS) || inside_) return 1;
        inside_ = true;  // a nested job would call back in turn
        results.push_back(engine_.MakeFileList());
        results.push_back(engine_.ClearListofFileToBackup());
        results.push_back(engine_.GetCount(CPXString(u"C:\\"), profile_));
        results.push_back(engine_.BuildLSTFile(u"C:\\list.lst", profile_));
        PXS_ARCHIVE_INFO job = Job();
        results.push_back(engine_.BackupControl(&job));
        listed.push_back(engine_.GetFileCountForTesting());
        inside_ = false;
        return 1;
    }
    std::vector<DWORD> results;
    std::vector<std::size_t> listed;

private:
    CPXBackupEngine& engine_;
    PX_ARCHIVE_PROFILE_BACKUP profile_;
    bool inside_ = false;
};

TEST_F(Commit, CallsThatWouldChangeTheListWhileAJobRunsAreRefused) {
    const Content content = MakeSet("A", 6, 20000);
    CPXBackupEngine engine;
    ReenteringCallback callback(engine);
    engine.pCallback = &callback;
    engine.CreateFilters(u"TreeView_Folder", CPXString(u"C:\\SetA"), nullptr, 4, nullptr);
    ASSERT_EQ(engine.MakeFileList(), 0u);
    PXS_ARCHIVE_INFO job = Job();
    ASSERT_EQ(engine.BackupControl(&job), 0u);
    EXPECT_EQ(engine.dwNbFilesBackuped, content.size());
    ASSERT_FALSE(callback.results.empty());
    for (DWORD result : callback.results) EXPECT_EQ(result, static_cast<DWORD>(ERROR_BUSY));
    for (std::size_t count : callback.listed) EXPECT_EQ(count, content.size());
    EXPECT_FALSE(fs::exists(machine_.DriveC() / "list.lst"));
    EXPECT_EQ(Restored(), content);
    // Once the job is over they work again.
    EXPECT_EQ(engine.ClearListofFileToBackup(), 0u);
    EXPECT_EQ(engine.GetFileCountForTesting(), 0u);
}

// The self-extractor joins "<name>.<n>.lmx" from 2 up to the first gap,
// regular files only.
class SelfExtractor : public Commit {
protected:
    // Runs the first volume as the user would; what it restored, or nothing.
    std::optional<Content> RunStub(const std::string& extraArguments = "") {
        const fs::path out = machine_.Folder() / "out-stub";
        fs::remove_all(out);
        fs::create_directories(out);
        const auto run = Shell("cd " + Quote(Storage()) + " && sh ./Backup.1.exe " + Quote(out) + extraArguments);
        if (run.status != 0) return std::nullopt;
        return Tree(out);
    }
};

TEST_F(SelfExtractor, TakesOnlyTheVolumesTheJobWroteAndNeverALink) {
    // What gets planted: another ZIP, so that a joined set is no longer this backup.
    const fs::path junk = machine_.Folder() / "junk.zip";
    WriteBytes(machine_.Folder() / "other/planted.txt", "not of this backup");
    ASSERT_EQ(Shell("bsdtar --format zip -cf " + Quote(junk) + " -C " + Quote(machine_.Folder() / "other") +
                    " planted.txt")
                  .status,
              0);
    const Content small = MakeSet("A", 1, 2000);
    const Content large = MakeSet("B", 4, 60000);

    struct Case {
        const char* label;
        const char* set;
        std::vector<std::string> planted;  // beside the volumes
        bool link;                         // planted as links to the junk file
    };
    const Case cases[] = {
        {"a link as the next volume", "A", {"Backup.2.lmx"}, true},
        {"other extensions of the next number", "A", {"Backup.2.txt", "Backup.2.LMX", "Backup.2.lmx.bak"}, false},
        {"a volume beyond the gap", "B", {"Backup.9.lmx"}, false},
        {"a link beyond the last volume", "B", {"Backup.5.lmx"}, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        ASSERT_EQ(RunJob(c.set), 0u) << c.label;
        ASSERT_LT(Volumes().size(), 5u) << c.label;
        for (const auto& name : c.planted) {
            if (c.link) fs::create_symlink(junk, Storage() / name);
            else WriteBytes(Storage() / name, FileBytes(junk));
        }
        const auto restored = RunStub();
        ASSERT_TRUE(restored.has_value()) << c.label;
        EXPECT_EQ(*restored, std::string(c.set) == "A" ? small : large) << c.label;
    }

    // A volume of the set replaced by a link to its own bytes is not taken:
    // the set ends before it and the backup does not extract.
    ASSERT_GE(Volumes().size(), 3u);
    const fs::path moved = machine_.Folder() / "moved.lmx";
    fs::rename(Storage() / "Backup.2.lmx", moved);
    fs::create_symlink(moved, Storage() / "Backup.2.lmx");
    EXPECT_FALSE(RunStub().has_value());

    // The extension can be given for jobs that wrote another one.
    fs::remove(Storage() / "Backup.2.lmx");
    fs::rename(moved, Storage() / "Backup.2.lmx");
    const std::size_t count = Volumes().size();
    for (std::size_t i = 2; i <= count; ++i)
        fs::rename(Storage() / ("Backup." + std::to_string(i) + ".lmx"),
                   Storage() / ("Backup." + std::to_string(i) + ".vol"));
    EXPECT_FALSE(RunStub().has_value());
    const auto restored = RunStub(" vol");
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(*restored, large);
}

}  // namespace
