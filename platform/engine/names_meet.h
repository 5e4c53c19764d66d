// Names that meet on restore, and which of them a backup keeps.
//
// A reader restores an entry under its name as it composes it (bsdtar and
// the self-extractor with libarchive's composition, restored_name.h; 7-Zip
// not at all), a component at a time. Two listed items meet when the
// composing reader would give them one place on disk (7-Zip gives one place
// only to names that are equal already, which compose alike):
// - their whole names are equal after composition ("café.txt" spelt with
//   U+00E9 and with "e" + U+0301; a byte that was not UTF-8, stored as its
//   stand-in U+F700 + byte, and a name that holds that character itself);
// - a file's name is, after composition, a folder above another item (a
//   file "café" beside a folder "café" spelt otherwise). A reader cannot
//   make both: the second one it meets fails, or lands in the wrong place.
// Names that the reader keeps apart do not meet, however alike: "K" and
// U+212A KELVIN SIGN, U+00C5 and U+212B ANGSTROM SIGN, U+1E69 and s +
// U+0307 + U+0323 (which comes back as U+1E61 U+0323).
// Two folders that meet are one folder on restore, and what each holds
// comes back in it: they do not clash, whether listed as items (empty
// folders) or above other items.
//
// Of the items that meet at one name, the one whose name every reader
// restores as it is stays:
//   1. a name of valid UTF-8 that the composing reader keeps as it is,
//      before
//   2. a name of valid UTF-8 that a reader composes into another spelling,
//      before
//   3. a name holding a stand-in for a byte that was not UTF-8;
// between two names alike in that, the one listed first. So the listing's
// order decides only between two spellings that are equally changed. A file
// that meets folders is weighed against their best spelling (a folder
// listed as an item, or the name of a folder above an item as far as the
// file's goes); when a folder wins, the file is left out and the folders
// stay; when the file wins, the folders listed as items are left out, and
// every item below the folder.
//
// The decision is taken over the whole list before anything is written, so
// that a name that comes later in the list can win. An item kept by it may
// still fail to be read; it is reported then, and the one it was kept over
// has already been reported as left out.
#pragma once

#include <vector>

#include "file_list.h"

namespace pxengine {

// Why an item is left out for its name, if it is.
enum class NameLeftOut : unsigned char {
    No,
    Meets,       // its name meets another's that stays
    NotRestored  // a reader that composes names skips it: it would be lost there
};

// One answer per item of `files` (in its order). Items that have no entry
// name (ArchiveEntryName fails) meet nothing. About linear in the list's
// length: names are found again by their hash, and the strings compared
// are made again only when a hash matches.
std::vector<NameLeftOut> NamesLeftOut(const std::vector<const ListedFile*>& files);

}  // namespace pxengine
