/*
 * Converts between UTF-8 and UTF-16 in two modes chosen by a flag: plain, where invalid input
 * becomes U+FFFD, and escaping, for host names, where each stray byte becomes the surrogate U+DC00
 * plus that byte and goes back to the same byte. Decode and Encode do the work, and the four
 * public functions only pick the mode. AppendUtf16 and AppendUtf8 each write one code point.
 */
#include "text.h"

namespace win {

namespace {
constexpr char16_t kReplacement = 0xFFFD;

// From U+10000 a code point is split into two surrogates; e.g. U+1F600 minus 0x10000 is 0xF600,
// giving 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

// The range picks 1 to 4 bytes; e.g. U+00E9 is below 0x800, so it becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// A byte that does not start valid UTF-8: U+FFFD for text, or its escape
// surrogate for a host name.
constexpr char16_t kEscapeBase = 0xDC00;

std::u16string Decode(std::string_view text, bool escape) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // Lead byte: how many continuation bytes follow and which range the
        // first of them must fall in (this rejects overlong forms, surrogates
        // and code points above U+10FFFF).
        int more = 0;
        // These bound only the first continuation byte; after it they go back to 0x80..0xBF.
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
            // E0 9F BF would be U+07FF, which fits in two bytes, hence the floor 0xA0.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Here b is 0x80..0xC1 or 0xF5..0xFF, so the escape is U+DC80..U+DCFF, the range
            // Encode turns back into bytes.
            out.push_back(escape ? static_cast<char16_t>(kEscapeBase + b) : kReplacement);
            ++i;
            continue;
        }
        const std::size_t lead = i;
        ++i;
        bool ok = true;
        for (int k = 0; k < more; ++k) {
            const unsigned char c = i < n ? static_cast<unsigned char>(text[i]) : 0;
            if (i >= n || c < lo || c > hi) {
                ok = false;  // the maximal valid prefix becomes one replacement
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++i;
        }
        if (ok) {
            AppendUtf16(out, cp);
        } else if (escape) {
            // Byte by byte: the lead is escaped, what follows is read afresh.
            out.push_back(static_cast<char16_t>(kEscapeBase + b));
            // Continuation bytes already read are decoded again, each on its own, so no byte is
            // lost.
            i = lead + 1;
        } else {
            // i already stands at the byte that broke the sequence, which starts the next step;
            // e.g. E2 82 41 gives U+FFFD then "A".
            out.push_back(kReplacement);
        }
    }
    return out;
}

std::string Encode(std::u16string_view text, bool escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate combines only with a following low one; e.g. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (escape && c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(c - kEscapeBase));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Every other lone surrogate, U+DC00..U+DC7F included, has no UTF-8 form.
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) { return Decode(text, false); }
std::string Utf16ToUtf8(std::u16string_view text) { return Encode(text, false); }
std::u16string HostNameToWindows(std::string_view name) { return Decode(name, true); }
std::string WindowsNameToHost(std::u16string_view name) { return Encode(name, true); }

}  // namespace win
