// The process heap: zeroing, growth and an exhausted heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "win/win.h"

namespace {

bool AllBytes(const void* p, std::size_t n, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != value) return false;
    }
    return true;
}

TEST(Heap, ZeroedAllocationAndZeroingReAlloc) {
    HANDLE heap = win::GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    // Dirty memory that later blocks are likely to reuse.
    for (int round = 0; round < 4; ++round) {
        void* dirty = win::HeapAlloc(heap, 0, 8192);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, 8192);
        win::HeapFree(heap, 0, dirty);

        void* block = win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, 100);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, 100, 0));
        std::memset(block, 0x5A, 100);
        block = win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, 8000);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, 100, 0x5A));
        EXPECT_TRUE(AllBytes(static_cast<char*>(block) + 100, 7900, 0));
        // Shrinking keeps the head; growing again zeroes from the new size on.
        block = win::HeapReAlloc(heap, 0, block, 10);
        ASSERT_NE(block, nullptr);
        block = win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, 50);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, 10, 0x5A));
        EXPECT_TRUE(AllBytes(static_cast<char*>(block) + 10, 40, 0));
        EXPECT_TRUE(win::HeapFree(heap, 0, block));
    }
    EXPECT_TRUE(win::HeapFree(heap, 0, nullptr));
}

// The mapping of /proc/self/smaps that holds `address`: its bounds and flags.
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string flags;
};

Mapping MappingOf(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    Mapping found;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-' && line.find(' ') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            inside = start <= at && at < end;
            if (inside) found = {start, end, ""};
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            found.flags = line;
        }
    }
    return found;
}

// A block as large as a big file index grows, shrinks and grows again: its
// content stays, the zeroing flag zeroes exactly the bytes past the old size,
// and the block stays in one mapping advised for huge pages as a whole (a
// mapping split by advice on part of it cannot be remapped, so every growth
// would copy the whole block).
TEST(Heap, LargeBlocksGrowInOneWholeMapping) {
    HANDLE heap = win::GetProcessHeap();
    constexpr std::size_t kMiB = 1 << 20;
    auto* block = static_cast<unsigned char*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, 3 * kMiB));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x77, 3 * kMiB);
    // Crossing into a mapping of its own copies once.
    block = static_cast<unsigned char*>(win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, 12 * kMiB + 5));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 3 * kMiB, 0x77));
    EXPECT_TRUE(AllBytes(block + 3 * kMiB, 9 * kMiB + 5, 0));
    std::memset(block, 0x66, 12 * kMiB + 5);
    std::size_t before = 12 * kMiB + 5;
    for (std::size_t size : {24 * kMiB + 3, 48 * kMiB, 96 * kMiB + 1}) {
        block = static_cast<unsigned char*>(win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllBytes(block, before, 0x66)) << size;
        EXPECT_TRUE(AllBytes(block + before, size - before, 0)) << size;
        std::memset(block + before, 0x66, size - before);
        const Mapping m = MappingOf(block);
        EXPECT_LE(m.start, reinterpret_cast<std::uintptr_t>(block));
        EXPECT_GE(m.end, reinterpret_cast<std::uintptr_t>(block) + size) << "the block spans mappings";
        EXPECT_NE(m.flags.find(" hg"), std::string::npos) << m.flags;
        before = size;
    }
    // Shrunk, then grown without zeroing, then with: only the bytes past
    // the size at each step are zeroed, dirty ones inside the old page too.
    block = static_cast<unsigned char*>(win::HeapReAlloc(heap, 0, block, 9 * kMiB + 7));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 9 * kMiB + 7, 0x66));
    block = static_cast<unsigned char*>(win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, 20 * kMiB));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 9 * kMiB + 7, 0x66));
    EXPECT_TRUE(AllBytes(block + 9 * kMiB + 7, 11 * kMiB - 7, 0));
    block = static_cast<unsigned char*>(win::HeapReAlloc(heap, 0, block, 2 * kMiB));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 2 * kMiB, 0x66));
    EXPECT_TRUE(win::HeapFree(heap, 0, block));

    // A large zeroed allocation made where a dirty one was freed.
    void* dirty = win::HeapAlloc(heap, 0, 16 * kMiB);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, 16 * kMiB);
    win::HeapFree(heap, 0, dirty);
    void* clean = win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, 16 * kMiB);
    ASSERT_NE(clean, nullptr);
    EXPECT_TRUE(AllBytes(clean, 16 * kMiB, 0));
    EXPECT_TRUE(win::HeapFree(heap, 0, clean));
}

TEST(Heap, LimitFailsLikeAnExhaustedHeap) {
    HANDLE heap = win::GetProcessHeap();
    void* block = win::HeapAlloc(heap, 0, 64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x11, 64);

    win::SetHeapLimitForTesting(1000);
    SetLastError(777);
    EXPECT_EQ(win::HeapAlloc(heap, 0, 1001), nullptr);
    EXPECT_EQ(win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, block, 2000), nullptr);
    EXPECT_EQ(GetLastError(), 777u);         // the heap leaves the last error alone
    EXPECT_TRUE(AllBytes(block, 64, 0x11));  // still the caller's, unchanged
    void* small = win::HeapReAlloc(heap, 0, block, 1000);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(AllBytes(small, 64, 0x11));

    win::SetHeapLimitForTesting(0);
    void* big = win::HeapReAlloc(heap, 0, small, 4096);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(win::HeapFree(heap, 0, big));
    EXPECT_EQ(win::HeapAlloc(heap, 0, SIZE_MAX), nullptr);
}

}  // namespace
