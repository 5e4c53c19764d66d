// Internal: names compared without regard to case (A-Z), and the wildcard
// matcher behind PathMatchSpecW and FindFirstFileW.
#pragma once

#include <cstddef>
#include <string_view>

namespace win {

// TRUE when `name` matches the single wildcard `pattern` without regard to
// case (A-Z): "?" is any one unit, "*" any run of them; "*.*" matches every
// name. Iterative, with backtracking to the last "*" only.
bool MatchPattern(std::u16string_view name, std::u16string_view pattern);

// A-Z folded to a-z; nothing else changes.
constexpr char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + 32 : c; }

// TRUE when the two names are equal with A-Z folded.
constexpr bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

}  // namespace win
