/*
 * Parts and searches of CString over its std::u16string, clamping positions that substr would
 * reject.
 */
#include "cstring.h"

#include <algorithm>

#include "win/win.h"

namespace {
// Negative values become 0 and large ones the limit: Left(-2) of "abc" is empty, and Left(10) is
// all three units.
std::size_t Clamp(int v, std::size_t max) {
    return v < 0 ? 0 : std::min(static_cast<std::size_t>(v), max);
}
}  // namespace

CString CString::Left(int count) const { return CString(s_.substr(0, Clamp(count, s_.size()))); }

CString CString::Right(int count) const {
    const std::size_t n = Clamp(count, s_.size());
    return CString(s_.substr(s_.size() - n));
}

CString CString::Mid(int first) const { return CString(s_.substr(Clamp(first, s_.size()))); }

// The count is clamped to what follows the start, so Mid(1, 9) of "abc" gives "bc".
CString CString::Mid(int first, int count) const {
    const std::size_t f = Clamp(first, s_.size());
    return CString(s_.substr(f, Clamp(count, s_.size() - f)));
}

int CString::Find(WCHAR ch, int start) const {
    // A start equal to the length is accepted and finds nothing, giving -1.
    if (start < 0 || static_cast<std::size_t>(start) > s_.size()) return -1;
    const auto p = s_.find(ch, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(LPCWSTR text, int start) const {
    if (!text || start < 0 || static_cast<std::size_t>(start) > s_.size()) return -1;
    const auto p = s_.find(text, static_cast<std::size_t>(start));
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(WCHAR ch) const {
    const auto p = s_.rfind(ch);
    return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

// A null text compares as empty.
int CString::CompareNoCase(LPCWSTR other) const { return win::_wcsicmp(s_.c_str(), other ? other : u""); }
