/*
 * Adds string and line I/O to CFile's unbuffered Read and Write, in a form chosen at Open: UTF-16
 * little-endian units in binary mode, or narrow text with CRLF line ends.
 */
#include "file.h"

#include <string>

#include "win/system.h"

BOOL CStdioFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error) {
    text_ = !(openFlags & typeBinary);
    // The type bits are removed so that CFile::Open sees only access and creation bits.
    return CFile::Open(fileName, openFlags & ~static_cast<UINT>(typeText | typeBinary), error);
}

void CStdioFile::WriteString(LPCWSTR text) {
    if (!text) AfxThrowInvalidArgException();
    const std::u16string_view s(text);
    if (!text_) {
        std::string bytes;
        bytes.reserve(s.size() * 2);
        for (char16_t c : s) {
            // Low byte first, so u'A' becomes 0x41 then 0x00.
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        Write(bytes.data(), static_cast<UINT>(bytes.size()));
        return;
    }
    std::string narrow;
    for (char c : win::WideToAnsi(s.data(), s.size())) {
        // Each "\n" gets a "\r" before it, so "a\nb" is written as four bytes.
        if (c == '\n') narrow.push_back('\r');
        narrow.push_back(c);
    }
    Write(narrow.data(), static_cast<UINT>(narrow.size()));
}

BOOL CStdioFile::ReadString(CString& line) {
    std::u16string out;
    bool any = false;
    if (!text_) {
        unsigned char unit[2];
        // A read of fewer than two bytes ends the line as the end of the file does.
        while (Read(unit, 2) == 2) {
            any = true;
            const char16_t c = static_cast<char16_t>(unit[0] | (unit[1] << 8));
            if (c == u'\n') break;
            out.push_back(c);
        }
    } else {
        std::string bytes;
        char c;
        while (Read(&c, 1) == 1) {
            // A bare "\n" still counts as read, so an empty line gives TRUE with an empty result;
            // only the end of the file gives FALSE.
            any = true;
            if (c == '\n') {
                if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
                break;
            }
            bytes.push_back(c);
        }
        out.resize(bytes.size());
        if (!bytes.empty()) {
            win::MultiByteToWideChar(win::CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                     out.data(), static_cast<int>(out.size()));
        }
    }
    line = CString(out);
    return any ? TRUE : FALSE;
}
