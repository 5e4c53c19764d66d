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

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// Host file names to Windows names and back, without loss: a byte of a host
// name that is not part of valid UTF-8 becomes the unpaired surrogate
// U+DC00 + byte (U+DC80..U+DCFF, which Windows holds in names), and such a
// surrogate becomes that byte again. Two host names never give one Windows
// name, so every listed name opens the file it came from. Other unpaired
// surrogates have no host form and become U+FFFD.
std::u16string HostNameToWindows(std::string_view name);
std::string WindowsNameToHost(std::u16string_view name);

}  // namespace win
