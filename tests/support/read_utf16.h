/*
 * Reads a file whole and decodes little-endian UTF-16 that follows an FF FE mark into lines split
 * at CR LF. Narrow turns a line into ASCII for test messages.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace halvard::testing {

inline std::string ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a UTF-16 file with its byte-order mark; empty when the mark is missing.
inline std::vector<std::u16string> ReadUtf16Lines(const std::filesystem::path& p) {
    const std::string bytes = ReadBytes(p);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return {};
    std::u16string text;
    // Pairs bytes low byte first; an odd trailing byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    std::vector<std::u16string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find(u"\r\n", pos);
        if (end == std::u16string::npos) {
            // A last line without CR LF gets this marker, so "a\r\nb" yields "a" and "b<no line
            // end>". A file that ends in CR LF adds no empty line.
            lines.push_back(text.substr(pos) + u"<no line end>");
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    // Every unit of 128 or more, including each surrogate half, becomes one '?'.
    for (char16_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace halvard::testing
