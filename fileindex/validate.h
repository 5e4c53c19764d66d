// The check of a whole block that comes from outside (a saved file, raw data
// from another program): nothing of it is used before it passes.
#pragma once

#include <vector>

#include "PXFileArray.h"

namespace pxfa {

// TRUE when the `used` + 2 bytes at `block` form a well-formed block: the
// dummy root first; every entry with its signature, a size chain that ends
// exactly at `used`, the end word repeating the last entry's length, names
// terminated where the user-data offset says; every link 0 (0xFFFFFFFF too
// for a parent) or the start of an entry; child lists that agree with the
// parent links and with each other; and no cycle, so that every entry is
// reached from the dummy root or from an unlinked entry. `starts` receives
// the entry offsets in block order, and `deleted` (when not null) the number
// of entries after the dummy root that carry the deleted flag. The block is
// read once, from its start to its end.
bool ValidateBlock(const BYTE* block, DWORD used, std::vector<DWORD>& starts,
                   DWORD* deleted = nullptr);

}  // namespace pxfa
