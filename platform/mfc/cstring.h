// CString: the local text of the library, UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "PXWinTypes.h"
#include "win/format.h"

class CString {
public:
    CString() = default;
    CString(LPCWSTR text) : s_(text ? text : u"") {}  // a null text is empty
    CString(std::u16string_view text) : s_(text) {}
    CString(WCHAR ch, int count) : s_(count > 0 ? static_cast<std::size_t>(count) : 0, ch) {}

    operator LPCWSTR() const { return s_.c_str(); }
    const std::u16string& str() const { return s_; }

    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    WCHAR GetAt(int i) const { return s_.at(static_cast<std::size_t>(i)); }

    // Parts; counts and positions out of range are clamped, as MFC does.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    // Position of the first match at or after `start`, or -1.
    int Find(WCHAR ch, int start = 0) const;
    int Find(LPCWSTR text, int start = 0) const;
    int ReverseFind(WCHAR ch) const;
    int CompareNoCase(LPCWSTR other) const;  // A-Z folded

    CString& operator+=(const CString& other) {
        s_ += other.s_;
        return *this;
    }
    CString& operator+=(LPCWSTR other) {
        if (other) s_ += other;
        return *this;
    }
    CString& operator+=(WCHAR ch) {
        s_ += ch;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, LPCWSTR b) { return CString(a) += b; }
    friend CString operator+(LPCWSTR a, const CString& b) { return CString(a) += b; }
    friend CString operator+(const CString& a, WCHAR b) { return CString(a) += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.s_ == (b ? b : u""); }

    // Formats with the conversions of win/format.h, without a length limit.
    template <class... Args>
    void Format(LPCWSTR format, const Args&... args);

private:
    std::u16string s_;
};

// Formatter arguments from the values callers pass, CString included.
template <class T>
win::FormatArg FormatArgOf(const T& value) {
    return win::FormatArg(value);
}
inline win::FormatArg FormatArgOf(const CString& value) { return win::FormatArg(static_cast<LPCWSTR>(value)); }

template <class... Args>
void CString::Format(LPCWSTR format, const Args&... args) {
    s_ = win::FormatText(format ? format : u"", {FormatArgOf(args)...});
}
