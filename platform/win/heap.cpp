// The process heap over malloc. Each block carries a header with the size
// the caller asked for: HeapReAlloc with HEAP_ZERO_MEMORY must zero exactly
// the bytes past the old size, which malloc's own bookkeeping cannot tell.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "win.h"

namespace win {

namespace {

struct alignas(std::max_align_t) Header {
    SIZE_T size;
};
static_assert(sizeof(Header) % alignof(std::max_align_t) == 0);

std::atomic<SIZE_T> heapLimit{0};
int processHeap;  // its address is the heap's handle

bool AboveLimit(SIZE_T bytes) {
    const SIZE_T limit = heapLimit.load(std::memory_order_relaxed);
    return (limit != 0 && bytes > limit) || bytes > SIZE_MAX - sizeof(Header);
}

Header* HeaderOf(LPVOID block) { return static_cast<Header*>(block) - 1; }

// Large blocks (a big file index) are touched page by page as they fill;
// huge pages cut the cost of those faults where the host offers them.
void PreferHugePages(void* raw, SIZE_T bytes) {
    constexpr SIZE_T kLarge = SIZE_T{8} << 20;
    if (bytes < kLarge) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(raw) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(raw) + bytes) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

HANDLE GetProcessHeap() { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    if (AboveLimit(bytes)) return nullptr;
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(Header) + bytes)
                                           : std::malloc(sizeof(Header) + bytes);
    if (!raw) return nullptr;
    PreferHugePages(raw, sizeof(Header) + bytes);
    auto* header = static_cast<Header*>(raw);
    header->size = bytes;
    return header + 1;
}

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID block, SIZE_T bytes) {
    if (!block || AboveLimit(bytes)) return nullptr;
    const SIZE_T oldSize = HeaderOf(block)->size;
    void* raw = std::realloc(HeaderOf(block), sizeof(Header) + bytes);
    if (!raw) return nullptr;
    PreferHugePages(raw, sizeof(Header) + bytes);
    auto* header = static_cast<Header*>(raw);
    header->size = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && bytes > oldSize) {
        std::memset(reinterpret_cast<unsigned char*>(header + 1) + oldSize, 0, bytes - oldSize);
    }
    return header + 1;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (block) std::free(HeaderOf(block));
    return TRUE;
}

void SetHeapLimitForTesting(SIZE_T bytes) { heapLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace win
