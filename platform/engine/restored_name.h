// Entry names that a reader restores as one file. libarchive's reader
// (bsdtar, and the self-extractor over it) brings every UTF-8 entry name to
// its composed form (Unicode NFC): "café.txt" with U+00E9 and with "e" and
// U+0301 are two entries of the archive but one file on restore, the second
// written over the first. 7-Zip keeps both; a backup must restore whole with
// every reader, so only one of them is stored (names_meet.h).
#pragma once

#include <string>
#include <string_view>

namespace pxengine {

// The name under which `utf8` (a valid UTF-8 entry name) comes back from a
// reader that composes names: its NFC form. Names that meet have one.
std::string RestoredName(std::string_view utf8);

}  // namespace pxengine
