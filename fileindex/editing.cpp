// Deleting entries (a flag) and compacting the block (removing them).

#include <algorithm>
#include <cstring>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "fileindex/validate.h"
#include "win/errors.h"

using pxfa::At;
using pxfa::Entry;

namespace {

bool Deleted(const Entry& e) { return (e.flags() & PXFA_FLAG_DELETED) != 0; }

}  // namespace

// Marks the subtree below `index` (not `index` itself). Iterative, so that a
// deep tree cannot exhaust the stack: each frame is a folder whose children
// are being walked.
int CPXFileArray::DeleteSubItems(DWORD index, int onlyEmptyDirs, int* remains) {
    if (!IsValidEntry(index)) return 0;
    struct Frame {
        DWORD folder;
        DWORD child;
        bool liveBelow;
    };
    std::vector<Frame> stack{{index, At(m_pBlock, index).firstChild(), false}};
    // Each entry is entered at most once in a sound tree; the bound stops a
    // damaged one.
    for (std::size_t steps = 0; !stack.empty() && steps <= 2 * (std::size_t{m_dwItemCount} + 1); ++steps) {
        Frame& top = stack.back();
        if (top.child == 0) {
            const Frame done = top;
            stack.pop_back();
            if (stack.empty()) {
                if (remains && done.liveBelow) *remains = 1;
                break;
            }
            Frame& parent = stack.back();
            Entry folder = At(m_pBlock, done.folder);
            if (!Deleted(folder)) {
                if (!onlyEmptyDirs || !done.liveBelow) {
                    folder.set_flags(folder.flags() | PXFA_FLAG_DELETED);
                    ++m_dwDeletedCount;
                } else {
                    parent.liveBelow = true;
                }
            }
            parent.child = folder.nextSibling();
            continue;
        }
        Entry child = At(m_pBlock, top.child);
        if (child.isDirectory()) {
            stack.push_back({top.child, child.firstChild(), false});
            continue;
        }
        if (!Deleted(child)) {
            if (!onlyEmptyDirs) {
                child.set_flags(child.flags() | PXFA_FLAG_DELETED);
                ++m_dwDeletedCount;
            } else {
                top.liveBelow = true;
            }
        }
        top.child = child.nextSibling();
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

int CPXFileArray::DeleteItem(DWORD index, int mode) try {
    // The dummy root is not an item: it cannot be deleted.
    if (index == 0 || !IsValidEntry(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    Entry e = At(m_pBlock, index);
    switch (mode) {
        case 0: {
            const DWORD parent = e.parent();
            if (parent != 0 && parent != PXFA_NOT_LINKED && Deleted(At(m_pBlock, parent))) {
                SetLastError(ERROR_INVALID_STATE);
                return 0;
            }
            break;
        }
        case 1:
            if (e.isDirectory()) {
                for (DWORD c = e.firstChild(); c != 0; c = At(m_pBlock, c).nextSibling()) {
                    if (!Deleted(At(m_pBlock, c))) {
                        SetLastError(ERROR_DIR_NOT_EMPTY);
                        return 0;
                    }
                }
            }
            break;
        case 2:
            break;
        case 3:
            DeleteSubItems(index, 0, nullptr);
            break;
        default:
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
    }
    e = At(m_pBlock, index);
    if (!Deleted(e)) {
        e.set_flags(e.flags() | PXFA_FLAG_DELETED);
        ++m_dwDeletedCount;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}

// Marks every live folder with nothing live below it as deleted, as
// DeleteSubItems(folder, 1) does for each folder in turn, but in one
// bottom-up pass over every tree of the block (from the dummy root and from
// each unlinked entry): a deep chain of folders costs its length, not its
// square. A deleted folder's content is still looked at, but never keeps the
// folders above it alive.
void CPXFileArray::DeleteEmptyFolders(const std::vector<DWORD>& starts) {
    struct Frame {
        DWORD entry;
        DWORD child;
        bool liveBelow;
    };
    std::vector<Frame> stack;
    for (DWORD top : starts) {
        if (top != 0 && At(m_pBlock, top).parent() != PXFA_NOT_LINKED) continue;
        stack.push_back({top, At(m_pBlock, top).firstChild(), false});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.child != 0) {
                const DWORD child = frame.child;
                Entry c = At(m_pBlock, child);
                frame.child = c.nextSibling();
                if (c.isDirectory()) {
                    stack.push_back({child, c.firstChild(), false});
                } else if (!Deleted(c)) {
                    frame.liveBelow = true;
                }
                continue;
            }
            const Frame done = frame;
            stack.pop_back();
            Entry folder = At(m_pBlock, done.entry);
            const bool live = !Deleted(folder) && (!folder.isDirectory() || done.liveBelow);
            if (done.entry != 0 && folder.isDirectory() && !Deleted(folder) && !done.liveBelow) {
                folder.set_flags(folder.flags() | PXFA_FLAG_DELETED);
                ++m_dwDeletedCount;
            }
            if (live && !stack.empty()) stack.back().liveBelow = true;
        }
    }
}

int CPXFileArray::Compact(int removeEmptyDirs) try {
    if (m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    // Nothing is moved in a block that is not sound.
    std::vector<DWORD> starts;
    if (!pxfa::ValidateBlock(m_pBlock, m_dwUsed, starts)) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (starts.size() == 1) {
        SetLastError(ERROR_SUCCESS);
        return 1;
    }

    if (removeEmptyDirs) DeleteEmptyFolders(starts);

    // New offsets of the kept entries (0 for a removed one; the dummy root
    // stays at 0).
    const std::size_t n = starts.size();
    std::vector<DWORD> moved(n, 0);
    std::vector<DWORD> length(n);
    DWORD next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        length[i] = (i + 1 < n ? starts[i + 1] : m_dwUsed) - starts[i];
        if (i == 0 || !Deleted(At(m_pBlock, starts[i]))) {
            moved[i] = next;
            next += length[i];
        }
    }
    const auto ordinal = [&](DWORD offset) {
        return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
    };
    const auto kept = [&](std::size_t i) { return i == 0 || moved[i] != 0; };

    // New links, from the old child lists with the removed entries left out.
    // A kept entry whose parent goes is no longer linked.
    struct Links {
        DWORD first = 0, last = 0, next = 0, prev = 0, parent = 0;
    };
    std::vector<Links> links(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!kept(i)) continue;
        const Entry e = At(m_pBlock, starts[i]);
        if (i != 0) {
            const DWORD parent = e.parent();
            if (parent == PXFA_NOT_LINKED) {
                links[i].parent = PXFA_NOT_LINKED;
            } else {
                const std::size_t p = ordinal(parent);
                links[i].parent = kept(p) ? moved[p] : PXFA_NOT_LINKED;
            }
        }
        std::size_t previous = SIZE_MAX;
        for (DWORD c = e.firstChild(); c != 0; c = At(m_pBlock, c).nextSibling()) {
            const std::size_t ci = ordinal(c);
            if (!kept(ci)) continue;
            if (previous == SIZE_MAX) {
                links[i].first = moved[ci];
            } else {
                links[previous].next = moved[ci];
                links[ci].prev = moved[previous];
            }
            previous = ci;
        }
        if (previous != SIZE_MAX) links[i].last = moved[previous];
    }

    // Move the kept entries down and write their links.
    DWORD lastKept = 0;
    std::size_t keptCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!kept(i)) continue;
        if (moved[i] != starts[i]) std::memmove(m_pBlock + moved[i], m_pBlock + starts[i], length[i]);
        Entry e = At(m_pBlock, moved[i]);
        e.set_firstChild(links[i].first);
        e.set_lastChild(links[i].last);
        e.set_nextSibling(links[i].next);
        e.set_prevSibling(links[i].prev);
        if (i != 0) e.set_parent(links[i].parent);
        e.set_size(static_cast<WORD>(length[i]));
        lastKept = moved[i];
        if (i != 0) ++keptCount;
    }
    const DWORD lastLength = next - lastKept;
    At(m_pBlock, lastKept).set_size(0);
    m_dwUsed = next;
    pxfa::Store<WORD>(m_pBlock + m_dwUsed, static_cast<WORD>(lastLength));
    // A block taken over raw may end right after its end word.
    if (ULONGLONG{m_dwUsed} + 4 <= m_dwCapacity) pxfa::Store<WORD>(m_pBlock + m_dwUsed + 2, 0);
    m_dwItemCount = static_cast<DWORD>(keptCount);
    m_dwDeletedCount = 0;
    ForgetEntryStarts();
    SetLastError(ERROR_SUCCESS);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}
