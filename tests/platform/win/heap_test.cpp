// The process heap: zeroing, growth and an exhausted heap.
#include <gtest/gtest.h>

#include <cstring>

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
