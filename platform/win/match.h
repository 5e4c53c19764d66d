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

// The order of the two names with A-Z folded, unit by unit: negative, 0 or
// positive as `a` comes before, with or after `b`.
constexpr int FoldedOrder(std::u16string_view a, std::u16string_view b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace win
