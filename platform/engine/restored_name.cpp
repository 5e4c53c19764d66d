#include "restored_name.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace pxengine {

namespace {

// Below U+0300 every character is its own composed form and composes with
// nothing before it: no lead byte of UTF-8 from 0xCC up, no work to do.
bool BelowCombiningMarks(std::string_view utf8) {
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0xCC) return false;
    return true;
}

}  // namespace

std::string RestoredName(std::string_view utf8) {
    if (BelowCombiningMarks(utf8)) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(utf8);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    const icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return std::string(utf8);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

}  // namespace pxengine
