// The commit of an archive in a folder it shares with other archives and
// other users: archive names that share a prefix, a stray name of another
// user that differs in case, and what dead jobs of other names left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "PXBackupEngine.h"
#include "child_process.h"
#include "engine_support.h"
#include "held_elsewhere.h"
#include "host_faults.h"
#include "temp_machine.h"
#include "volumes.h"
#include "win/lockfile.h"
#include "win/text.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

constexpr std::uint64_t kVolume = 64 * 1024;
using Content = std::map<std::string, std::string>;

class SharedFolder : public ::testing::Test {
protected:
    SharedFolder() : machine_("[drive D]\ntype = fixed\nroot = d\nfilesystem = NTFS\n") {}

    void SetUp() override {
        fs::create_directories(Storage());
        fs::create_directories(machine_.DriveC() / "Stub");
        fs::copy_file(HALVARD_STUB_SOURCE, machine_.DriveC() / "Stub/QuentaStub.exe");
    }
    void TearDown() override { pxengine::SetCommitStepHookForTesting(nullptr); }

    // Files below C:\Set<which>, poorly compressible, and what an archive holds of them.
    Content MakeSet(const std::string& which, int files, std::size_t size) {
        return MakeFileSet(machine_.DriveC(), which, files, size);
    }

    // A job of archive `name` in D:\Backups of the files below C:\Set<which>
    // (none for ""): its result.
    DWORD RunJob(const std::string& name, const std::string& which,
                 CPXEngineCallback* callback = nullptr) {
        CPXBackupEngine engine;
        engine.pCallback = callback;
        if (!which.empty()) {
            const std::u16string folder = u"C:\\Set" + std::u16string(which.begin(), which.end());
            engine.CreateFilters(u"TreeView_Folder", CPXString(folder.c_str()), nullptr, 4,
                                 nullptr);
        }
        engine.MakeFileList();
        const std::u16string wide(name.begin(), name.end());
        PXS_ARCHIVE_INFO job = BackupJob(kVolume);
        job.pszArchiveName = wide.c_str();
        return engine.BackupControl(&job);
    }

    // The job above in a child killed right before commit step `step`: its exit status.
    int RunKilledJob(const std::string& name, const std::string& which, unsigned step) {
        killAtStep = step;
        pxengine::SetCommitStepHookForTesting(&KillAtStep);
        const int status = InChild([&] { return RunJob(name, which) == 0 ? 0 : 1; });
        pxengine::SetCommitStepHookForTesting(nullptr);
        return status;
    }

    fs::path Storage() const { return machine_.Folder() / "d/Backups"; }

    // Makes D:\Backups a folder every user can write in, as /tmp is.
    void ShareStorage() {
        for (const fs::path& folder : {machine_.Folder(), machine_.Folder() / "d"})
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        ASSERT_EQ(::chmod(Storage().c_str(), 01777), 0);
    }

    // Another user (nobody) writes `bytes` to D:\\Backups\\<name> (makes a
    // folder for a name ending in "/"), or removes it for an empty `bytes`:
    // true when it could.
    bool AsAnotherUser(const std::string& name, const std::string& bytes) {
        const fs::path path = Storage() / name;
        return InChild([&] {
                   if (::setresgid(65534, 65534, 65534) != 0 ||
                       ::setresuid(65534, 65534, 65534) != 0)
                       return 1;
                   if (bytes.empty()) return ::remove(path.c_str()) == 0 ? 0 : 1;
                   if (name.back() == '/') return ::mkdir(path.c_str(), 0755) == 0 ? 0 : 1;
                   std::ofstream out(path, std::ios::binary);
                   out << bytes;
                   out.close();
                   return out ? 0 : 1;
               }) == 0;
    }

    // A well-formed journal of archive Backup's commit of `count` volumes by job `tag`.
    static std::string Journal(const std::string& tag, unsigned count) {
        const std::string text = "halvard volume commit 1\r\nname Backup\r\nextension lmx\r\ntag " +
                                 tag + "\r\nvolumes " + std::to_string(count) + "\r\n";
        std::string bytes = "\xFF\xFE";
        for (char c : text) bytes += std::string{c, '\0'};
        return bytes;
    }

    // The folder's files and their bytes.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& name : Names(Storage())) files[name] = FileBytes(Storage() / name);
        return files;
    }

    // What 7z extracts from the volumes of archive `name` joined; empty when it fails.
    Content Restored(const std::string& name) {
        const fs::path joined = machine_.Folder() / "joined.zip";
        const fs::path out = machine_.Folder() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        JoinFiles(ArchiveVolumes(Storage(), name), joined);
        if (Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(joined)).status != 0) return {};
        return Tree(out);
    }

    TempMachine machine_;
};

// Two archives whose names share a prefix, each killed at its first new
// volume put in place while the other one's job runs between the kill and
// the next job of the killed one: neither job takes the other's files.
TEST_F(SharedFolder, ArchivesWhoseNamesShareAPrefixKeepTheirOwnFiles) {
    const Content a = MakeSet("A", 2, 50000);
    const Content b = MakeSet("B", 3, 50000);
    const Content c = MakeSet("C", 1, 20000);
    for (const std::string other : {"PC.1", "PC.2024-01-15", "PC.15-01-2024"}) {
        for (const bool killShort : {false, true}) {
            const std::string killed = killShort ? "PC" : other;
            const std::string runner = killShort ? other : "PC";
            const std::string label = killed + " killed, " + runner + " run between";
            fs::remove_all(Storage());
            fs::create_directories(Storage());
            ASSERT_EQ(RunJob(killed, "A"), 0u) << label;
            const std::size_t earlierVolumes = ArchiveVolumes(Storage(), killed).size();
            ASSERT_GE(earlierVolumes, 2u) << label;
            // The journal, every earlier volume aside, then the first new one in place.
            ASSERT_EQ(RunKilledJob(killed, "B", 1 + static_cast<unsigned>(earlierVolumes) + 1), 99)
                << label;

            ASSERT_EQ(RunJob(runner, "C"), 0u) << label;
            EXPECT_EQ(Restored(runner), c) << label;

            ASSERT_EQ(RunJob(killed, ""), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << label;
            const Content restored = Restored(killed);
            EXPECT_TRUE(restored == a || restored == b)
                << label << ": " << restored.size() << " files restored";
            EXPECT_EQ(Restored(runner), c) << label;
            for (const auto& name : Names(Storage()))
                EXPECT_NE(name[0], '~') << label << ": " << name << " left";
        }
    }
}

// Another user puts a file beside the volumes whose name differs from one
// of theirs only in case: a name Windows takes for the volume's own. The
// job fails clearly and changes nothing, the earlier archive stays whole
// under its names, and once the file is gone the next job runs.
TEST_F(SharedFolder, AStrayNameOfAnotherUserThatDiffersInCaseIsAClearFailure) {
    ShareStorage();
    const Content earlier = MakeSet("A", 4, 50000);
    const Content later = MakeSet("B", 4, 48000);
    const Content small = MakeSet("S", 1, 1000);
    struct Case {
        const char* stray;
        const char* set;  // of the next job
        const Content& content;
    } const cases[] = {
        {"backup.2.lmx", "B", later},  // beside an earlier volume the new archive replaces
        {"BACKUP.1.EXE", "B", later},
        {"backup.4.lmx", "S", small},   // beside an earlier volume the new archive leaves out
        {"BackUp.3.lmx/", "B", later},  // a folder
    };
    for (const Case& c : cases) {
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        ShareStorage();
        ASSERT_EQ(RunJob("Backup", "A"), 0u) << c.stray;
        ASSERT_EQ(ArchiveVolumes(Storage()).size(), 4u) << c.stray;
        ASSERT_TRUE(AsAnotherUser(c.stray, "another user's file")) << c.stray;
        const auto before = Snapshot();

        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(RunJob("Backup", c.set), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << c.stray;
            EXPECT_TRUE(Snapshot() == before)
                << c.stray << ": " << testing::PrintToString(Names(Storage()));
            EXPECT_TRUE(Restored("Backup") == earlier) << c.stray;
        }
        ASSERT_TRUE(AsAnotherUser(c.stray, "")) << c.stray;
        EXPECT_EQ(RunJob("Backup", c.set), 0u) << c.stray;
        EXPECT_TRUE(Restored("Backup") == c.content) << c.stray;
    }
}

// Where volumes move by a link and a removal, a job killed between the two
// as it moves an earlier volume aside leaves that volume under two names;
// the next job puts it back under its name, spelled as the folder lists it
// ("backup"), though the job spells the archive "Backup".
TEST_F(SharedFolder, AMoveAsideCutShortIsUndoneWhateverTheCaseOfTheEarlierNames) {
    const Content earlier = MakeSet("A", 2, 50000);
    MakeSet("B", 3, 50000);
    ASSERT_EQ(RunJob("backup", "A"), 0u);
    const auto volumes = ArchiveVolumes(Storage(), "backup");
    ASSERT_GE(volumes.size(), 2u);
    ScopedHostFaults faults;
    HostFaults::NoReplaceUnsupported(true);
    killAtStep = 2;  // the journal, then the first earlier volume aside
    pxengine::SetCommitStepHookForTesting([](unsigned step) {
        if (step == killAtStep) HostFaults::ExitAfterNextLink(99);
    });
    ASSERT_EQ(InChild([&] { return RunJob("Backup", "B") == 0 ? 0 : 1; }), 99);
    pxengine::SetCommitStepHookForTesting(nullptr);

    EXPECT_EQ(RunJob("Backup", ""), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    std::vector<std::string> expected;
    for (const auto& volume : volumes) expected.push_back(volume.filename());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_TRUE(Restored("backup") == earlier);
}

// A job that does not run privileged cannot remove what another user put
// in a shared folder at a name of its leftovers: the file stays, and the
// job and the next ones run all the same.
TEST_F(SharedFolder, ALeftoverOfAnotherUserThatTheJobCannotRemoveBlocksNoJob) {
    ShareStorage();
    const Content b = MakeSet("B", 1, 1000);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    const std::vector<std::string> strays = {"~Backup.1." + tag + ".new",
                                             "~Backup." + tag + ".draft"};
    for (const auto& name : strays)
        WriteBytes(Storage() / name, "another user's");  // root's, not nobody's
    for (int run = 0; run < 2; ++run) {
        const std::string result = AsNobody([&] { return std::to_string(RunJob("Backup", "B")); });
        EXPECT_EQ(result, "0") << "run " << run;
    }
    std::vector<std::string> expected = strays;
    expected.push_back("Backup.1.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_TRUE(Restored("Backup") == b);
}

// A job running as root was killed holding the lock of a user's archive:
// its lock file (root's, mode 0644, in the user's own folder) does not stop
// the user's next jobs. One of mode 0600, which the user may not even read,
// fails the job at once, nothing written, and the job names it.
TEST_F(SharedFolder, ALockFileAnotherOwnerLeftBlocksNoJob) {
    ShareStorage();
    ASSERT_EQ(::chown(Storage().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(Storage().c_str(), 0755), 0);
    const Content b = MakeSet("B", 1, 1000);
    const fs::path lock = Storage() / "~backup.lock";
    const auto leave = [&](mode_t mode) {
        WriteBytes(lock, "");  // root's
        ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
    };
    leave(0644);
    for (int run = 0; run < 2; ++run) {
        const std::string result = AsNobody([&] { return std::to_string(RunJob("Backup", "B")); });
        EXPECT_EQ(result, "0") << "run " << run;
    }
    EXPECT_EQ(Names(Storage()), std::vector<std::string>{"Backup.1.exe"});
    EXPECT_TRUE(Restored("Backup") == b);

    leave(0600);
    const auto before = Snapshot();
    const std::string result = AsNobody([&] {
        RecordingCallback recorder;
        const auto start = std::chrono::steady_clock::now();
        const DWORD error = RunJob("Backup", "B", &recorder);
        const bool atOnce = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
        std::string named;
        for (const auto& e : recorder.Of(PXENGINE_EVENT_NOT_OURS))
            named += win::Utf16ToUtf8(e.text) + ";";
        return std::to_string(error) + (atOnce ? " at once " : " late ") + named;
    });
    EXPECT_EQ(result, "5 at once D:\\Backups\\~backup.lock;");
    EXPECT_TRUE(Snapshot() == before);
}

// A self-extractor that is there but that the job cannot look at (a folder
// the user may not search, as no descriptor left would do too) fails the
// job with that error, the earlier backup kept: a backup written without it
// would not restore itself. One that is not there at all is no failure.
TEST_F(SharedFolder, ASelfExtractorThatCannotBeLookedAtFailsTheJob) {
    ShareStorage();
    const Content earlier = MakeSet("A", 2, 1000);
    MakeSet("B", 2, 1000);
    EXPECT_EQ(AsNobody([&] { return std::to_string(RunJob("Backup", "A")); }), "0");
    const fs::path stub = machine_.DriveC() / "Stub";
    ASSERT_EQ(::chmod(stub.c_str(), 0700), 0);  // root's: nobody may not search it
    EXPECT_EQ(AsNobody([&] { return std::to_string(RunJob("Backup", "B")); }), "5");
    EXPECT_TRUE(Restored("Backup") == earlier);
    EXPECT_EQ(Names(Storage()), std::vector<std::string>{"Backup.1.exe"});
    fs::remove_all(stub);
    EXPECT_EQ(AsNobody([&] { return std::to_string(RunJob("Backup", "B")); }), "0");
}

// Names another user can plant in a shared folder: a link at a name the
// job creates sends nothing elsewhere (the job fails, or the link goes), and
// removing read-only volumes that have other names (a snapshot made with
// hard links) leaves those names' mode alone.
TEST_F(SharedFolder, NothingIsCreatedOrChangedThroughAPlantedLink) {
    const Content earlier = MakeSet("A", 3, 50000);
    const Content later = MakeSet("B", 2, 50000);
    ASSERT_EQ(RunJob("Backup", "A"), 0u);
    const fs::path elsewhere = machine_.Folder() / "d/Elsewhere";
    fs::create_directories(elsewhere);
    for (const std::string name : {"~backup.lock", "~Backup.lock", "~backup.journal"}) {
        const fs::path victim = elsewhere / "victim";
        fs::create_symlink(victim, Storage() / name);
        EXPECT_NE(RunJob("Backup", "B"), 0u) << name;
        EXPECT_FALSE(fs::exists(victim)) << name;
        EXPECT_TRUE(Restored("Backup") == earlier) << name;
        fs::remove(Storage() / name);
        fs::remove(victim);
    }

    const auto volumes = ArchiveVolumes(Storage());
    for (const auto& volume : volumes)
        fs::permissions(volume, fs::perms::owner_read | fs::perms::others_read);
    const fs::path snapshot = machine_.Folder() / "d/Snapshot";
    ASSERT_EQ(Shell("cp -al " + Quote(Storage()) + " " + Quote(snapshot)).status, 0);
    EXPECT_EQ(RunJob("Backup", "B"), 0u);
    EXPECT_TRUE(Restored("Backup") == later);
    for (const auto& volume : volumes) {
        const fs::path copy = snapshot / volume.filename();
        EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::others_read)
            << copy;
    }
    EXPECT_TRUE(Tree(snapshot).size() == volumes.size());
}

// Runs whose archive name is never used again (a name of its date and
// time, or an archive the user renamed) leave what they left when they
// died; the next job in the folder, of any name, removes it. A live job's
// files, and a dead commit that its own name's next job settles, stay.
TEST_F(SharedFolder, LeftoversOfRunsWhoseNameIsNotReusedGo) {
    MakeSet("A", 3, 50000);
    const Content b = MakeSet("B", 1, 1000);
    const Content c = MakeSet("C", 2, 50000);
    // Killed right before its journal goes in place: its volumes, its
    // draft and its lock file are left. (Each run would remove what the
    // one before it left: those are kept aside until all three died.)
    const fs::path aside = machine_.Folder() / "aside";
    fs::create_directories(aside);
    for (const std::string name :
         {"Backup_2024-01-15_10-00-00", "Backup_2024-01-15_11-30-00", "PC.2024-01-16"}) {
        ASSERT_EQ(RunKilledJob(name, "A", 1), 99) << name;
        for (const auto& left : Names(Storage())) fs::rename(Storage() / left, aside / left);
    }
    for (const auto& left : Names(aside)) fs::rename(aside / left, Storage() / left);
    ASSERT_EQ(Names(Storage()).size(), 3u * 5);
    // A dead commit of another name: its own next job finishes or undoes it.
    ASSERT_EQ(RunJob("Kept", "B"), 0u);
    ASSERT_EQ(RunKilledJob("Kept", "C", 3), 99);
    std::vector<std::string> kept;
    for (const auto& name : Names(Storage()))
        if (name.find("Kept") != std::string::npos || name.find("kept") != std::string::npos)
            kept.push_back(name);
    // A live job of another name, at work.
    win::LockFile live;
    ASSERT_EQ(live.Acquire(u"D:\\Backups\\~live.lock", 0), 0u);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    const std::vector<std::string> liveFiles = {"~Live.1." + tag + ".new",
                                                "~Live." + tag + ".draft"};
    for (const auto& name : liveFiles) WriteBytes(Storage() / name, "a live job's");
    // Not of this engine: another program's lock file, notes.
    const std::vector<std::string> others = {"~office.lock", "~Notes.txt",
                                             "~Notes.1." + tag + ".tmp"};
    for (const auto& name : others) WriteBytes(Storage() / name, "someone else's");

    ASSERT_EQ(RunJob("Backup", "B"), 0u);
    std::vector<std::string> expected = {"Backup.1.exe", "~live.lock"};
    for (const auto& names : {kept, liveFiles, others})
        expected.insert(expected.end(), names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_TRUE(Restored("Backup") == b);

    // Once the live job is over and the dead commit settled, nothing else is left.
    live.Release();
    ASSERT_EQ(RunJob("Kept", ""), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    const Content restored = Restored("Kept");
    EXPECT_TRUE(restored == b || restored == c);
    ASSERT_EQ(RunJob("Backup", "B"), 0u);
    expected = others;
    expected.push_back("Backup.1.exe");
    for (const auto& volume : ArchiveVolumes(Storage(), "Kept"))
        expected.push_back(volume.filename());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
}

// Lock files of other names: "~<x>.lock" is a name any program may give its
// own lock. A lone one stays, held or not; one goes only with leftovers of
// our naming scheme that the job removes, and neither goes while any process
// holds the lock file by any kind of lock (flock(), or a record lock on
// bytes other than those the engine's lock covers) or by a lease, which the
// job's own lock does not see. Once the holders are gone, the next job removes both.
TEST_F(SharedFolder, AnotherProgramsLockFilesStay) {
    const Content b = MakeSet("B", 1, 1000);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    using Kind = HeldElsewhere::Kind;
    struct Case {
        const char* name;
        std::optional<Kind> held;  // by another process, while the first job runs
        bool leftover;             // "~<name>.1.<tag>.new" beside the lock file
    };
    const Case cases[] = {
        {"myapp", std::nullopt, false},
        {"editor", Kind::Flock, false},
        {"writer", Kind::Flock, true},
        {"viewer", Kind::RecordAway, true},
        {"player", Kind::OpenFileDescription, true},
        {"server", Kind::ReadLease, true},
        {"client", Kind::WriteLease, true},
    };
    std::vector<std::unique_ptr<HeldElsewhere>> holders;
    std::vector<std::string> stay = {"Backup.1.exe"};
    std::vector<std::string> stayAfter = {"Backup.1.exe"};  // once every holder is gone
    for (const Case& c : cases) {
        const std::string lock = std::string("~") + c.name + ".lock";
        WriteBytes(Storage() / lock, "");
        stay.push_back(lock);
        if (c.leftover) {
            const std::string left = std::string("~") + c.name + ".1." + tag + ".new";
            WriteBytes(Storage() / left, "left by a dead job");
            stay.push_back(left);
        } else {
            stayAfter.push_back(lock);
        }
        if (c.held) {
            holders.push_back(std::make_unique<HeldElsewhere>(Storage() / lock, *c.held));
            ASSERT_TRUE(holders.back()->Held()) << c.name;
        }
    }
    std::sort(stay.begin(), stay.end());
    std::sort(stayAfter.begin(), stayAfter.end());

    ASSERT_EQ(RunJob("Backup", "B"), 0u);
    EXPECT_EQ(Names(Storage()), stay);
    // Last first: each holder's process keeps what the earlier ones' had open.
    for (; !holders.empty(); holders.pop_back())
        EXPECT_TRUE(holders.back()->Release()) << "the job broke a holder's lease";
    ASSERT_EQ(RunJob("Backup", "B"), 0u);
    EXPECT_EQ(Names(Storage()), stayAfter);
    EXPECT_TRUE(Restored("Backup") == b);
}

// A user's own files whose names end in dates or version numbers where a
// job's tag would stand are no job's leftovers: a job of any name leaves them.
TEST_F(SharedFolder, UserFilesWithDatesWhereATagWouldStandStay) {
    const Content b = MakeSet("B", 1, 1000);
    const std::vector<std::string> users = {
        "~Notes.1.2024-01-15.new", "~Notes.2.15-01-2024.old",  "~Minutes.2024-01-15.draft",
        "~Plan.1-2-3.failed",      "~Backup.1.2024-01-15.new", "~Backup.2024-01-15.draft"};
    for (const auto& name : users) WriteBytes(Storage() / name, "a user's file");
    ASSERT_EQ(RunJob("Backup", "B"), 0u);
    std::vector<std::string> expected = users;
    expected.push_back("Backup.1.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_TRUE(Restored("Backup") == b);
}

// Another user plants, in a shared folder, a commit journal or the files
// of one (a failure mark, a new or an earlier volume) beside an archive:
// acted on, they would undo a commit that never ran (the volumes moved to
// side names and, the job being privileged, removed) or slip a volume into
// the archive. The job fails with 5, names the file, and changes nothing.
TEST_F(SharedFolder, AnotherUsersJournalOrFilesOfItsCommitAreNeverActedOn) {
    const Content earlier = MakeSet("A", 3, 50000);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    const auto side = [&](unsigned n, const char* kind) {
        return "~Backup." + std::to_string(n) + "." + tag + "." + kind;
    };
    const std::string mark = "~Backup." + tag + ".failed";
    struct Case {
        const char* label;
        bool ourJournal;                   // root's journal, as a dead job of root's leaves it
        unsigned volumes;                  // the journal names
        std::vector<std::string> planted;  // by the other user
        std::vector<std::string> ours;     // by root, beside the journal
        std::string named;                 // the file the job names
    };
    ASSERT_EQ(RunJob("Backup", "A"), 0u);
    const unsigned count = static_cast<unsigned>(ArchiveVolumes(Storage()).size());
    ASSERT_GE(count, 2u);
    const std::vector<Case> cases = {
        {"journal and failure mark",
         false,
         count,
         {"~backup.journal", mark, side(1, "new")},
         {},
         "~backup.journal"},
        {"journal naming a junk volume",
         false,
         count + 1,
         {"~backup.journal", side(count + 1, "new")},
         {},
         "~backup.journal"},
        {"failure mark beside our journal", true, count, {mark}, {}, mark},
        {"new volume named by our journal",
         true,
         count + 1,
         {side(count + 1, "new")},
         {},
         side(count + 1, "new")},
        {"earlier volume named by our journal",
         true,
         2,
         {side(count + 1, "old")},
         {side(1, "new"), side(2, "new")},
         side(count + 1, "old")},
    };
    for (const Case& c : cases) {
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        ShareStorage();
        ASSERT_EQ(RunJob("Backup", "A"), 0u) << c.label;
        const std::string journal = Journal(tag, c.volumes);
        for (const auto& name : c.planted)
            ASSERT_TRUE(AsAnotherUser(name, name == "~backup.journal" ? journal : "junk volume"))
                << c.label;
        if (c.ourJournal) WriteBytes(Storage() / "~backup.journal", journal);
        for (const auto& name : c.ours) WriteBytes(Storage() / name, "a new volume");
        const auto before = Snapshot();

        RecordingCallback recorder;
        // A job that would fail anyway (nothing to back up): what recovery
        // did before it stays.
        EXPECT_EQ(RunJob("Backup", "", &recorder), static_cast<DWORD>(ERROR_ACCESS_DENIED))
            << c.label;
        EXPECT_TRUE(Snapshot() == before)
            << c.label << ": " << testing::PrintToString(Names(Storage()));
        EXPECT_TRUE(Restored("Backup") == earlier) << c.label;
        std::vector<std::u16string> named;
        for (const auto& e : recorder.Of(PXENGINE_EVENT_NOT_OURS)) named.push_back(e.text);
        EXPECT_EQ(named,
                  std::vector<std::u16string>{u"D:\\Backups\\" +
                                              std::u16string(c.named.begin(), c.named.end())})
            << c.label;
    }
}

// What another user left at the names of dead jobs' files, of this archive
// name or another, is not this job's to remove: it stays, and the job runs.
TEST_F(SharedFolder, AnotherUsersFilesAtLeftoverNamesStay) {
    ShareStorage();
    const Content b = MakeSet("B", 1, 1000);
    const std::string tag = "4242-5f3a9c0d1e2b-1";
    const std::vector<std::string> strays = {"~Backup.1." + tag + ".new",
                                             "~Backup." + tag + ".draft", "~Gone.2." + tag + ".old",
                                             "~Gone." + tag + ".failed"};
    for (const auto& name : strays) ASSERT_TRUE(AsAnotherUser(name, "another user's")) << name;
    EXPECT_EQ(RunJob("Backup", "B"), 0u);
    std::vector<std::string> expected = strays;
    expected.push_back("Backup.1.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Storage()), expected);
    EXPECT_TRUE(Restored("Backup") == b);
}

// A job that does not run privileged, in a shared folder, finishes or
// undoes its own dead commit: the journal and its files are its user's.
TEST_F(SharedFolder, AnUnprivilegedUsersJobRecoversItsOwnKilledCommit) {
    ShareStorage();
    const Content a = MakeSet("A", 3, 50000);
    const Content b = MakeSet("B", 2, 50000);
    for (const bool placed :
         {false, true}) {  // killed moving an earlier volume aside, or with a new one placed
        fs::remove_all(Storage());
        fs::create_directories(Storage());
        ShareStorage();
        const std::string results = AsNobody([&] {
            const DWORD first = RunJob("Backup", "A");
            // The journal, every earlier volume aside, then the new ones in place.
            const unsigned earlier = static_cast<unsigned>(ArchiveVolumes(Storage()).size());
            const int killed = RunKilledJob("Backup", "B", placed ? earlier + 3 : 2);
            const bool journalLeft = fs::exists(Storage() / "~backup.journal");
            const DWORD next = RunJob("Backup", "");
            return std::to_string(first) + " " + std::to_string(killed) + " " +
                   (journalLeft ? "journal " : "none ") + std::to_string(next);
        });
        EXPECT_EQ(results, "0 99 journal 18") << "placed " << placed;
        EXPECT_TRUE(Restored("Backup") == (placed ? b : a)) << "placed " << placed;
        for (const auto& name : Names(Storage())) EXPECT_NE(name[0], '~') << name << " left";
    }
}

}  // namespace
