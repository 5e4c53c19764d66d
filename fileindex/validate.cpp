#include "fileindex/validate.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "fileindex/entry.h"
#include "win/win.h"

namespace pxfa {

namespace {

constexpr DWORD kRootSize = PXFA_ENTRY_HEADER + 2;
constexpr DWORD kNone = 0xFFFFFFFF;  // no entry, in the ordinal tables below

// An entry is at least 86 bytes long, so no two entries start in one
// 64-byte stretch of the block: the stretch names the one entry that may
// start in it.
constexpr unsigned kStretchBits = 6;
static_assert((1u << kStretchBits) <= kRootSize);

// The entry at `offset` of length `length`: signature, user data inside the
// entry, and a name whose first 0 unit lies just before the user data.
bool EntryWellFormed(const BYTE* block, DWORD offset, DWORD length) {
    Entry e{const_cast<BYTE*>(block) + offset};
    if (e.signature() != PXFA_SIGNATURE) return false;
    if (offset == 0) return length == kRootSize && e.nameUnit(0) == 0 && e.userDataLength() == 0;
    const DWORD udOffset = e.userDataOffset();
    if (udOffset < kRootSize || (udOffset - PXFA_ENTRY_HEADER) % 2 != 0) return false;
    if (DWORD{udOffset} + e.userDataLength() != length) return false;
    const DWORD units = (udOffset - PXFA_ENTRY_HEADER) / 2;  // terminator included
    for (DWORD i = 0; i + 1 < units; ++i) {
        if (e.nameUnit(i) == 0) return false;
    }
    return e.nameUnit(units - 1) == 0;
}

// The links of one entry, as read in the pass over the block.
struct Links {
    DWORD first, last, next, prev, parent;
};

// Room for the check's tables, from the process heap: a large one gets a
// mapping of its own in large pages, so that filling it costs a few page
// faults rather than one for every 4 KiB.
class Tables {
public:
    explicit Tables(std::size_t bytes)
        : p_(static_cast<BYTE*>(win::HeapAlloc(win::GetProcessHeap(), 0, bytes))) {
        if (!p_) throw std::bad_alloc();
    }
    ~Tables() { win::HeapFree(win::GetProcessHeap(), 0, p_); }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    BYTE* get() const { return p_; }

private:
    BYTE* p_;
};

}  // namespace

bool ValidateBlock(const BYTE* block, DWORD used, std::vector<DWORD>& starts, DWORD* deleted) {
    starts.clear();
    if (!block || used < kRootSize) return false;

    // The one pass over the block: the size chain, each entry's form, and
    // its links and flags kept aside, so that what follows works on small
    // tables instead of reading the entries again.
    // Sized for as many entries as the block can hold: pages that no entry
    // fills are never touched.
    const std::size_t most = used / kRootSize + 1;
    const std::size_t stretches = (used >> kStretchBits) + 1;
    starts.reserve(most);
    const std::size_t words = (most + 63) / 64;
    Tables tables(words * 8 + most * sizeof(Links) + stretches * sizeof(DWORD));
    std::uint64_t* const reached = reinterpret_cast<std::uint64_t*>(tables.get());
    Links* const links = reinterpret_cast<Links*>(reached + words);
    DWORD* const stretch = reinterpret_cast<DWORD*>(links + most);
    DWORD deletedCount = 0;
    DWORD offset = 0;
    for (;;) {
        if (ULONGLONG{offset} + kRootSize > used) return false;
        const WORD size = Load<WORD>(block + offset);
        const DWORD length = size != 0 ? size : used - offset;
        if (size != 0 && (size < kRootSize || ULONGLONG{offset} + size >= used)) return false;
        if (!EntryWellFormed(block, offset, length)) return false;
        const Entry e{const_cast<BYTE*>(block) + offset};
        links[starts.size()] = {e.firstChild(), e.lastChild(), e.nextSibling(), e.prevSibling(), e.parent()};
        starts.push_back(offset);
        if (offset != 0 && (e.flags() & PXFA_FLAG_DELETED)) ++deletedCount;
        if (size == 0) break;
        offset += size;
    }
    const DWORD last = starts.back();
    if (Load<WORD>(block + used) != (last == 0 ? kRootSize : used - last)) return false;

    // Every link names an entry (or none): each becomes the entry's ordinal.
    const std::size_t n = starts.size();
    std::fill(stretch, stretch + stretches, kNone);
    for (std::size_t i = 0; i < n; ++i) stretch[starts[i] >> kStretchBits] = static_cast<DWORD>(i);
    const auto ordinal = [&](DWORD link, DWORD& out) {
        if (link == 0) {
            out = kNone;
            return true;
        }
        if (link >= used) return false;
        out = stretch[link >> kStretchBits];
        return out != kNone && starts[out] == link;
    };
    for (std::size_t i = 0; i < n; ++i) {
        Links& l = links[i];
        if ((l.first == 0) != (l.last == 0)) return false;
        if (!ordinal(l.first, l.first) || !ordinal(l.last, l.last) || !ordinal(l.next, l.next) ||
            !ordinal(l.prev, l.prev)) {
            return false;
        }
        if (i == 0) {
            if (l.parent != 0 || l.next != kNone || l.prev != kNone) return false;
            continue;
        }
        if (l.parent == PXFA_NOT_LINKED) {
            if (l.next != kNone || l.prev != kNone) return false;
            continue;  // stays PXFA_NOT_LINKED, which no ordinal reaches
        }
        if (l.parent == starts[i]) return false;
        if (l.parent == 0) {
            l.parent = 0;  // the dummy root, ordinal 0
        } else if (!ordinal(l.parent, l.parent)) {
            return false;
        }
    }

    // From the dummy root and from every unlinked entry, walk the child
    // lists: each child names the list's owner as its parent and the child
    // before it as its previous sibling, each list ends at its owner's last
    // child, and no entry is met twice. When every entry is met this way,
    // every list was checked and the links hold no cycle.
    std::fill(reached, reached + (n + 63) / 64, 0);
    const auto isReached = [&](DWORD i) { return (reached[i / 64] >> (i % 64)) & 1; };
    std::vector<DWORD> pending{0};
    for (std::size_t i = 1; i < n; ++i) {
        if (links[i].parent == PXFA_NOT_LINKED) pending.push_back(static_cast<DWORD>(i));
    }
    std::size_t count = 0;
    while (!pending.empty()) {
        const DWORD owner = pending.back();
        pending.pop_back();
        if (isReached(owner)) return false;
        reached[owner / 64] |= std::uint64_t{1} << (owner % 64);
        ++count;
        DWORD previous = kNone;
        for (DWORD c = links[owner].first; c != kNone; c = links[c].next) {
            if (isReached(c) || links[c].parent != owner || links[c].prev != previous) return false;
            pending.push_back(c);
            previous = c;
            if (pending.size() > n) return false;
        }
        if (links[owner].last != previous) return false;
    }
    if (count != n) return false;
    if (deleted) *deleted = deletedCount;
    return true;
}

}  // namespace pxfa
