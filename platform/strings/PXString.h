// CPXString and CPXPathString: the text classes of the profile store and the
// front-end interface, UTF-16.
//
// A CPXString is exactly 24 bytes (a buffer pointer, a length and a
// capacity) because it is embedded in records whose layout is fixed. Its
// buffer is always terminated, so the text converts to LPCWSTR for free.
// Freed buffers are zeroed first: a password held in one leaves nothing
// behind in the heap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "PXWinTypes.h"
#include "mfc/cstring.h"
#include "win/format.h"

class CPXString {
public:
    CPXString() noexcept = default;
    CPXString(LPCWSTR text);  // a null text is empty
    CPXString(std::u16string_view text);
    CPXString(const std::u16string& text) : CPXString(std::u16string_view(text)) {}
    CPXString(const CString& text) : CPXString(std::u16string_view(text.str())) {}
    CPXString(WCHAR ch, int count);
    CPXString(const CPXString& other) : CPXString(other.view()) {}
    CPXString(CPXString&& other) noexcept;
    ~CPXString();

    CPXString& operator=(const CPXString& other);
    CPXString& operator=(CPXString&& other) noexcept;
    CPXString& operator=(LPCWSTR text);
    CPXString& operator=(std::u16string_view text);
    CPXString& operator=(const std::u16string& text) { return *this = std::u16string_view(text); }
    CPXString& operator=(const CString& text) { return *this = std::u16string_view(text.str()); }

    operator LPCWSTR() const noexcept { return c_str(); }
    LPCWSTR c_str() const noexcept { return data_ ? data_ : u""; }
    std::u16string_view view() const noexcept { return {c_str(), length_}; }
    std::u16string str() const { return std::u16string(view()); }

    int GetLength() const noexcept { return static_cast<int>(length_); }
    bool IsEmpty() const noexcept { return length_ == 0; }
    void Empty() noexcept;
    // The unit at `index`, or 0 outside the text.
    WCHAR GetAt(int index) const noexcept;
    WCHAR operator[](int index) const noexcept { return GetAt(index); }

    // Parts; counts and positions out of range are clamped, as MFC does.
    CPXString Left(int count) const;
    CPXString Right(int count) const;
    CPXString Mid(int first) const;
    CPXString Mid(int first, int count) const;

    // Position of the first match at or after `start`, or -1.
    int Find(WCHAR ch, int start = 0) const noexcept;
    int Find(LPCWSTR text, int start = 0) const noexcept;
    // Position of the last `ch`, or -1.
    int ReverseFind(WCHAR ch) const noexcept;

    // Without an argument white space is removed; with a text, the leading
    // (trailing) run of any of its units; with a unit, the run of that unit.
    CPXString& TrimLeft();
    CPXString& TrimLeft(WCHAR ch);
    CPXString& TrimLeft(LPCWSTR units);
    CPXString& TrimRight();
    CPXString& TrimRight(WCHAR ch);
    CPXString& TrimRight(LPCWSTR units);

    // A-Z only, as the C runtime in the C locale.
    CPXString& MakeLower() noexcept;
    CPXString& MakeUpper() noexcept;
    int Compare(LPCWSTR other) const noexcept;
    int CompareNoCase(LPCWSTR other) const noexcept;

    CPXString& operator+=(std::u16string_view text);
    CPXString& operator+=(LPCWSTR text) { return *this += std::u16string_view(text ? text : u""); }
    CPXString& operator+=(const CPXString& other) { return *this += other.view(); }
    CPXString& operator+=(const CString& other) {
        return *this += std::u16string_view(other.str());
    }
    CPXString& operator+=(WCHAR ch) { return *this += std::u16string_view(&ch, 1); }

    friend CPXString operator+(const CPXString& a, const CPXString& b) { return CPXString(a) += b; }
    friend CPXString operator+(const CPXString& a, LPCWSTR b) { return CPXString(a) += b; }
    friend CPXString operator+(LPCWSTR a, const CPXString& b) { return CPXString(a) += b; }
    friend CPXString operator+(const CPXString& a, WCHAR b) { return CPXString(a) += b; }
    friend CPXString operator+(WCHAR a, const CPXString& b) { return CPXString(a, 1) += b; }
    friend CPXString operator+(const CPXString& a, const CString& b) { return CPXString(a) += b; }
    friend CPXString operator+(const CString& a, const CPXString& b) { return CPXString(a) += b; }

    friend bool operator==(const CPXString& a, const CPXString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CPXString& a, LPCWSTR b) noexcept {
        return a.view() == std::u16string_view(b ? b : u"");
    }
    friend bool operator==(const CPXString& a, const CString& b) noexcept {
        return a.view() == b.str();
    }

    // Formats with the conversions of win/format.h (the log's formatter),
    // without a length limit.
    template <class... Args>
    void Format(LPCWSTR format, const Args&... args);

private:
    void Assign(std::u16string_view text);
    void Reserve(std::size_t length);  // keeps the text
    void Release() noexcept;           // wipes and frees the buffer

    WCHAR* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;  // units, the terminator not counted
};
static_assert(sizeof(CPXString) == 24, "CPXString is embedded in fixed records");

// A path held as text, with its folder and file-name parts. Paths are in the
// Windows form; a backslash or a slash separates the parts.
class CPXPathString : public CPXString {
public:
    using CPXString::CPXString;
    CPXPathString() noexcept = default;
    CPXPathString(const CPXString& text) : CPXString(text) {}

    // The part after the last separator (the whole text when there is none).
    CPXString FindFileName() const;
    // The folder part up to and including the last separator, so a file
    // name can be appended to it ("" when there is no separator).
    CPXString FindOnPath() const;
};
static_assert(sizeof(CPXPathString) == 24);

inline win::FormatArg FormatArgOf(const CPXString& value) { return win::FormatArg(value.c_str()); }
inline win::FormatArg FormatArgOf(const CPXPathString& value) {
    return win::FormatArg(value.c_str());
}

template <class... Args>
void CPXString::Format(LPCWSTR format, const Args&... args) {
    Assign(win::FormatText(format ? format : u"", {FormatArgOf(args)...}));
}
