// The wsprintfW family over UTF-16, with type-safe arguments.
//
// Conversions: %s (UTF-16 text; a null text prints "(null)"), %c (one
// unit), %d and %i (signed), %u (unsigned), %x and %X (hex), %% ; flags
// "-" (left-justify), "0" (pad with zeros), "#" (0x prefix for hex); a
// width and, for %s, a precision (the most units to print). The prefixes
// "l" and "h" are accepted and ignored; "I64" makes a 64-bit integer
// conversion, without it integers are taken as 32 bits as Windows does
// (0x80004005 with %d prints -2147467259). There is no floating point.
//
// An argument of the wrong kind prints as an empty text (for %s) or as 0;
// a missing argument prints nothing. The output of wvsprintfW stops at
// 1024 units including the terminating 0, as on Windows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "PXWinTypes.h"

namespace win {

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Text, Unit };

    FormatArg(int v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), i_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), u_(v) {}
    FormatArg(char16_t v) : kind_(Kind::Unit), u_(v) {}
    FormatArg(const char16_t* v) : kind_(Kind::Text), text_(v) {}
    FormatArg(char16_t* v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const std::u16string& v) : kind_(Kind::Text), text_(v.c_str()) {}

    Kind kind() const { return kind_; }
    std::int64_t AsSigned() const { return kind_ == Kind::Signed ? i_ : static_cast<std::int64_t>(u_); }
    std::uint64_t AsUnsigned() const { return kind_ == Kind::Signed ? static_cast<std::uint64_t>(i_) : u_; }
    bool IsNumber() const { return kind_ != Kind::Text; }
    const char16_t* Text() const { return kind_ == Kind::Text ? text_ : nullptr; }

private:
    Kind kind_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    const char16_t* text_ = nullptr;
};

constexpr std::size_t kFormatLimit = 1024;  // units, the terminating 0 included

// Formats without a length limit (the formatter behind CString::Format).
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

// Formats into `out`, which must hold 1024 units; stops at 1023 units and
// terminates. The number of units written, without the terminator.
int wvsprintfW(LPWSTR out, LPCWSTR format, std::initializer_list<FormatArg> args);

template <class... Args>
int wsprintfW(LPWSTR out, LPCWSTR format, const Args&... args) {
    return wvsprintfW(out, format, {FormatArg(args)...});
}

}  // namespace win
