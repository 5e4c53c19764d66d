// A front end that runs the backup on a worker thread and keeps calling the
// library from its window thread meanwhile: every call that reads or changes
// the selection, the lists or the options is refused with 170 for the whole
// run (its exclusion rebuild, listing and clearing included), and none of
// them crashes the run or changes what it backs up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "backup_pc.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

// A callback that both threads may call at once: it keeps what the test
// checks behind a lock.
struct Messages {
    std::mutex mutex;
    std::atomic<bool> runBegun{false};
    DWORD endFiles = 0;
    int ends = 0;
    int failures = 0;
    std::thread::id window;     // the thread whose counts are kept
    std::vector<DWORD> counts;  // files of each count that went through

    static Messages& Get() {
        static Messages messages;
        return messages;
    }
    static DWORD Callback(DWORD command, void* p1, DWORD, void* p2, DWORD, void*, DWORD, void*,
                          DWORD, void*, DWORD) {
        Messages& m = Get();
        if (command == PXDCOMMAND_CB_MAKEFILELIST_BEGIN) m.runBegun = true;
        std::lock_guard lock(m.mutex);
        if (command == PXDCOMMAND_CB_BACKUP_END) {
            ++m.ends;
            m.endFiles = *static_cast<const DWORD*>(p2);
        } else if (command == PXDCOMMAND_CB_BACKUP_FAILED) {
            ++m.failures;
        } else if (command == PXDCOMMAND_CB_ENGINE_EVENT18 && p1 &&
                   std::this_thread::get_id() == m.window) {
            // A count (the run's own progress counts come from the worker).
            m.counts.push_back(*static_cast<const DWORD*>(p1));
        }
        return 1;
    }
};

class RunThreads : public BackupPc {
protected:
    void SetUp() override {
        BackupPc::SetUp();
        fs::create_directories(Host() / "d/Backups");
    }

    // Enough small files in enough folders that listing them takes a while.
    std::map<std::string, std::string> Tree(int folders, int files) {
        std::map<std::string, std::string> content;
        for (int f = 0; f < folders; ++f) {
            for (int i = 0; i < files; ++i) {
                const std::string relative = "Users/alice/Documents/d" + std::to_string(f) + "/f" +
                                             std::to_string(i) + ".txt";
                const std::string bytes = "file " + std::to_string(f) + "." + std::to_string(i);
                machine_.Machine().WriteFile(relative, bytes);
                content["C/" + relative] = bytes;
            }
        }
        return content;
    }

    std::map<std::string, std::string> Restored() {
        const fs::path joined = Host() / "joined.zip";
        const fs::path out = Host() / "out";
        fs::remove_all(out);
        JoinFiles(Volumes(Host() / "d/Backups", "Nightly"), joined);
        if (Shell("7z x -tzip -y -pnot-set -o" + Quote(out) + " " + Quote(joined)).status != 0)
            return {};
        std::map<std::string, std::string> restored;
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                restored[fs::relative(e.path(), out).generic_string()] = FileBytes(e.path());
        return restored;
    }
};

TEST_F(RunThreads, CallsFromAnotherThreadDuringARunAreRefusedAndChangeNothing) {
    const auto tree = Tree(40, 50);
    ASSERT_EQ(SetCB(&Messages::Callback), 0u);
    Messages& m = Messages::Get();
    m.window = std::this_thread::get_id();

    // A few runs: the moments where the calls meet the run differ each time.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // What the window thread may have changed after the last run ended.
        ASSERT_EQ(ResetProfile(), 0u);
        ASSERT_EQ(SetDestinationFolder(u"D:\\Backups"), 0u);
        ASSERT_EQ(SetArchiveName(u"Nightly"), 0u);
        ASSERT_EQ(AddElement(u"C:\\Users\\alice\\Documents"), 0u);
        {
            std::lock_guard lock(m.mutex);
            m.runBegun = false;
            m.ends = m.failures = 0;
            m.endFiles = 0;
            m.counts.clear();
        }

        std::atomic<bool> done{false};
        std::thread worker([&] {
            EXPECT_EQ(MakeFileList(), 0u);
            done = true;
        });

        // The window thread: counts and list files from before the run
        // starts until it is over; once it has begun, choices that would
        // change it. Each call is refused or, for the counts and lists
        // outside the run, done.
        std::vector<DWORD> unexpected;
        int refused = 0;
        int choicesTried = 0;
        while (!done) {
            const bool begun = m.runBegun;
            for (DWORD r : {GetCount(), BuildLSTFile(u"C:\\list.lst")}) {
                if (r == ERROR_BUSY)
                    ++refused;
                else if (r != 0)
                    unexpected.push_back(r);
            }
            if (!begun || done) continue;
            ++choicesTried;
            const DWORD results[] = {
                SetArchiveName(u"Other"), SetDestinationFolder(u"C:\\"),
                SetPassword(u"secret"),   AddElement(u"C:\\Users\\bob"),
                SetImage(TRUE),           SetReferenceTimeGotFiles(FILETIME{1, 1})};
            // The run may end during these calls: then they may be done.
            const bool over = done;
            for (DWORD r : results) {
                if (r == ERROR_BUSY)
                    ++refused;
                else if (!over)
                    unexpected.push_back(r);
            }
        }
        worker.join();

        EXPECT_TRUE(unexpected.empty())
            << unexpected.size() << " calls neither refused nor done, first " << unexpected.front();
        EXPECT_GT(refused, 0);
        EXPECT_GT(choicesTried, 0);
        EXPECT_EQ(m.ends, 1);
        EXPECT_EQ(m.failures, 0);
        EXPECT_EQ(m.endFiles, tree.size());
        // A count that went through saw the whole selection.
        for (DWORD count : m.counts) EXPECT_EQ(count, tree.size());
        // The archive is the one chosen before the run, without a password.
        EXPECT_EQ(Restored(), tree);
    }
}

// A run started while another thread is inside an export (here the front
// end's answer to the end of a count) waits until that export is over: the
// two never go through the selection at once.
struct Meeting {
    static inline std::atomic<bool> countOver{false};
    static inline std::atomic<int> beganAfterCount{-1};  // -1 not begun, 0 no, 1 yes
    static inline std::atomic<bool> ended{false};
    static inline std::thread worker;

    static DWORD Callback(DWORD command, void*, DWORD, void*, DWORD, void*, DWORD, void*, DWORD,
                          void*, DWORD) {
        if (command == PXDCOMMAND_CB_GETCOUNT_DONE && !worker.joinable()) {
            worker = std::thread([] { EXPECT_EQ(MakeFileList(), 0u); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            countOver = true;  // GetCount returns right after this answer
        } else if (command == PXDCOMMAND_CB_MAKEFILELIST_BEGIN) {
            beganAfterCount = countOver ? 1 : 0;
        } else if (command == PXDCOMMAND_CB_BACKUP_END) {
            ended = true;
        }
        return 1;
    }
};

TEST_F(RunThreads, ARunWaitsForAnExportUnderWayOnAnotherThread) {
    Tree(2, 5);
    ASSERT_EQ(SetCB(&Meeting::Callback), 0u);
    ASSERT_EQ(SetDestinationFolder(u"D:\\Backups"), 0u);
    ASSERT_EQ(SetArchiveName(u"Nightly"), 0u);
    ASSERT_EQ(AddElement(u"C:\\Users\\alice\\Documents"), 0u);
    EXPECT_EQ(GetCount(), 0u);
    ASSERT_TRUE(Meeting::worker.joinable());
    Meeting::worker.join();
    EXPECT_EQ(Meeting::beganAfterCount, 1);
    EXPECT_TRUE(Meeting::ended);
}

}  // namespace
