/*
 * Implements the UTF-16 text class over one heap buffer of capacity_ + 1 units that ends in a
 * terminator once allocated, while a null buffer stands for the empty text. Assign and operator+=
 * are the two writers; both spot text that points into this buffer and copy it first, because
 * growing the buffer would free it. Reserve grows the buffer by at least half. Release wipes the
 * whole allocation before freeing it, and shrinking or emptying keeps the buffer but zeroes the
 * old text. The part, search and trim methods work on view() and clamp out-of-range arguments
 * rather than failing.
 */
#include "strings/PXString.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "win/win.h"

namespace {

// Negative values become 0 and large ones the limit: Clamp(-3, 5) is 0 and Clamp(9, 5) is 5.
std::size_t Clamp(int v, std::size_t max) noexcept {
    return v < 0 ? 0 : std::min(static_cast<std::size_t>(v), max);
}

// Zeroes memory in a way the optimiser keeps even right before a free.
void Wipe(void* p, std::size_t bytes) noexcept {
    // Every store goes through a volatile pointer, so each one must happen even when the memory is
    // freed right after.
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (bytes--) *b++ = 0;
}

// Matches the space and the control units tab through carriage return (9 to 13), the white space
// of the C locale.
bool IsSpace(WCHAR c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Only A-Z and a-z move, by 32; every other unit, accented letters included, stays as it is.
WCHAR Lower(WCHAR c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; }
WCHAR Upper(WCHAR c) noexcept { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

}  // namespace

CPXString::CPXString(LPCWSTR text) {
    Assign(text ? std::u16string_view(text) : std::u16string_view());
}

CPXString::CPXString(std::u16string_view text) { Assign(text); }

// A count of zero or less gives the empty text without allocating.
CPXString::CPXString(WCHAR ch, int count) {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (n == 0) return;
    Reserve(n);
    std::fill_n(data_, n, ch);
    length_ = n;
    data_[n] = 0;
}

CPXString::CPXString(CPXString&& other) noexcept
    : data_(other.data_), length_(other.length_), capacity_(other.capacity_) {
    // The source keeps no buffer, so its destructor frees nothing and it reads as empty.
    other.data_ = nullptr;
    other.length_ = other.capacity_ = 0;
}

CPXString::~CPXString() { Release(); }

CPXString& CPXString::operator=(const CPXString& other) {
    if (this != &other) Assign(other.view());
    return *this;
}

CPXString& CPXString::operator=(CPXString&& other) noexcept {
    if (this != &other) {
        // The old buffer is wiped and freed before this object takes over the other's.
        Release();
        data_ = other.data_;
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.length_ = other.capacity_ = 0;
    }
    return *this;
}

CPXString& CPXString::operator=(LPCWSTR text) {
    Assign(text ? std::u16string_view(text) : std::u16string_view());
    return *this;
}

CPXString& CPXString::operator=(std::u16string_view text) {
    Assign(text);
    return *this;
}

void CPXString::Release() noexcept {
    if (data_) {
        // The whole allocation is zeroed, terminator slot included, so a longer text written
        // earlier leaves nothing past the current one.
        Wipe(data_, (capacity_ + 1) * sizeof(WCHAR));
        ::operator delete(data_);
    }
    data_ = nullptr;
    length_ = capacity_ = 0;
}

void CPXString::Reserve(std::size_t length) {
    // When there is already room, nothing happens. A length of 0 with no buffer allocates nothing,
    // so data_ can stay null. Otherwise the buffer grows to at least one and a half times the old
    // capacity: with capacity 10, reserving 12 allocates 15 units plus the terminator.
    if (length <= capacity_ && data_) return;
    if (length == 0) return;
    std::size_t cap = std::max(length, capacity_ + capacity_ / 2);
    auto* fresh = static_cast<WCHAR*>(::operator new((cap + 1) * sizeof(WCHAR)));
    if (data_) std::memcpy(fresh, data_, length_ * sizeof(WCHAR));
    fresh[length_] = 0;
    const std::size_t keep = length_;
    // Release resets length_, so the length is kept aside and restored afterwards.
    Release();
    data_ = fresh;
    length_ = keep;
    capacity_ = cap;
}

void CPXString::Assign(std::u16string_view text) {
    // Empty text keeps the buffer but wipes the old contents.
    if (text.empty()) {
        if (data_) {
            Wipe(data_, length_ * sizeof(WCHAR));
            data_[0] = 0;
        }
        length_ = 0;
        return;
    }
    // The text may lie inside this buffer: take a copy before reallocating.
    if (data_ && text.data() >= data_ && text.data() <= data_ + length_) {
        CPXString copy(text);
        *this = std::move(copy);
        return;
    }
    // A text longer than the capacity gets a buffer of exactly its size, because Release sets the
    // capacity to 0 and Reserve then takes the length. A text that fits reuses the buffer after
    // the old text is wiped.
    if (text.size() > capacity_ || !data_) {
        Release();
        Reserve(text.size());
    } else {
        Wipe(data_, length_ * sizeof(WCHAR));
    }
    std::memcpy(data_, text.data(), text.size() * sizeof(WCHAR));
    length_ = text.size();
    data_[length_] = 0;
}

void CPXString::Empty() noexcept {
    if (data_) {
        Wipe(data_, length_ * sizeof(WCHAR));
        data_[0] = 0;
    }
    length_ = 0;
}

WCHAR CPXString::GetAt(int index) const noexcept {
    return index >= 0 && static_cast<std::size_t>(index) < length_ ? data_[index] : 0;
}

CPXString CPXString::Left(int count) const {
    return CPXString(view().substr(0, Clamp(count, length_)));
}

CPXString CPXString::Right(int count) const {
    const std::size_t n = Clamp(count, length_);
    // Takes n units from the end: "abcdef".Right(2) starts at 4 and gives "ef". A count above the
    // length gives the whole text.
    return CPXString(view().substr(length_ - n));
}

CPXString CPXString::Mid(int first) const {
    return CPXString(view().substr(Clamp(first, length_)));
}

CPXString CPXString::Mid(int first, int count) const {
    const std::size_t f = Clamp(first, length_);
    // "abcdef".Mid(4, 10) starts at 4 and clamps the count to the 2 units left, giving "ef". A
    // first position past the end gives "".
    return CPXString(view().substr(f, Clamp(count, length_ - f)));
}

int CPXString::Find(WCHAR ch, int start) const noexcept {
    // A start equal to the length is accepted and simply finds nothing.
    if (start < 0 || static_cast<std::size_t>(start) > length_) return -1;
    const auto p = view().find(ch, static_cast<std::size_t>(start));
    return p == std::u16string_view::npos ? -1 : static_cast<int>(p);
}

int CPXString::Find(LPCWSTR text, int start) const noexcept {
    if (!text || start < 0 || static_cast<std::size_t>(start) > length_) return -1;
    const auto p = view().find(std::u16string_view(text), static_cast<std::size_t>(start));
    return p == std::u16string_view::npos ? -1 : static_cast<int>(p);
}

int CPXString::ReverseFind(WCHAR ch) const noexcept {
    const auto p = view().rfind(ch);
    return p == std::u16string_view::npos ? -1 : static_cast<int>(p);
}

namespace {

template <class Pred>
std::size_t LeadingRun(std::u16string_view s, Pred in) {
    std::size_t i = 0;
    while (i < s.size() && in(s[i])) ++i;
    return i;
}

template <class Pred>
std::size_t TrailingRun(std::u16string_view s, Pred in) {
    std::size_t i = 0;
    while (i < s.size() && in(s[s.size() - 1 - i])) ++i;
    return i;
}

}  // namespace

CPXString& CPXString::TrimLeft() {
    // The view passed points into this buffer, so Assign takes its copy path before reusing it.
    Assign(view().substr(LeadingRun(view(), IsSpace)));
    return *this;
}

CPXString& CPXString::TrimLeft(WCHAR ch) {
    Assign(view().substr(LeadingRun(view(), [ch](WCHAR c) { return c == ch; })));
    return *this;
}

CPXString& CPXString::TrimLeft(LPCWSTR units) {
    // A null set trims nothing.
    const std::u16string_view set(units ? units : u"");
    Assign(view().substr(LeadingRun(view(), [set](WCHAR c) { return set.find(c) != set.npos; })));
    return *this;
}

CPXString& CPXString::TrimRight() {
    // Keeps the length minus the trailing run; text made only of white space becomes empty.
    Assign(view().substr(0, length_ - TrailingRun(view(), IsSpace)));
    return *this;
}

CPXString& CPXString::TrimRight(WCHAR ch) {
    Assign(view().substr(0, length_ - TrailingRun(view(), [ch](WCHAR c) { return c == ch; })));
    return *this;
}

CPXString& CPXString::TrimRight(LPCWSTR units) {
    const std::u16string_view set(units ? units : u"");
    Assign(view().substr(
        0, length_ - TrailingRun(view(), [set](WCHAR c) { return set.find(c) != set.npos; })));
    return *this;
}

CPXString& CPXString::MakeLower() noexcept {
    for (std::size_t i = 0; i < length_; ++i) data_[i] = Lower(data_[i]);
    return *this;
}

CPXString& CPXString::MakeUpper() noexcept {
    for (std::size_t i = 0; i < length_; ++i) data_[i] = Upper(data_[i]);
    return *this;
}

int CPXString::Compare(LPCWSTR other) const noexcept {
    const int c = view().compare(std::u16string_view(other ? other : u""));
    // The result of the view comparison is folded to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CPXString::CompareNoCase(LPCWSTR other) const noexcept {
    // A null other compares as the empty text; case folding is that of win::_wcsicmp.
    return win::_wcsicmp(c_str(), other ? other : u"");
}

CPXString& CPXString::operator+=(std::u16string_view text) {
    if (text.empty()) return *this;
    // Reserve below may move the buffer, which is why text inside it goes to a separate string
    // first.
    if (data_ && text.data() >= data_ && text.data() <= data_ + length_) {
        const std::u16string copy(text);  // the text lies in this buffer
        return *this += std::u16string_view(copy);
    }
    Reserve(length_ + text.size());
    std::memcpy(data_ + length_, text.data(), text.size() * sizeof(WCHAR));
    length_ += text.size();
    data_[length_] = 0;
    return *this;
}

namespace {
bool IsSeparator(WCHAR c) noexcept { return c == u'\\' || c == u'/'; }

// Gives the index just past the last backslash or slash, or 0 when there is none. For
// "C:\dir\file.txt" it is 7, so FindFileName gives "file.txt" and FindOnPath gives "C:\dir\".
std::size_t AfterLastSeparator(std::u16string_view s) noexcept {
    for (std::size_t i = s.size(); i > 0; --i)
        if (IsSeparator(s[i - 1])) return i;
    return 0;
}
}  // namespace

CPXString CPXPathString::FindFileName() const {
    return CPXString(view().substr(AfterLastSeparator(view())));
}

CPXString CPXPathString::FindOnPath() const {
    return CPXString(view().substr(0, AfterLastSeparator(view())));
}
