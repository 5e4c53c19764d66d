// Internal: the wildcard matcher behind PathMatchSpecW and FindFirstFileW.
#pragma once

#include <string_view>

namespace win {

// TRUE when `name` matches the single wildcard `pattern` without regard to
// case (A-Z): "?" is any one unit, "*" any run of them; "*.*" matches every
// name. Iterative, with backtracking to the last "*" only.
bool MatchPattern(std::u16string_view name, std::u16string_view pattern);

// A-Z folded to a-z; nothing else changes.
constexpr char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

}  // namespace win
