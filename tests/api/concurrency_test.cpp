// Runs that meet: two front ends backing up to one destination and archive
// name at once, parallel records in the list of backups, a run that finds
// the archive busy, a cancel with the last progress message, and calls from
// the callback while a run goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "backup_pc.h"
#include "held_elsewhere.h"
#include "volumes.h"
#include "win/lockfile.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

class Concurrent : public BackupPc {
protected:
    void SetUp() override {
        BackupPc::SetUp();
        fs::create_directories(Host() / "d/Backups");
    }
    void TearDown() override { pxengine::SetArchiveLockWaitForTesting(0); }

    // Files of one folder below C:\Users\alice: archive entry -> content.
    std::map<std::string, std::string> Folder(const std::string& folder, int files) {
        std::map<std::string, std::string> content;
        for (int i = 0; i < files; ++i) {
            const std::string relative = "Users/alice/" + folder + "/f" + std::to_string(i) + ".txt";
            const std::string bytes = Noise(30000 + i, static_cast<std::uint32_t>(folder.size() * 31 + i));
            File(relative, bytes, false);
            content["C/" + relative] = bytes;
        }
        return content;
    }

    // A front end's choices: the folder, D:\Backups, "Nightly".
    void Choose(const std::string& folder) {
        ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        SetDestinationFolder(u"D:\\Backups");
        SetArchiveName(u"Nightly");
        const std::u16string path = u"C:\\Users\\alice\\" + std::u16string(folder.begin(), folder.end());
        AddElement(path.c_str());
    }

    std::map<std::string, std::string> Restored() {
        const fs::path joined = Host() / "joined.zip";
        const fs::path out = Host() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        JoinFiles(Volumes(Host() / "d/Backups", "Nightly"), joined);
        if (Shell("7z x -tzip -y -o" + Quote(out) + " " + Quote(joined)).status != 0) return {};
        return Tree(out);
    }

    // Only volumes of "Nightly" in the destination, from 1 without a gap.
    void ExpectOnlyVolumes() {
        const auto volumes = Volumes(Host() / "d/Backups", "Nightly");
        EXPECT_EQ(Names(Host() / "d/Backups").size(), volumes.size());
    }

    std::string Entries() { return PythonXml(ListOfBackups(), "print(len(r.findall('backup')))\n"); }
};

TEST_F(Concurrent, TwoFrontEndsOnOneNameLeaveOneWholeArchiveAndEveryEntry) {
    const auto documents = Folder("Documents", 4);
    const auto music = Folder("Music", 2);
    constexpr int kRuns = 3;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            Choose(c == 0 ? "Documents" : "Music");
            int notWhole = 0;
            for (int run = 0; run < kRuns; ++run) {
                Recorder::Get().Clear();
                if (MakeFileList() != 0 || Recorder::Get().messages.back().command != PXDCOMMAND_CB_BACKUP_END)
                    ++notWhole;
            }
            _exit(notWhole);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);  // every run ended with its backup
    }
    const auto restored = Restored();
    EXPECT_TRUE(restored == documents || restored == music) << restored.size() << " files restored";
    ExpectOnlyVolumes();
    EXPECT_EQ(Entries(), std::to_string(2 * kRuns) + "\n");
}

TEST_F(Concurrent, ParallelRecordsInTheListOfBackupsAreAllKept) {
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    constexpr int kRecords = 12;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            for (int i = 0; i < kRecords; ++i) {
                const std::string text = "p" + std::to_string(c) + "-" + std::to_string(i);
                const std::u16string description(text.begin(), text.end());
                AddOneBackupIntoXMLKRBackups(description.c_str(), 2026, 12, 17, 12, 0, i);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) waitpid(child, nullptr, 0);
    std::string expected;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kRecords; ++i) expected += "p" + std::to_string(c) + "-" + std::to_string(i) + "\n";
    // Each process's own entries in its order; the two interleaved.
    EXPECT_EQ(PythonXml(ListOfBackups(),
                        "d = [b.find('description').text for b in r.findall('backup')]\n"
                        "d.sort(key=lambda t: (t.split('-')[0], int(t.split('-')[1])))\n"
                        "print('\\n'.join(d))\n"),
              expected);
    EXPECT_FALSE(fs::exists(ListOfBackups().parent_path() / "~KRBackups.xml.lock"));
}

TEST_F(Concurrent, ARunThatFindsTheArchiveBusyFailsAfterTheWaitAndWritesNothing) {
    Folder("Documents", 1);
    Choose("Documents");
    machine_.OpenLog(0xFFFF);
    win::LockFile other;  // another front end's job on D:\Backups\Nightly
    ASSERT_EQ(other.Acquire(u"D:\\Backups\\~nightly.lock", 0), 0u);
    pxengine::SetArchiveLockWaitForTesting(200);
    Recorder::Get().Clear();
    EXPECT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_FAILED);
    other.Release();
    EXPECT_TRUE(Names(Host() / "d/Backups").empty());
    EXPECT_FALSE(fs::exists(ListOfBackups()));
    bool busyLine = false, errorLine = false;
    for (const auto& line : machine_.LogLines()) {
        busyLine |= line.find(u"another backup of Nightly into D:\\Backups is running") != std::u16string::npos;
        errorLine |= line.find(u"(Error 33)") != std::u16string::npos;
    }
    EXPECT_TRUE(busyLine);
    EXPECT_TRUE(errorLine);
}

// The wait for another run on the archive is part of this run: the front
// end hears its 0 % at once, and a cancel it gives meanwhile (from its own
// thread, as a cancel button does) ends the run within a second, not when
// the 30 s wait is over.
TEST_F(Concurrent, ARunWaitingForTheArchiveSendsProgressAndSeesACancelWithinASecond) {
    Folder("Documents", 1);
    Choose("Documents");
    win::LockFile other;  // another front end's job on D:\Backups\Nightly
    ASSERT_EQ(other.Acquire(u"D:\\Backups\\~nightly.lock", 0), 0u);
    Recorder::Get().Clear();
    std::chrono::steady_clock::time_point firstProgress{};
    Recorder::Get().answer = [&](const RecordedMessage& m) {
        if (m.command == PXDCOMMAND_CB_PROGRESS &&
            firstProgress == std::chrono::steady_clock::time_point{})
            firstProgress = std::chrono::steady_clock::now();
        return 1u;
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        SetCancel(TRUE);
    });
    EXPECT_EQ(MakeFileList(), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    other.Release();

    std::vector<DWORD> progress;
    for (const RecordedMessage& m : Recorder::Get().messages)
        if (m.command == PXDCOMMAND_CB_PROGRESS) progress.push_back(m.data[0].value);
    EXPECT_EQ(progress, std::vector<DWORD>{0});
    EXPECT_LT(firstProgress - start,
              std::chrono::milliseconds(600));  // before the cancel: during the wait
    EXPECT_LT(took, std::chrono::milliseconds(1600));
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 0u);
    EXPECT_TRUE(Names(Host() / "d/Backups").empty());
    EXPECT_FALSE(fs::exists(ListOfBackups()));
}

// While another front end's job holds the archive (a process of its own),
// the waiting run asks the front end each second, and a cancel given as the
// answer to any of those messages ends the run within a second, having
// written nothing.
TEST_F(Concurrent, ARunWaitingForTheArchiveAsksEachSecondAndACancelAtAnyMessageEndsIt) {
    using Clock = std::chrono::steady_clock;
    Folder("Documents", 1);
    Choose("Documents");
    std::ofstream(Host() / "d/Backups/~nightly.lock").flush();
    HeldElsewhere other(Host() / "d/Backups/~nightly.lock");
    ASSERT_TRUE(other.Held());
    // Long enough that a run which does not hear the cancel ends by the
    // wait alone, well after what is asked here.
    pxengine::SetArchiveLockWaitForTesting(8000);
    for (const std::size_t cancelAt : {std::size_t{2}, std::size_t{5}}) {
        SCOPED_TRACE(cancelAt);
        Recorder::Get().Clear();
        std::vector<Clock::time_point> asked;
        Recorder::Get().answer = [&](const RecordedMessage& m) {
            if (m.command != PXDCOMMAND_CB_PROGRESS) return 1u;
            asked.push_back(Clock::now());
            return asked.size() == cancelAt ? 0u : 1u;
        };
        EXPECT_EQ(MakeFileList(), 0u);
        const auto ended = Clock::now();

        ASSERT_EQ(asked.size(), cancelAt) << "asked until the cancel, then no more";
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_LT(asked[i] - asked[i - 1], std::chrono::milliseconds(1300)) << "message " << i + 1;
        EXPECT_LT(ended - asked.back(), std::chrono::milliseconds(1000)) << "ended within a second";
        const RecordedMessage& end = Recorder::Get().messages.back();
        EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
        EXPECT_EQ(end.data[1].value, 0u);
        EXPECT_EQ(Names(Host() / "d/Backups"), std::vector<std::string>{"~nightly.lock"});
        EXPECT_FALSE(fs::exists(ListOfBackups()));
    }
}

TEST_F(Concurrent, ACancelWithTheLastProgressMessageKeepsTheEarlierBackup) {
    const auto first = Folder("Documents", 1);
    Choose("Documents");
    ASSERT_EQ(MakeFileList(), 0u);
    const auto volumes = Volumes(Host() / "d/Backups", "Nightly");
    ASSERT_EQ(volumes.size(), 1u);
    const std::string earlier = FileBytes(volumes[0]);

    File("Users/alice/Documents/f0.txt", "changed", false);
    Recorder::Get().Clear();
    Recorder::Get().answer = [](const RecordedMessage& m) {
        return m.command == PXDCOMMAND_CB_PROGRESS && m.data[0].value == 100 ? 0u : 1u;
    };
    EXPECT_EQ(MakeFileList(), 0u);
    EXPECT_TRUE(PXFBackup.PXBackupEngine.bCancel);
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 0u);
    EXPECT_EQ(FileBytes(volumes[0]), earlier);
    ExpectOnlyVolumes();
    EXPECT_EQ(Restored(), first);
    EXPECT_EQ(Entries(), "1\n");
}

// A cancel that comes while the job puts its archive in place is too late:
// the new archive is what the folder holds, so the run is recorded and told
// as one that ended.
TEST_F(Concurrent, ACancelDuringTheCommitIsTooLateAndTheRunIsRecorded) {
    Folder("Documents", 1);
    Choose("Documents");
    ASSERT_EQ(MakeFileList(), 0u);
    ASSERT_EQ(Entries(), "1\n");

    const auto second = Folder("Documents", 2);
    Recorder::Get().Clear();
    pxengine::SetCommitStepHookForTesting([](unsigned step) {
        if (step == 1) SetCancel(TRUE);
    });
    EXPECT_EQ(MakeFileList(), 0u);
    pxengine::SetCommitStepHookForTesting(nullptr);
    EXPECT_EQ(Restored(), second);
    ExpectOnlyVolumes();
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, 2u);
    EXPECT_EQ(Entries(), "2\n");
}

TEST_F(Concurrent, CallsFromTheCallbackThatWouldChangeTheListDuringARunAreRefused) {
    const auto documents = Folder("Documents", 5);
    Choose("Documents");
    machine_.OpenLog(0xFFFF);
    static std::vector<DWORD> results;
    results.clear();
    Recorder::Get().Clear();
    Recorder::Get().answer = [](const RecordedMessage& m) -> DWORD {
        static bool inside = false;
        if (m.command != PXDCOMMAND_CB_PROGRESS || inside || !results.empty()) return 1;
        inside = true;
        results.push_back(GetCount());
        results.push_back(BuildLSTFile(u"C:\\list.lst"));
        results.push_back(MakeFileList());
        inside = false;
        return 1;
    };
    EXPECT_EQ(MakeFileList(), 0u);
    EXPECT_EQ(results, (std::vector<DWORD>{ERROR_BUSY, ERROR_BUSY, 1}));
    const RecordedMessage& end = Recorder::Get().messages.back();
    EXPECT_EQ(end.command, PXDCOMMAND_CB_BACKUP_END);
    EXPECT_EQ(end.data[1].value, documents.size());
    EXPECT_EQ(Restored(), documents);
    EXPECT_FALSE(fs::exists(C() / "list.lst"));
    int refused = 0;
    for (const auto& line : machine_.LogLines()) refused += line.find(u"refused: a backup is running") != std::u16string::npos;
    EXPECT_EQ(refused, 3);
}

}  // namespace
