#include "text_form.h"

namespace xml_text {

namespace {

constexpr char16_t kEscape = u'%';

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units XML 1.0 holds on their own (a surrogate only in a pair).
bool Plain(char16_t c) {
    return (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') && c != 0xFFFE && c != 0xFFFF &&
           !IsHigh(c) && !IsLow(c);
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Calls `each(unit, holdable)` for every unit of `text`.
template <class Each>
void ForEachUnit(std::u16string_view text, Each each) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            each(c, true);
            each(text[++i], true);
        } else {
            each(c, Plain(c));
        }
    }
}

}  // namespace

bool NeedsEscape(std::u16string_view text) {
    bool needed = false;
    ForEachUnit(text, [&](char16_t, bool holdable) { needed = needed || !holdable; });
    return needed;
}

std::u16string Escape(std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(text.size());
    ForEachUnit(text, [&](char16_t c, bool holdable) {
        if (holdable && c != kEscape) {
            out += c;
            return;
        }
        out += kEscape;
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    });
    return out;
}

std::u16string Unescape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kEscape && i + 4 < text.size()) {
            int value = 0;
            std::size_t k = 1;
            for (; k <= 4 && HexValue(text[i + k]) >= 0; ++k)
                value = value * 16 + HexValue(text[i + k]);
            // U+0000 is never written (a text given as LPCWSTR ends before
            // it), and would end the text for every reader after this one,
            // hiding what follows it from the checks made on the whole text.
            if (k == 5 && value != 0) {
                out += static_cast<char16_t>(value);
                i += 4;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::pair<bool, std::u16string_view>> Pieces(std::u16string_view text, bool cdata) {
    std::vector<std::pair<bool, std::u16string_view>> pieces;
    if (!cdata) {
        pieces.emplace_back(false, text);
        return pieces;
    }
    constexpr std::u16string_view kClose = u"]]>";
    auto sections = [&](std::u16string_view run) {
        std::size_t from = 0, at;
        while ((at = run.find(kClose, from)) != std::u16string_view::npos) {
            pieces.emplace_back(true, run.substr(from, at + 2 - from));
            from = at + 2;
        }
        pieces.emplace_back(true, run.substr(from));
    };
    std::size_t from = 0;
    for (;;) {
        const std::size_t cr = text.find(u'\r', from);
        if (cr == std::u16string_view::npos) {
            // The last run, or the only one: an empty text is one empty section.
            if (from < text.size() || pieces.empty()) sections(text.substr(from));
            return pieces;
        }
        if (cr > from) sections(text.substr(from, cr - from));
        std::size_t end = text.find_first_not_of(u'\r', cr);
        if (end == std::u16string_view::npos) end = text.size();
        pieces.emplace_back(false, text.substr(cr, end - cr));
        from = end;
    }
}

}  // namespace xml_text
