// How many reads the FAT reader makes of a volume: every positioned read of
// the process goes through a counting wrapper of pread, so this is a binary
// of its own.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "fat_support.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> reads{0};

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (counting) ++reads;
    return next(fd, buffer, size, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (counting) ++reads;
    return next(fd, buffer, size, offset);
}

namespace halvard::testing {
namespace {

long ReadsToLoad(CPXFileArray& a) {
    reads = 0;
    counting = true;
    const int result = a.LoadFATVolume(u"F:");
    counting = false;
    EXPECT_EQ(result, 1);
    return reads;
}

TEST(FatReads, ADirectoryIsReadInFewCallsNotOnePerCluster) {
    // 1000 files in 5 folders of 200 on 512-byte clusters: each folder's
    // 200 slots take 13 clusters, with the clusters of its files between
    // them, and 13 FAT entries. Read a cluster and a FAT sector at a time,
    // that is 26 calls a folder (126 in all).
    const FatFixture f = SharedFatImage(32, 1000);
    auto machine = FatMachine(f.image, f.root);
    CPXFileArray a;
    ASSERT_EQ(a.OpenDrive(u'F'), 1) << GetLastError();
    const long calls = ReadsToLoad(a);
    a.CloseDrive();
    EXPECT_EQ(a.GetItemCount(1), 1u + 5 + 1000);
    EXPECT_LE(calls, 8 * 6) << calls << " reads";
    ExpectBlockInvariants(a);
}

}  // namespace
}  // namespace halvard::testing
