// Reading INI files ("private profiles"). The file is outside input: it is
// read whole up to 1 MiB (a larger file counts as missing), as code page
// 1252 text or as UTF-16 LE when it starts with a byte-order mark. Section
// and key names compare without regard to case; the first occurrence
// wins; leading and trailing blanks of names and values are dropped, and
// so are one pair of quotes around a value. Lines starting with ";" are
// comments.
#pragma once

#include "PXWinTypes.h"

namespace win {

// Copies the value of `key` in `section` (or `defaultValue`, null meaning
// empty, when the file, the section or the key is missing) into `out` of
// `size` units, cut to size - 1 and always terminated. Gives the number of
// units copied, without the terminator. A null section or key gives 0.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR file);

// The value read as a decimal number (an optional "-", then digits; the
// first other character ends it; no digits give 0), or `defaultValue`
// when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);

}  // namespace win
