// How a text is put into a document so that a load gives it back unchanged.
//
// XML 1.0 cannot hold some characters at all (controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF, unpaired surrogates, such as the
// U+DC80-U+DCFF that stand for the bytes of a host name that is not UTF-8).
// An element whose text holds one is marked `escaped="1"`, and its text
// holds each such UTF-16 unit, and each '%', as '%' and four upper-case hex
// digits ("%DC80", "%0025"). No other element is read that way, so the
// texts of files written before keep their meaning.
//
// A carriage return that a parser reads as markup is turned into a line
// feed: it is written as the reference "&#13;" instead, and never inside a
// CDATA section, which cannot hold a reference.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xml_text {

constexpr std::u16string_view kEscapedAttribute = u"escaped";
constexpr std::u16string_view kEscapedValue = u"1";

// True when XML 1.0 cannot hold `text` as it stands.
bool NeedsEscape(std::u16string_view text);
// `text` in the escaped form.
std::u16string Escape(std::u16string_view text);
// The text of an element marked escaped: every '%' and four hex digits is
// that unit again; a '%' without them, and "%0000", stay as they are.
std::u16string Unescape(std::u16string_view text);

// The pieces a text is stored in: (true, piece) for a CDATA section, (false,
// piece) for character data. With `cdata`, CDATA sections, cut after each
// "]]" that precedes a '>' (a section cannot hold "]]>"), and the carriage
// returns between them as character data.
std::vector<std::pair<bool, std::u16string_view>> Pieces(std::u16string_view text, bool cdata);

}  // namespace xml_text
