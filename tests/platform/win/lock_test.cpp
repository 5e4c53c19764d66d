// Byte-range locks through handles (LockFileEx over open-file-description
// locks) and the lock file beside a thing that keeps writers one at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "child_process.h"
#include "held_elsewhere.h"
#include "temp_machine.h"
#include "win/heldfile.h"
#include "win/lockfile.h"
#include "win/text.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::AsNobody;
using halvard::testing::InChild;
using halvard::testing::TempMachine;

constexpr DWORD kRW = win::GENERIC_READ | win::GENERIC_WRITE;
constexpr DWORD kNow = win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY;

HANDLE Open(LPCWSTR path, DWORD access) {
    return win::CreateFileW(path, access, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS, 0,
                            nullptr);
}

TEST(LockFileEx, TwoHandlesOfOneProcessExcludeEachOther) {
    TempMachine m;
    HANDLE a = Open(u"C:\\file.lock", kRW);
    HANDLE b = Open(u"C:\\file.lock", kRW);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    win::OVERLAPPED at{};
    ASSERT_TRUE(win::LockFileEx(a, kNow, 0, 1, 0, &at));
    SetLastError(0);
    EXPECT_FALSE(win::LockFileEx(b, kNow, 0, 1, 0, &at));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(win::LockFileEx(b, win::LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));  // shared: refused too
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    // Another range is free.
    win::OVERLAPPED further{};
    further.Offset = 10;
    EXPECT_TRUE(win::LockFileEx(b, kNow, 0, 1, 0, &further));
    EXPECT_TRUE(win::UnlockFileEx(b, 0, 1, 0, &further));

    ASSERT_TRUE(win::UnlockFileEx(a, 0, 1, 0, &at));
    EXPECT_TRUE(win::LockFileEx(b, kNow, 0, 1, 0, &at));
    // Closing a handle lets its locks go.
    EXPECT_TRUE(win::CloseHandle(b));
    EXPECT_TRUE(win::LockFileEx(a, kNow, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at));  // the whole file and beyond
    EXPECT_TRUE(win::CloseHandle(a));
}

TEST(LockFileEx, SharedLocksShareAndExcludeWriters) {
    TempMachine m;
    HANDLE a = Open(u"C:\\file.lock", kRW);
    HANDLE b = Open(u"C:\\file.lock", win::GENERIC_READ);
    HANDLE c = Open(u"C:\\file.lock", kRW);
    win::OVERLAPPED at{};
    ASSERT_TRUE(win::LockFileEx(a, win::LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &at));
    EXPECT_TRUE(win::LockFileEx(b, win::LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &at));
    EXPECT_FALSE(win::LockFileEx(c, kNow, 0, 4, 0, &at));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    for (HANDLE h : {a, b, c}) win::CloseHandle(h);
}

TEST(LockFileEx, RefusedCalls) {
    TempMachine m;
    m.WriteFile("ro.txt", "x");
    HANDLE rw = Open(u"C:\\file.lock", kRW);
    HANDLE ro = Open(u"C:\\ro.txt", win::GENERIC_READ);
    HANDLE gone = Open(u"C:\\gone.lock", kRW);
    win::CloseHandle(gone);
    win::OVERLAPPED at{};
    struct Case {
        const char* label;
        std::function<BOOL()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"no overlapped", [&] { return win::LockFileEx(rw, kNow, 0, 1, 0, nullptr); }, ERROR_INVALID_PARAMETER},
        {"no bytes", [&] { return win::LockFileEx(rw, kNow, 0, 0, 0, &at); }, ERROR_INVALID_PARAMETER},
        {"reserved", [&] { return win::LockFileEx(rw, kNow, 1, 1, 0, &at); }, ERROR_INVALID_PARAMETER},
        {"exclusive without write", [&] { return win::LockFileEx(ro, kNow, 0, 1, 0, &at); }, ERROR_ACCESS_DENIED},
        {"closed handle", [&] { return win::LockFileEx(gone, kNow, 0, 1, 0, &at); }, ERROR_INVALID_HANDLE},
        {"unlock no bytes", [&] { return win::UnlockFileEx(rw, 0, 0, 0, &at); }, ERROR_INVALID_PARAMETER},
        {"unlock closed handle", [&] { return win::UnlockFileEx(gone, 0, 1, 0, &at); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    win::CloseHandle(rw);
    win::CloseHandle(ro);
}

TEST(LockFileEx, AWaitingLockIsGrantedWhenTheOtherProcessLetsGo) {
    TempMachine m;
    HANDLE mine = Open(u"C:\\file.lock", kRW);
    win::OVERLAPPED at{};
    ASSERT_TRUE(win::LockFileEx(mine, kNow, 0, 1, 0, &at));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        HANDLE theirs = Open(u"C:\\file.lock", kRW);
        win::OVERLAPPED from{};
        if (win::LockFileEx(theirs, kNow, 0, 1, 0, &from)) _exit(2);  // must be refused now
        const char ready = 'r';
        if (write(pipeFds[1], &ready, 1) != 1) _exit(3);
        const auto start = std::chrono::steady_clock::now();
        if (!win::LockFileEx(theirs, win::LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &from)) _exit(4);
        const auto waited = std::chrono::steady_clock::now() - start;
        _exit(waited >= std::chrono::milliseconds(150) ? 0 : 5);
    }
    char ready = 0;
    ASSERT_EQ(read(pipeFds[0], &ready, 1), 1);
    usleep(300 * 1000);
    ASSERT_TRUE(win::UnlockFileEx(mine, 0, 1, 0, &at));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    win::CloseHandle(mine);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(LockFile, OneHolderAtATimeAndTheFileGoesWithIt) {
    TempMachine m;
    const fs::path host = m.DriveC() / "~thing.lock";
    win::LockFile first;
    ASSERT_EQ(first.Acquire(u"C:\\~thing.lock", 0), 0u);
    EXPECT_TRUE(fs::exists(host));

    win::LockFile second;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Acquire(u"C:\\~thing.lock", 200), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_FALSE(fs::exists(host));
    ASSERT_EQ(second.Acquire(u"C:\\~thing.lock", 0), 0u);
    second.Release();
    EXPECT_FALSE(fs::exists(host));

    // A folder that is missing: its error, nothing made.
    EXPECT_EQ(first.Acquire(u"C:\\missing\\~thing.lock", 0), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Another program's lock file of the same name, held as other programs
// hold theirs (flock(), or a record lock away from the bytes LockFileEx
// takes): it is not taken, and a holder that locks it after it was taken
// keeps it from being removed.
TEST(LockFile, AFileAnotherProcessHoldsByAnyKindOfLockIsNeitherTakenNorRemoved) {
    using Kind = halvard::testing::HeldElsewhere::Kind;
    TempMachine m;
    const fs::path host = m.DriveC() / "~thing.lock";
    for (const Kind kind : {Kind::Flock, Kind::RecordAway, Kind::ReadLease, Kind::WriteLease}) {
        SCOPED_TRACE(static_cast<int>(kind));
        m.WriteFile("~thing.lock", "");
        {
            halvard::testing::HeldElsewhere holder(host, kind);
            ASSERT_TRUE(holder.Held());
            win::LockFile lock;
            EXPECT_EQ(lock.Acquire(u"C:\\~thing.lock", 50),
                      static_cast<DWORD>(ERROR_LOCK_VIOLATION));
            EXPECT_TRUE(fs::exists(host));
            EXPECT_TRUE(holder.Release()) << "the look broke the holder's lease";
        }
        win::LockFile lock;
        ASSERT_EQ(lock.Acquire(u"C:\\~thing.lock", 0), 0u);
        lock.Release();
        EXPECT_FALSE(fs::exists(host));
    }

    win::LockFile lock;
    ASSERT_EQ(lock.Acquire(u"C:\\~thing.lock", 0), 0u);
    halvard::testing::HeldElsewhere since(host, Kind::RecordAway);
    ASSERT_TRUE(since.Held());
    lock.Release();
    EXPECT_TRUE(fs::exists(host));
    EXPECT_FALSE(lock.Held());
}

TEST(LockFile, ADeadHoldersLockIsFreeAndAWaiterGetsItWhenTheHolderLeaves) {
    TempMachine m;
    // A holder that dies without letting go leaves its file, not its lock.
    EXPECT_EQ(InChild([] {
                  static win::LockFile held;
                  return held.Acquire(u"C:\\~thing.lock", 0) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(fs::exists(m.DriveC() / "~thing.lock"));
    win::LockFile lock;
    ASSERT_EQ(lock.Acquire(u"C:\\~thing.lock", 0), 0u);

    // A waiter in another process gets the lock once this one is released.
    const pid_t pid = fork();
    if (pid == 0) {
        win::LockFile theirs;
        const DWORD result = theirs.Acquire(u"C:\\~thing.lock", 5000);
        theirs.Release();
        _exit(result == 0 ? 0 : 1);
    }
    usleep(200 * 1000);
    lock.Release();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(m.DriveC() / "~thing.lock"));
}

}  // namespace

namespace {

// Writers that read, add one and write back a counter under the lock never
// lose a count, while the lock file comes and goes between them.
TEST(LockFile, WritersInSeveralProcessesTakeTurns) {
    TempMachine m;
    m.WriteFile("count.txt", "0");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        if (pid == 0) {
            const fs::path counter = m.DriveC() / "count.txt";
            for (int i = 0; i < kRounds; ++i) {
                win::LockFile lock;
                if (lock.Acquire(u"C:\\~count.txt.lock", 10000) != 0) _exit(1);
                std::string text;
                {
                    std::ifstream in(counter);
                    in >> text;
                }
                const int value = std::stoi(text);
                usleep(200);
                std::ofstream(counter, std::ios::trunc) << value + 1;
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(m.DriveC() / "count.txt");
    int value = 0;
    in >> value;
    EXPECT_EQ(value, kProcesses * kRounds);
    EXPECT_FALSE(fs::exists(m.DriveC() / "~count.txt.lock"));
}

// A waiter asks its caller at each look while another holds the lock, and
// stops when told to; a free lock is taken without asking.
TEST(LockFile, AWaiterToldToStopEndsItsWaitAndWritesNothing) {
    TempMachine m;
    win::LockFile holder, waiter;
    ASSERT_EQ(holder.Acquire(u"C:\\x.lock", 0), 0u);
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.Acquire(u"C:\\x.lock", 30000, [&] { return ++asked < 5; }),
              static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(asked, 5);
    EXPECT_FALSE(waiter.Held());
    EXPECT_TRUE(fs::exists(m.DriveC() / "x.lock"));  // still the holder's
    holder.Release();
    asked = 0;
    EXPECT_EQ(waiter.Acquire(u"C:\\x.lock", 30000, [&] { return ++asked < 5; }), 0u);
    EXPECT_EQ(asked, 0);
}

// A temporary file held by its writer is never taken by a cleaner; one no
// handle holds is. Links, read-only files and other kinds are left alone.
TEST(HeldFile, OnlyAFileNoWriterHoldsIsDeleted) {
    TempMachine m;
    HANDLE writer = win::CreateHeldFile(u"C:\\~w.1.1.tmp", win::GENERIC_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(win::CreateHeldFile(u"C:\\~w.1.1.tmp", win::GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(win::IsFileAtPath(writer, u"C:\\~w.1.1.tmp"));
    EXPECT_FALSE(win::DeleteUnheldFile(u"C:\\~w.1.1.tmp"));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(fs::exists(m.DriveC() / "~w.1.1.tmp"));
    ASSERT_TRUE(win::CloseHandle(writer));
    EXPECT_TRUE(win::DeleteUnheldFile(u"C:\\~w.1.1.tmp"));
    EXPECT_FALSE(fs::exists(m.DriveC() / "~w.1.1.tmp"));

    m.WriteFile("target.txt", "kept");
    m.WriteFile("ro.tmp", "kept");
    fs::permissions(m.DriveC() / "ro.tmp", fs::perms::owner_read);
    fs::create_symlink("target.txt", m.DriveC() / "link.tmp");
    m.MakeDir("folder.tmp");
    struct Case {
        const char16_t* path;
        DWORD error;
    };
    for (const Case c : {Case{u"C:\\link.tmp", ERROR_ACCESS_DENIED},
                         Case{u"C:\\ro.tmp", ERROR_ACCESS_DENIED},
                         Case{u"C:\\folder.tmp", ERROR_ACCESS_DENIED},
                         Case{u"C:\\gone.tmp", ERROR_FILE_NOT_FOUND}}) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.path));
        SetLastError(0);
        EXPECT_FALSE(win::DeleteUnheldFile(c.path));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(m.DriveC() / "link.tmp")));
    EXPECT_TRUE(fs::exists(m.DriveC() / "ro.tmp"));
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "folder.tmp"));
    EXPECT_TRUE(fs::exists(m.DriveC() / "target.txt"));
}

// A file that another process holds, by a lock of any kind on any byte, is
// not deleted; once let go it is.
TEST(HeldFile, AFileAnotherProcessHoldsByAnyKindOfLockIsNotDeleted) {
    using Kind = halvard::testing::HeldElsewhere::Kind;
    TempMachine m;
    const fs::path host = m.DriveC() / "~w.1.1.tmp";
    for (const Kind kind : {Kind::OpenFileDescription, Kind::Flock, Kind::RecordAway,
                            Kind::ReadLease, Kind::WriteLease}) {
        SCOPED_TRACE(static_cast<int>(kind));
        m.WriteFile("~w.1.1.tmp", "a writer's");
        halvard::testing::HeldElsewhere holder(host, kind);
        ASSERT_TRUE(holder.Held());
        SetLastError(0);
        EXPECT_FALSE(win::DeleteUnheldFile(u"C:\\~w.1.1.tmp"));
        EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
        EXPECT_TRUE(fs::exists(host));
        EXPECT_TRUE(holder.Release()) << "the look broke the holder's lease";
        EXPECT_TRUE(win::DeleteUnheldFile(u"C:\\~w.1.1.tmp"));
        EXPECT_FALSE(fs::exists(host));
    }
}

// A handle that may only read (as one on a lock file another user left)
// leaves room for another process's read lease: it does not hold the file
// while the lease lasts, and the look does not break the lease. A lease on
// another file of the folder is no hold on this one.
TEST(HeldFile, AReadLeaseTakenBesideAHandleThatOnlyReadsKeepsTheFileHeld) {
    TempMachine m;
    const fs::path host = m.DriveC() / "~thing.lock";
    m.WriteFile("~thing.lock", "");
    m.WriteFile("~other.lock", "");
    halvard::testing::HeldElsewhere neighbour(m.DriveC() / "~other.lock",
                                              halvard::testing::HeldElsewhere::Kind::WriteLease);
    ASSERT_TRUE(neighbour.Held());
    HANDLE file = win::CreateFileW(u"C:\\~thing.lock", win::GENERIC_READ,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                   win::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
        halvard::testing::HeldElsewhere holder(host,
                                               halvard::testing::HeldElsewhere::Kind::ReadLease);
        ASSERT_TRUE(holder.Held());
        SetLastError(0);
        EXPECT_FALSE(win::HoldWholeFile(file));
        EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
        EXPECT_TRUE(holder.Release()) << "the look broke the holder's lease";
    }
    EXPECT_TRUE(win::HoldWholeFile(file));
    win::CloseHandle(file);
    EXPECT_TRUE(neighbour.Release());
}

// A lock file that a job of another user left (root's, mode 0644, in a
// folder of the user's own) is taken by the user's next job, which may only
// read it, and goes when that job lets go; it keeps every other holder out
// all the same. One the user may not even read fails at once with 5.
TEST(LockFile, ALockFileLeftByAnotherOwnerIsTakenWhenNoOneHoldsIt) {
    TempMachine m;
    ASSERT_EQ(::chmod(m.Folder().c_str(), 0755), 0);
    ASSERT_EQ(::chown(m.DriveC().c_str(), halvard::testing::kNobody, halvard::testing::kNobody), 0);
    const fs::path host = m.DriveC() / "~thing.lock";
    const auto leave = [&](fs::perms mode) {
        m.WriteFile("~thing.lock", "");
        fs::permissions(host, mode);
    };
    const auto rw_r_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read;
    leave(rw_r_r);
    EXPECT_EQ(AsNobody([] {
                  win::LockFile lock, other;
                  const DWORD taken = lock.Acquire(u"C:\\~thing.lock", 0);
                  const DWORD again = other.Acquire(u"C:\\~thing.lock", 50);
                  return std::to_string(taken) + " " + std::to_string(again);
              }),
              "0 33");
    EXPECT_FALSE(fs::exists(host));  // removed by its holder, in the user's folder

    leave(rw_r_r);
    {
        win::LockFile held;
        ASSERT_EQ(held.Acquire(u"C:\\~thing.lock", 0), 0u);
        EXPECT_EQ(AsNobody([] {
                      win::LockFile lock;
                      return std::to_string(lock.Acquire(u"C:\\~thing.lock", 50));
                  }),
                  "33");
    }

    leave(fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(AsNobody([] {
                  win::LockFile lock;
                  const auto start = std::chrono::steady_clock::now();
                  const DWORD error = lock.Acquire(u"C:\\~thing.lock", 5000);
                  const bool atOnce =
                      std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
                  return std::to_string(error) + (atOnce ? " at once" : " late");
              }),
              "5 at once");
    EXPECT_TRUE(fs::exists(host));
}

}  // namespace
