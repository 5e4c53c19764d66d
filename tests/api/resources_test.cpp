// A run in a process that has almost no descriptor left: it ends, with its
// error, and holds no lock afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup_pc.h"
#include "child_process.h"
#include "win/lockfile.h"

namespace fs = std::filesystem;
using namespace halvard::testing;

namespace {

// Descriptors this process has open.
rlim_t OpenDescriptors() {
    rlim_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count - 1;  // the listing's own
}

// How a run in a child process ended (1 is the sanitizers' own stop).
enum Outcome : int {
    kFailed = 10,    // BACKUP_FAILED, the archive's lock free again
    kEnded = 11,     // BACKUP_END, the archive's lock free again
    kOtherEnd = 12,  // the last message was neither
    kLockHeld = 13,  // the archive's lock still taken after the run
    kNoLimit = 14,   // the limit could not be set
};
constexpr int kSanitizerStop = 1;

class Resources : public BackupPc {
protected:
    void SetUp() override {
        BackupPc::SetUp();
        fs::create_directories(Host() / "d/Backups");
        File("Users/alice/Documents/a.txt", Noise(20000, 1), false);
        File("Users/alice/Documents/b.txt", Noise(20000, 2), false);
    }

    // A run left with `free` descriptors; how it ended (Outcome).
    int RunWithFreeDescriptors(rlim_t free) {
        if (SetCB(Recorder::Callback()) != 0) return kOtherEnd;
        SetDestinationFolder(u"D:\\Backups");
        SetArchiveName(u"Nightly");
        AddElement(u"C:\\Users\\alice\\Documents");
        rlimit was{};
        getrlimit(RLIMIT_NOFILE, &was);
        rlimit tight = was;
        tight.rlim_cur = OpenDescriptors() + free;
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return kNoLimit;
        Recorder::Get().Clear();
        MakeFileList();
        setrlimit(RLIMIT_NOFILE, &was);
        win::LockFile lock;  // another handle: refused while the run still holds it
        if (lock.Acquire(u"D:\\Backups\\~nightly.lock", 0) != 0) return kLockHeld;
        lock.Release();
        const DWORD last = Recorder::Get().messages.empty() ? 0 : Recorder::Get().messages.back().command;
        return last == PXDCOMMAND_CB_BACKUP_FAILED ? kFailed : last == PXDCOMMAND_CB_BACKUP_END ? kEnded : kOtherEnd;
    }
};

// Each case runs in a fresh process of its own (the test binary started
// again), given 30 s to end. The sanitizers' check of an object's dynamic
// type opens a pipe at each look: with no descriptor left it takes a sound
// object for a bad one and stops the process. Such a case tells nothing;
// enough of the others must see the run end.
TEST_F(Resources, ARunWithAlmostNoDescriptorLeftEndsWithItsErrorAndHoldsNoLock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // That stop is an exit with 1, not an abort, whatever the suite asks.
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string options = given ? given : "";
    setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "abort_on_error=0").c_str(), 1);
    int failedRuns = 0;
    for (rlim_t free = 0; free <= 8; ++free) {
        SCOPED_TRACE(testing::Message() << free << " descriptors free");
        // Near none left, the run fails with the error it met; with enough
        // left it backs up. Either way it ends and leaves the archive's
        // lock free.
        const auto endedAndFree = [&failedRuns](int status) {
            if (!WIFEXITED(status)) return false;
            const int outcome = WEXITSTATUS(status);
            failedRuns += outcome == kFailed;
            return outcome == kSanitizerStop || outcome == kFailed || outcome == kEnded;
        };
        EXPECT_EXIT(
            {
                alarm(30);
                _exit(RunWithFreeDescriptors(free));
            },
            endedAndFree, "");
    }
    if (given)
        setenv("ASAN_OPTIONS", given, 1);
    else
        unsetenv("ASAN_OPTIONS");
    EXPECT_GT(failedRuns, 0) << "a run with too few descriptors failed with its error";
}

// The lowest descriptor number free: a limit at it leaves none.
rlim_t LowestFreeDescriptor() {
    const int fd = ::dup(0);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

// A destination that is there but cannot be looked at for want of a
// descriptor (at a limit of 5 in a small front end) is never called
// missing: the run fails with the error it met, named in the trace log, or
// backs up. The run before the limit leaves the drives' roots held and the
// sanitizers' type checks done (each needs a pipe the first time), as a
// front end that has backed up before.
TEST_F(Resources, ADestinationThatCannotBeLookedAtIsNeverCalledMissing) {
    machine_.OpenLog(0x01);
    ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
    SetDestinationFolder(u"D:\\Backups");
    SetArchiveName(u"Nightly");
    AddElement(u"C:\\Users\\alice\\Documents");
    ASSERT_EQ(MakeFileList(), 0u);
    ASSERT_EQ(Recorder::Get().messages.back().command, PXDCOMMAND_CB_BACKUP_END);
    int failedRuns = 0;
    for (rlim_t free = 0; free <= 3; ++free) {
        SCOPED_TRACE(testing::Message() << free << " descriptors free");
        const int status = InChild([&] {
            rlimit was{};
            getrlimit(RLIMIT_NOFILE, &was);
            rlimit tight = was;
            tight.rlim_cur = LowestFreeDescriptor() + free;
            if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return 2;
            Recorder::Get().Clear();
            const DWORD result = MakeFileList();
            setrlimit(RLIMIT_NOFILE, &was);
            const auto commands = Recorder::Get().Commands();
            const auto missing =
                std::count(commands.begin(), commands.end(), PXDCOMMAND_CB_DESTINATION_MISSING);
            if (missing != 0 || result != 0) return 3;
            if (commands.back() == PXDCOMMAND_CB_BACKUP_END) return 0;
            if (commands.back() != PXDCOMMAND_CB_BACKUP_FAILED) return 4;
            // The failure line names the error met: no descriptor left.
            PXLog.Flush();
            for (const auto& line : machine_.LogLines())
                if (Narrow(line).find("wrote no backup (Error 4)") != std::string::npos) return 1;
            return 5;
        });
        EXPECT_TRUE(status == 0 || status == 1)
            << status
            << " (2: no limit, 3: called missing, 4: no end message, 5: another error logged)";
        failedRuns += status == 1;
    }
    EXPECT_GT(failedRuns, 0) << "a run with too few descriptors failed with its error";
}

}  // namespace
