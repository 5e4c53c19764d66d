#include "fileindex/validate.h"

#include <cstdint>

#include "fileindex/entry.h"

namespace pxfa {

namespace {

constexpr DWORD kRootSize = PXFA_ENTRY_HEADER + 2;

class Bits {
public:
    explicit Bits(std::size_t n) : words_((n + 63) / 64, 0) {}
    void Set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }
    void Clear(std::size_t i) { words_[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }
    bool Test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }

private:
    std::vector<std::uint64_t> words_;
};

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

}  // namespace

bool ValidateBlock(const BYTE* block, DWORD used, std::vector<DWORD>& starts) {
    starts.clear();
    if (!block || used < kRootSize) return false;

    // The size chain, entry by entry.
    Bits isStart(used);
    DWORD offset = 0;
    for (;;) {
        if (ULONGLONG{offset} + kRootSize > used) return false;
        const WORD size = Load<WORD>(block + offset);
        const DWORD length = size != 0 ? size : used - offset;
        if (size != 0 && (size < kRootSize || ULONGLONG{offset} + size >= used)) return false;
        if (!EntryWellFormed(block, offset, length)) return false;
        starts.push_back(offset);
        isStart.Set(offset);
        if (size == 0) break;
        offset += size;
    }
    const DWORD last = starts.back();
    if (Load<WORD>(block + used) != (last == 0 ? kRootSize : used - last)) return false;

    // Every link names an entry (or none).
    const auto linkOk = [&](DWORD link) { return link == 0 || (link < used && isStart.Test(link)); };
    for (DWORD at : starts) {
        Entry e{const_cast<BYTE*>(block) + at};
        if (!linkOk(e.firstChild()) || !linkOk(e.lastChild()) || !linkOk(e.nextSibling()) ||
            !linkOk(e.prevSibling())) {
            return false;
        }
        if ((e.firstChild() == 0) != (e.lastChild() == 0)) return false;
        if (at == 0) {
            if (e.parent() != 0 || e.nextSibling() != 0 || e.prevSibling() != 0) return false;
            continue;
        }
        const DWORD parent = e.parent();
        if (parent == PXFA_NOT_LINKED) {
            if (e.nextSibling() != 0 || e.prevSibling() != 0) return false;
        } else {
            if (parent == at || !(parent == 0 || linkOk(parent))) return false;
        }
    }

    // From the dummy root and from every unlinked entry, walk the child
    // lists: each child names the list's owner as its parent and the child
    // before it as its previous sibling, each list ends at its owner's last
    // child, and no entry is met twice. When every entry is met this way,
    // every list was checked and the links hold no cycle.
    // An entry's start bit is cleared when it is reached.
    std::vector<DWORD> pending{0};
    for (DWORD at : starts) {
        if (at != 0 && Entry{const_cast<BYTE*>(block) + at}.parent() == PXFA_NOT_LINKED) pending.push_back(at);
    }
    std::size_t count = 0;
    while (!pending.empty()) {
        const DWORD owner = pending.back();
        pending.pop_back();
        if (!isStart.Test(owner)) return false;
        isStart.Clear(owner);
        ++count;
        Entry o{const_cast<BYTE*>(block) + owner};
        DWORD previous = 0;
        for (DWORD c = o.firstChild(); c != 0; c = Entry{const_cast<BYTE*>(block) + c}.nextSibling()) {
            Entry child{const_cast<BYTE*>(block) + c};
            if (!isStart.Test(c) || child.parent() != owner || child.prevSibling() != previous) return false;
            pending.push_back(c);
            previous = c;
            if (pending.size() > starts.size()) return false;
        }
        if (o.lastChild() != previous) return false;
    }
    return count == starts.size();
}

}  // namespace pxfa
