// Conversions between the library's UTF-16 text and the host's UTF-8 names.
#pragma once

#include <string>
#include <string_view>

#include "PXWinTypes.h"

namespace win {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace win
