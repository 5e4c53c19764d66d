// The process heap. Each block carries a header with the size the caller
// asked for: HeapReAlloc with HEAP_ZERO_MEMORY must zero exactly the bytes
// past the old size, which malloc's own bookkeeping cannot tell.
//
// Large blocks (a big file index) get a mapping of their own: they grow with
// mremap, which moves page tables instead of copying bytes, and the whole
// mapping is advised for huge pages, which cut the cost of faulting it in.
// (Advice on part of a mapping would split it, and a split mapping can no
// longer be remapped: every growth would copy.)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "win.h"

namespace win {

namespace {

struct alignas(std::max_align_t) Header {
    SIZE_T size;    // what the caller asked for
    SIZE_T mapped;  // bytes of the block's own mapping (header included); 0: from malloc
};
static_assert(sizeof(Header) % alignof(std::max_align_t) == 0);

constexpr SIZE_T kLarge = SIZE_T{8} << 20;

std::atomic<SIZE_T> heapLimit{0};
int processHeap;  // its address is the heap's handle

bool AboveLimit(SIZE_T bytes) {
    const SIZE_T limit = heapLimit.load(std::memory_order_relaxed);
    return (limit != 0 && bytes > limit) || bytes > SIZE_MAX - sizeof(Header) - (SIZE_T{2} << 20);
}

Header* HeaderOf(LPVOID block) { return static_cast<Header*>(block) - 1; }

SIZE_T PageSize() {
    static const SIZE_T page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Whole pages for a block of `bytes` and its header.
SIZE_T MappingFor(SIZE_T bytes) {
    const SIZE_T page = PageSize();
    return (sizeof(Header) + bytes + page - 1) & ~(page - 1);
}

// A fresh mapping (zero-filled by the kernel) for a large block.
Header* MapBlock(SIZE_T bytes) {
    const SIZE_T length = MappingFor(bytes);
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    ::madvise(raw, length, MADV_HUGEPAGE);
    auto* header = static_cast<Header*>(raw);
    header->size = bytes;
    header->mapped = length;
    return header;
}

}  // namespace

HANDLE GetProcessHeap() { return &processHeap; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
    if (AboveLimit(bytes)) return nullptr;
    if (bytes >= kLarge) {
        Header* header = MapBlock(bytes);
        return header ? header + 1 : nullptr;
    }
    void* raw = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, sizeof(Header) + bytes)
                                           : std::malloc(sizeof(Header) + bytes);
    if (!raw) return nullptr;
    auto* header = static_cast<Header*>(raw);
    header->size = bytes;
    header->mapped = 0;
    return header + 1;
}

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID block, SIZE_T bytes) {
    if (!block || AboveLimit(bytes)) return nullptr;
    Header* old = HeaderOf(block);
    const SIZE_T oldSize = old->size;
    Header* header = nullptr;
    // Bytes past the old size that may hold something: all of them, but in
    // a mapping only up to its old end (pages past it come zeroed).
    SIZE_T dirtyEnd = bytes;
    if (const SIZE_T oldMapped = old->mapped) {
        const SIZE_T length = MappingFor(bytes);
        void* raw = length == oldMapped ? old : ::mremap(old, oldMapped, length, MREMAP_MAYMOVE);
        if (raw == MAP_FAILED) return nullptr;
        dirtyEnd = std::min(bytes, oldMapped - sizeof(Header));
        if (length > oldMapped) ::madvise(raw, length, MADV_HUGEPAGE);
        header = static_cast<Header*>(raw);
        header->mapped = length;
    } else if (bytes >= kLarge) {
        // Outgrows malloc: copied once into a mapping, which then grows in place.
        header = MapBlock(bytes);
        if (!header) return nullptr;
        std::memcpy(header + 1, block, std::min(oldSize, bytes));
        std::free(old);
        dirtyEnd = oldSize;
    } else {
        void* raw = std::realloc(old, sizeof(Header) + bytes);
        if (!raw) return nullptr;
        header = static_cast<Header*>(raw);
    }
    header->size = bytes;
    if ((flags & HEAP_ZERO_MEMORY) && dirtyEnd > oldSize) {
        std::memset(reinterpret_cast<unsigned char*>(header + 1) + oldSize, 0, dirtyEnd - oldSize);
    }
    return header + 1;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
    if (!block) return TRUE;
    Header* header = HeaderOf(block);
    if (header->mapped)
        ::munmap(header, header->mapped);
    else
        std::free(header);
    return TRUE;
}

void SetHeapLimitForTesting(SIZE_T bytes) { heapLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace win
