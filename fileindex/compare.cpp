// Comparison of entries of two arrays, and subtraction of one array from
// another.

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "PXFileArray.h"
#include "fileindex/entry.h"
#include "win/errors.h"
#include "win/win.h"

using pxfa::At;

namespace {

std::u16string Extension(const std::u16string& name) {
    return win::PathFindExtensionW(name.c_str());
}

// The entries of one name checksum, in block order, each matched at most
// once by a subtraction. The unmatched ones are found past the matched ones
// in near constant time (a forest of "next unmatched" links, compressed as
// it is followed), so a forward scan that starts over after a miss does not
// walk again past every entry already matched.
class Candidates {
public:
    void Add(DWORD offset) {
        offsets_.push_back(offset);
        next_.push_back(static_cast<std::uint32_t>(next_.size()));
    }
    std::size_t Size() const { return offsets_.size(); }
    DWORD At(std::size_t i) const { return offsets_[i]; }
    // The first entry at or after block offset `position`.
    std::size_t From(DWORD position) const {
        return static_cast<std::size_t>(
            std::lower_bound(offsets_.begin(), offsets_.end(), position) - offsets_.begin());
    }
    // The first unmatched entry from i on; Size() when none.
    std::size_t Unmatched(std::size_t i) {
        if (i >= Size()) return Size();
        std::size_t root = i;
        while (root < Size() && next_[root] != root) root = next_[root];
        while (i != root) {
            const std::size_t following = next_[i];
            next_[i] = static_cast<std::uint32_t>(root);
            i = following;
        }
        return root;
    }
    DWORD Match(std::size_t i) {
        next_[i] = static_cast<std::uint32_t>(i + 1);
        return offsets_[i];
    }

private:
    std::vector<DWORD> offsets_;
    std::vector<std::uint32_t> next_;  // i when i is unmatched; a later entry otherwise
};

}  // namespace

int CPXFileArray::CompareEntries(DWORD i, CPXFileArray& other, DWORD j, DWORD mode) try {
    // The other array's block is not whole while it is being received.
    if (other.m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (!IsValidEntry(i) || !other.IsValidEntry(j)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const pxfa::Entry a = At(m_pBlock, i);
    const pxfa::Entry b = At(other.m_pBlock, j);
    bool same = true;
    if (same && (mode & PXFA_CMP_NAME)) {
        same = win::_wcsicmp(GetFileName(i).c_str(), other.GetFileName(j).c_str()) == 0;
    }
    if (same && (mode & PXFA_CMP_PARENT)) {
        same = win::_wcsicmp(GetPath(i).c_str(), other.GetPath(j).c_str()) == 0;
    }
    if (same && (mode & PXFA_CMP_EXTENSION)) {
        same = win::_wcsicmp(Extension(GetFileName(i)).c_str(),
                             Extension(other.GetFileName(j)).c_str()) == 0;
    }
    const ULONGLONG ta = a.lastWriteTime(), tb = b.lastWriteTime();
    const ULONGLONG sa = a.fileSize(), sb = b.fileSize();
    if (same && (mode & PXFA_CMP_TIME_EARLIER)) same = ta < tb;
    if (same && (mode & PXFA_CMP_TIME_NOT_LATER)) same = ta <= tb;
    if (same && (mode & PXFA_CMP_TIME_EQUAL)) same = ta == tb;
    if (same && (mode & PXFA_CMP_SIZE_SMALLER)) same = sa < sb;
    if (same && (mode & PXFA_CMP_SIZE_EQUAL)) same = sa == sb;
    if (same && (mode & PXFA_CMP_SIZE_NOT_LARGER)) same = sa <= sb;
    SetLastError(ERROR_SUCCESS);
    return same ? 1 : 0;
} catch (...) {
    return win::FailedByException(0);
}

DWORD CPXFileArray::FastFindNameCRC(DWORD crc, DWORD start) {
    if (start != 0 && !IsValidEntry(start)) return 0;
    for (DWORD at = start ? start : pxfa::NextEntry(m_pBlock, m_dwUsed, 0); at;
         at = pxfa::NextEntry(m_pBlock, m_dwUsed, at)) {
        if (At(m_pBlock, at).nameCRC() == crc) return at;
    }
    SetLastError(ERROR_NOT_FOUND);
    return 0;
}

int CPXFileArray::SubtractArray(CPXFileArray& other, DWORD mode) try {
    if (other.m_dwRawLoadLock) {
        SetLastError(ERROR_INVALID_STATE);
        return 0;
    }
    if (other.m_dwItemCount == other.m_dwDeletedCount) return 1;
    // This array's entries by name checksum, in block order, gathered once:
    // each forward scan (the first entry at or after the position with the
    // checksum) is then a search among the entries of that checksum only,
    // and a name this array lacks costs nothing. Deleting marks entries and
    // moves none, so the offsets hold until the final Compact.
    std::unordered_map<DWORD, Candidates> byChecksum;
    for (DWORD at = pxfa::NextEntry(m_pBlock, m_dwUsed, 0); at;
         at = pxfa::NextEntry(m_pBlock, m_dwUsed, at)) {
        byChecksum[At(m_pBlock, at).nameCRC()].Add(at);
    }
    DWORD position = 0;
    for (DWORD e = pxfa::NextEntry(other.m_pBlock, other.m_dwUsed, 0); e;
         e = pxfa::NextEntry(other.m_pBlock, other.m_dwUsed, e)) {
        // Names repeat (a README in many folders, the names of a hard
        // link): an entry already matched, or one that does not compare,
        // gives way to the next one of the same checksum.
        DWORD match = 0;
        const auto found = byChecksum.find(At(other.m_pBlock, e).nameCRC());
        if (found != byChecksum.end()) {
            Candidates& c = found->second;
            for (std::size_t i = c.Unmatched(c.From(position)); i < c.Size();
                 i = c.Unmatched(i + 1)) {
                if (CompareEntries(c.At(i), other, e, mode)) {
                    match = c.Match(i);
                    break;
                }
            }
        }
        if (!match) {
            SetLastError(ERROR_NOT_FOUND);
            position = 0;
            continue;
        }
        position = match;
        DeleteItem(match, 1);
    }
    Compact(1);
    return 1;
} catch (...) {
    return win::FailedByException(0);
}
