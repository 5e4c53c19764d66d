// The children of one folder entry by name checksum, for readers that enter
// many items below one folder: each item then costs one lookup, where a walk
// of the folder's child list costs a step per sibling.
//
// New entries are linked as their parent's last child, so the index catches
// up with children added since it last looked (by its user or by anyone
// else) by following the list on from the last child it knows. It must not
// outlive a change that moves entries or relinks lists (Compact, a load).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "fileindex/entry.h"

namespace pxfa {

class ChildIndex {
public:
    explicit ChildIndex(DWORD folder) : folder_(folder) {}

    // The first child in list order named `name` (`crc` its checksum), as a
    // walk of the list finds it; 0 when there is none.
    DWORD Find(BYTE* block, const WCHAR* name, std::size_t length, DWORD crc, bool exactCase) {
        CatchUp(block);
        DWORD found = 0;
        std::size_t place = SIZE_MAX;
        const auto [first, last] = map_.equal_range(crc);
        for (auto it = first; it != last; ++it) {
            const Child& c = it->second;
            if (c.place < place && NameMatches(At(block, c.entry), name, length, exactCase)) {
                place = c.place;
                found = c.entry;
            }
        }
        return found;
    }

private:
    void CatchUp(BYTE* block) {
        DWORD c = last_ ? At(block, last_).nextSibling() : At(block, folder_).firstChild();
        for (; c != 0; c = At(block, c).nextSibling()) {
            map_.emplace(At(block, c).nameCRC(), Child{map_.size(), c});
            last_ = c;
        }
    }

    struct Child {
        std::size_t place;
        DWORD entry;
    };
    DWORD folder_;
    DWORD last_ = 0;
    std::unordered_multimap<DWORD, Child> map_;
};

}  // namespace pxfa
