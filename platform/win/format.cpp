/*
 * Formats wsprintf-style UTF-16 text in a single pass over the format. Each conversion except %%
 * takes the next argument in order. The text of each conversion is built as a prefix and a body,
 * then padded to the width. wvsprintfW wraps FormatText and cuts its result to kFormatLimit units,
 * terminator included.
 */
#include "format.h"

namespace win {

namespace {

// Digits are produced least significant first and inserted at the front, so 255 in base 16 gives
// "ff"; the do-while makes zero give "0".
std::u16string Digits(std::uint64_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(set[value % base]));
        value /= base;
    } while (value);
    return s;
}

}  // namespace

std::u16string FormatText(std::u16string_view f, std::initializer_list<FormatArg> args) {
    std::u16string out;
    auto next = args.begin();
    std::size_t i = 0;
    while (i < f.size()) {
        const char16_t c = f[i++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        // A lone '%' at the very end prints nothing.
        if (i >= f.size()) break;
        bool left = false, zero = false, alt = false;
        for (; i < f.size(); ++i) {
            if (f[i] == u'-') left = true;
            else if (f[i] == u'0') zero = true;
            else if (f[i] == u'#') alt = true;
            else break;
        }
        std::size_t width = 0;
        while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') width = std::min<std::size_t>(width * 10 + (f[i++] - u'0'), 4096);
        bool hasPrecision = false;
        std::size_t precision = 0;
        if (i < f.size() && f[i] == u'.') {
            hasPrecision = true;
            ++i;
            while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') precision = std::min<std::size_t>(precision * 10 + (f[i++] - u'0'), 4096);
        }
        bool wide64 = false;
        while (i < f.size()) {
            if (f[i] == u'l' || f[i] == u'h' || f[i] == u'w') {
                ++i;
            } else if (f.substr(i, 3) == u"I64") {
                wide64 = true;
                i += 3;
            } else {
                break;
            }
        }
        // A conversion cut off by the end of the format ends the output there.
        if (i >= f.size()) break;
        const char16_t conv = f[i++];
        if (conv == u'%') {
            out.push_back(u'%');
            continue;
        }
        // The argument is taken before the conversion is known, so an unknown conversion letter
        // also uses up one argument.
        const FormatArg* arg = next != args.end() ? &*next++ : nullptr;
        std::u16string body;
        std::u16string prefix;
        bool numeric = true;
        switch (conv) {
            case u's':
            case u'S': {
                numeric = false;
                if (!arg) break;
                const char16_t* t = arg->Text();
                // A number passed to %s prints as empty text; only a null text prints "(null)".
                if (arg->IsNumber()) break;
                std::u16string_view v = t ? std::u16string_view(t) : std::u16string_view(u"(null)");
                if (hasPrecision && v.size() > precision) v = v.substr(0, precision);
                body.assign(v);
                break;
            }
            case u'c':
            case u'C':
                numeric = false;
                if (arg && arg->IsNumber()) body.push_back(static_cast<char16_t>(arg->AsUnsigned()));
                break;
            case u'd':
            case u'i': {
                if (!arg) break;
                std::int64_t v = arg->IsNumber() ? arg->AsSigned() : 0;
                // Without I64 the value is cut to its low 32 bits and read as signed, so
                // 0x80004005 prints as -2147467259.
                if (!wide64) v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
                // The magnitude is negated in unsigned arithmetic, so INT64_MIN does not overflow.
                const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                if (v < 0) prefix = u"-";
                body = Digits(mag, 10, false);
                break;
            }
            case u'u':
            case u'x':
            case u'X': {
                if (!arg) break;
                std::uint64_t v = arg->IsNumber() ? arg->AsUnsigned() : 0;
                if (!wide64) v = static_cast<std::uint32_t>(v);
                body = Digits(v, conv == u'u' ? 10 : 16, conv == u'X');
                // The "0x" or "0X" prefix is added only for hex and only for a nonzero value.
                if (alt && conv != u'u' && v != 0) prefix = conv == u'X' ? u"0X" : u"0x";
                break;
            }
            default:
                // Unknown conversion: printed as it stands, as Windows does.
                out.push_back(conv);
                continue;
        }
        // With no argument left, nothing is printed, not even the width's padding.
        if (!arg) continue;
        // For numbers the precision is a minimum digit count, so "%.3d" with 7 gives "007"; for %s
        // it was applied above as a cut.
        if (numeric && hasPrecision && body.size() < precision) body.insert(0, precision - body.size(), u'0');
        const std::size_t len = prefix.size() + body.size();
        // Zeros go between the prefix and the digits, so "%#08x" with 255 gives "0x0000ff"; spaces
        // go before the prefix.
        if (len >= width) {
            out += prefix + body;
        } else if (left) {
            out += prefix + body + std::u16string(width - len, u' ');
        } else if (zero && numeric) {
            out += prefix + std::u16string(width - len, u'0') + body;
        } else {
            out += std::u16string(width - len, u' ') + prefix + body;
        }
    }
    return out;
}

int wvsprintfW(LPWSTR out, LPCWSTR format, std::initializer_list<FormatArg> args) {
    // A null output buffer writes nothing and returns 0.
    if (!out) return 0;
    if (!format) {
        out[0] = 0;
        return 0;
    }
    std::u16string s = FormatText(format, args);
    // Cut to 1023 units, so the terminator lands at out[1023] at the latest.
    if (s.size() > kFormatLimit - 1) s.resize(kFormatLimit - 1);
    s.copy(out, s.size());
    out[s.size()] = 0;
    return static_cast<int>(s.size());
}

}  // namespace win
