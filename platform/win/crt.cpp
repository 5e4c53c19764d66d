/*
 * Provides the C runtime string helpers on FoldAscii, plus the conversion from Unix time to
 * FILETIME ticks.
 */
#include <climits>

#include "match.h"
#include "win.h"

namespace win {

namespace {
constexpr int kEinval = 22;
}  // namespace

int _wcsicmp(LPCWSTR a, LPCWSTR b) {
    // Either argument null gives INT_MAX rather than an ordering.
    if (!a || !b) return INT_MAX;  // what the C runtime answers for a null argument
    for (;; ++a, ++b) {
        const int ca = FoldAscii(*a), cb = FoldAscii(*b);
        if (ca != cb || ca == 0) return ca - cb;
    }
}

int _wcslwr_s(LPWSTR text, std::size_t count) {
    if (!text || count == 0) return kEinval;
    std::size_t n = 0;
    while (n < count && text[n] != 0) ++n;
    // When no terminator lies within count units, the text is cut to empty and EINVAL (22) is
    // returned.
    if (n == count) {
        text[0] = 0;
        return kEinval;
    }
    for (std::size_t i = 0; i < n; ++i) text[i] = FoldAscii(text[i]);
    return 0;
}

std::size_t wcslen(LPCWSTR text) {
    if (!text) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr __int128 kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
    // Ticks are 100 ns from 1601: Unix second 0 becomes 116444736000000000.
    __int128 ticks = (static_cast<__int128>(seconds) + kEpochDelta) * 10000000;
    // Floor division keeps a negative nanosecond part on the right side.
    ticks += nanoseconds >= 0 ? nanoseconds / 100 : -((-nanoseconds + 99) / 100);
    // Results before 1601 or beyond the signed 64-bit range are pinned to the ends.
    if (ticks < 0) ticks = 0;
    if (ticks > INT64_MAX) ticks = INT64_MAX;
    const auto value = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace win
