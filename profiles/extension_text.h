// Whether a text names a file extension, for every place an extension
// filter is made from outside text (GpExt.xml, a stored profile): one that
// names none would select every file below its folder.
#pragma once

#include <string_view>

namespace profile_file {

// True when something is left once the leading "*" and "." that spell an
// extension ("*.jpg", ".jpg") are removed, and that holds no wildcard and no
// path separator. "", "*", ".", ".*" and "*.*" name none.
inline bool NamesAnExtension(std::u16string_view text) {
    const std::size_t start = text.find_first_not_of(u"*.");
    if (start == std::u16string_view::npos) return false;
    return text.substr(start).find_first_of(u"*?\\/") == std::u16string_view::npos;
}

}  // namespace profile_file
