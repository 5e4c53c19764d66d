/*
 * Answers the two profile calls by reading the whole INI file again on each call into UTF-16 text
 * (ReadText). Lookup then scans that text line by line, tracking whether the current line lies in
 * the wanted section, and gives the first matching key's trimmed, unquoted value.
 * GetPrivateProfileStringW copies that value, or the default, into the caller's buffer.
 * GetPrivateProfileIntW parses it as a decimal number. Nothing is kept between calls.
 */
#include "ini.h"

#include <optional>
#include <string>
#include <vector>

#include "match.h"
#include "system.h"
#include "win.h"

namespace win {

namespace {

constexpr DWORD kMaxIniBytes = 1 << 20;

std::optional<std::u16string> ReadText(LPCWSTR file) {
    if (!file) return std::nullopt;
    HANDLE h = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    std::vector<char> bytes;
    // A size over kMaxIniBytes makes the file count as missing, just as a file that cannot be
    // opened does.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart <= kMaxIniBytes;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file skips ReadFile. After a short read only the bytes actually read are kept,
        // since `read` sets the final size.
        ok = bytes.empty() || ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        bytes.resize(read);
    }
    CloseHandle(h);
    if (!ok) return std::nullopt;
    std::u16string text;
    // After an FF FE mark, each pair of bytes makes one unit, low byte first, and an odd last byte
    // is dropped: the bytes FF FE 41 00 give u"A".
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
    } else if (!bytes.empty()) {
        // The text is given one unit for each input byte.
        text.resize(bytes.size());
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            static_cast<int>(text.size()));
    }
    return text;
}

std::u16string_view Trim(std::u16string_view s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::u16string> Lookup(LPCWSTR section, LPCWSTR key, LPCWSTR file) {
    const auto text = ReadText(file);
    if (!text) return std::nullopt;
    const std::u16string_view want = Trim(section), wantKey = Trim(key);
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < text->size()) {
        // Lines end at a line feed, and a carriage return before it is removed by Trim. A last
        // line without a line feed runs to the end of the text.
        std::size_t end = text->find(u'\n', pos);
        if (end == std::u16string::npos) end = text->size();
        const std::u16string_view line = Trim(std::u16string_view(*text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            const auto close = line.find(u']');
            // Each header decides anew whether the lines after it belong to the wanted section. A
            // header without "]" leaves no section chosen, and any text after "]" is ignored.
            inSection = close != std::u16string_view::npos && EqualNoCase(Trim(line.substr(1, close - 1)), want);
            continue;
        }
        if (!inSection) continue;
        const auto eq = line.find(u'=');
        // Lines without "=" are skipped, and the key is compared trimmed and without regard to
        // case.
        if (eq == std::u16string_view::npos || !EqualNoCase(Trim(line.substr(0, eq)), wantKey)) continue;
        std::u16string_view value = Trim(line.substr(eq + 1));
        // One pair of matching quotes is removed, so "'a b'" gives "a b". A lone quote character
        // is kept, because the size check needs at least two units.
        if (value.size() >= 2 && ((value.front() == u'"' && value.back() == u'"') ||
                                  (value.front() == u'\'' && value.back() == u'\''))) {
            value = value.substr(1, value.size() - 2);
        }
        return std::u16string(value);
    }
    return std::nullopt;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out,
                               DWORD size, LPCWSTR file) {
    // Without room even for the terminator, nothing is written and 0 is returned.
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!section || !key) return 0;
    auto value = Lookup(section, key, file);
    // A missing file, section or key sets error 2, yet the default is still copied below.
    if (!value) ::SetLastError(ERROR_FILE_NOT_FOUND);
    const std::u16string text = value ? *value : std::u16string(Trim(defaultValue ? defaultValue : u""));
    // The copy is cut to size - 1 units: the value "hello" with `size` 4 copies "hel" and returns
    // 3.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    text.copy(out, n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file) {
    if (!section || !key) return static_cast<UINT>(defaultValue);
    const auto value = Lookup(section, key, file);
    if (!value) return static_cast<UINT>(defaultValue);
    std::size_t i = 0;
    bool negative = false;
    // A leading "+" or "-" is taken: "-12" gives n = 12 and then 0u - 12, which has the bits of
    // -12 as an int.
    if (i < value->size() && ((*value)[i] == u'-' || (*value)[i] == u'+')) negative = (*value)[i++] == u'-';
    std::uint32_t n = 0;
    for (; i < value->size() && (*value)[i] >= u'0' && (*value)[i] <= u'9'; ++i) {
        n = n * 10 + static_cast<std::uint32_t>((*value)[i] - u'0');  // wraps, as the C runtime does
    }
    return negative ? 0u - n : n;
}

}  // namespace win
