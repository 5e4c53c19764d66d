// Entry names as the readers restore them. 7-Zip writes a UTF-8 entry name
// as it is. libarchive's reader (bsdtar, and the self-extractor over it, in
// a UTF-8 locale) composes it first, with its own tables and algorithm:
// "café.txt" with U+00E9 and with "e" and U+0301 are two entries of the
// archive but one file on restore, the second written over the first.
//
// That composition is less than Unicode NFC, and a name is weighed exactly
// as it comes back, no further:
// - it only joins pairs that a canonical decomposition of Unicode 6.0 splits
//   (and Hangul jamo); it decomposes nothing, so singletons stay (U+212B
//   ANGSTROM SIGN is not U+00C5, U+212A KELVIN SIGN not "K", U+2126 OHM SIGN
//   not U+03A9, the CJK compatibility ideographs not their unified twins),
//   and characters of later versions compose with nothing;
// - it joins a mark to the character before it only across marks of lower
//   classes in the order they come: s + U+0307 + U+0323 comes back as
//   U+1E61 U+0323, not U+1E69, and marks are never put in their canonical
//   order;
// - a run of ten marks of rising classes it cannot take at all: it skips
//   that entry, and ends in error.
// A backup must restore whole with every reader, so of two entries that one
// reader restores as one file only one is stored (names_meet.h).
#pragma once

#include <string>
#include <string_view>

namespace pxengine {

// The name under which `utf8` (a valid UTF-8 entry name) comes back from a
// reader that composes names. Entries whose restored names are equal are
// one file there. Empty for a name that reader does not restore at all (an
// entry name is never empty). A name with no character from U+0300 up comes
// back as it is, without any work.
std::string RestoredName(std::string_view utf8);

}  // namespace pxengine
