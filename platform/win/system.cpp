/*
 * Answers system queries from fixed tables and the machine map. FormatMessageW looks up English
 * texts in kMessages. GetModuleFileNameW and the version-information calls describe only the host
 * program named by the machine map; VersionBlob flattens its version values into the buffer that
 * VerQueryValueW later walks. MultiByteToWideChar and WideToAnsi convert one byte per unit through
 * kCp1252High or OemCharToWide, GetEnvironmentVariableW reads the host environment through UTF-8,
 * and GetVersionExW gives a fixed version.
 */
#include "system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage.h"
#include "machine.h"
#include "match.h"
#include "text.h"
#include "win.h"

namespace win {

namespace {

// Pairs an error number with its text. Every text in the table is plain ASCII, which
// FormatMessageW widens unit by unit.
struct Message {
    DWORD id;
    const char* text;
};

// English (United States) texts of the error numbers the library meets.
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {24, "The program issued a command but the command length is incorrect."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {144, "The directory is not a subdirectory of the root directory."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {267, "The directory name is invalid."},
    {317,
     "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, "Attempt to access invalid address."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1168, "Element not found."},
    {1200, "The specified device name is invalid."},
    {1201, "The device is not currently connected but it is a remembered connection."},
    {1223, "The operation was canceled by the user."},
    {1300, "Not all privileges or groups referenced are assigned to the caller."},
    {1313, "A specified privilege does not exist."},
    {1314, "A required privilege is not held by the client."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1920, "The file cannot be accessed by the system."},
    {1921, "The name of the file cannot be resolved by the system."},
    {2250, "This network connection does not exist."},
    {5023, "The group or resource is not in the correct state to perform the requested operation."},
    {15100, "The resource loader failed to find MUI file."},
};

// Code page 1252, 0x80 to 0x9F; 0 where the code page has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up keep their value as units; 0x80 to 0x9F are looked up at index
// b - 0x80, so 0x85 reads entry 5.
char16_t FromCp1252(unsigned char b) {
    if (b < 0x80 || b >= 0xA0) return b;
    const char16_t c = kCp1252High[b - 0x80];
    return c ? c : b;  // the unassigned bytes map to the control units, as Windows does
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// The serialised version information: for each value, block, name and
// value as 0-terminated UTF-16 texts; an empty block ends the list.
std::vector<char16_t> VersionBlob() {
    // For one value with block "B", name "N" and value "V", the blob is "B\0N\0V\0\0": 7 units, or
    // 14 bytes. A block with no values adds nothing.
    std::vector<char16_t> blob;
    for (const auto& [block, values] : Machine().version) {
        const std::u16string b(block.begin(), block.end());
        for (const auto& [name, value] : values) {
            for (const std::u16string* s : {&b, &name, &value}) {
                blob.insert(blob.end(), s->begin(), s->end());
                blob.push_back(0);
            }
        }
    }
    // The final 0 reads as an empty block text, which ends the walk in VerQueryValueW.
    blob.push_back(0);
    return blob;
}

bool IsHostProgram(LPCWSTR file) {
    // Compares with the machine map's program path without regard to case; the version calls
    // answer for no other file.
    return file && _wcsicmp(file, Machine().program.c_str()) == 0;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD language, LPWSTR buffer,
                     DWORD size, void*) {
    // Only FORMAT_MESSAGE_FROM_SYSTEM is accepted, with or without FORMAT_MESSAGE_IGNORE_INSERTS.
    // Texts are copied as they stand, so "%1" in message 317 stays literal.
    if ((flags & ~(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS)) != 0 ||
        !(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto it = std::find_if(std::begin(kMessages), std::end(kMessages),
                                 [&](const Message& m) { return m.id == messageId; });
    // An unknown number is reported before the language is checked.
    if (it == std::end(kMessages)) {
        ::SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Only the neutral language (0) and English (United States) are served.
    if (language != 0 && language != 0x409) {
        ::SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    // len counts the text plus "\r\n" but not the terminator. "Access is denied." (17 units) gives
    // 19, needs a size of at least 20, and returns 19.
    const std::size_t len = std::strlen(it->text) + 2;
    if (size < len + 1) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i + 2 < len; ++i) buffer[i] = static_cast<char16_t>(it->text[i]);
    buffer[len - 2] = u'\r';
    buffer[len - 1] = u'\n';
    buffer[len] = 0;
    return static_cast<DWORD>(len);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    // A null name counts as not found; the name goes to getenv as UTF-8.
    const char* value = name ? std::getenv(Utf16ToUtf8(name).c_str()) : nullptr;
    if (!value) {
        ::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string text = Utf8ToUtf16(value);
    // A buffer that is too small gives the size needed, terminator included; success gives the
    // length without it. For "abc", size 3 returns 4 and writes nothing, while size 4 copies and
    // returns 3.
    if (!buffer || text.size() >= size) return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    // Only the null module, the program itself, is known; any other handle fails with 126.
    if (module) {
        ::SetLastError(126);
        return 0;
    }
    if (!buffer || size == 0) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string& program = Machine().program;
    // Truncates to size - 1 units plus a terminator and returns size, with
    // ERROR_INSUFFICIENT_BUFFER. A 10-unit path in 5 units writes 4 units and returns 5.
    if (program.size() >= size) {
        program.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    // On success the last-error code is left untouched.
    program.copy(buffer, program.size());
    buffer[program.size()] = 0;
    return static_cast<DWORD>(program.size());
}

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
    // *handle is zeroed on every path, failures included.
    if (handle) *handle = 0;
    if (!IsHostProgram(file) || Machine().version.empty()) {
        ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // The size in bytes, two per UTF-16 unit, which GetFileVersionInfoW then requires of its
    // buffer.
    return static_cast<DWORD>(VersionBlob().size() * sizeof(char16_t));
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
    if (!IsHostProgram(file) || Machine().version.empty()) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    // Rebuilt on each call in the same way as for GetFileVersionInfoSizeW.
    const auto blob = VersionBlob();
    const std::size_t bytes = blob.size() * sizeof(char16_t);
    if (size < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, blob.data(), bytes);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID data, LPCWSTR subBlock, LPVOID* value, UINT* length) {
    if (!data || !subBlock || !value) return FALSE;
    std::u16string_view query(subBlock);
    constexpr std::u16string_view kPrefix = u"\\StringFileInfo\\";
    // Only "\StringFileInfo\block\name" queries are answered, with the prefix and both parts
    // compared without regard to case. The name is everything after the first backslash that
    // follows the block.
    if (query.size() <= kPrefix.size() || !EqualNoCase(query.substr(0, kPrefix.size()), kPrefix)) {
        return FALSE;
    }
    query.remove_prefix(kPrefix.size());
    const auto slash = query.find(u'\\');
    if (slash == std::u16string_view::npos) return FALSE;
    const auto block = query.substr(0, slash), name = query.substr(slash + 1);
    const auto* p = static_cast<const char16_t*>(data);
    // The blob was made by GetFileVersionInfoW: every text is terminated
    // and an empty block ends it.
    while (*p) {
        const std::u16string_view b(p);
        p += b.size() + 1;
        const std::u16string_view n(p);
        p += n.size() + 1;
        const std::u16string_view v(p);
        if (EqualNoCase(b, block) && EqualNoCase(n, name)) {
            *value = const_cast<char16_t*>(p);
            if (length) *length = static_cast<UINT>(v.size() + 1);
            return TRUE;
        }
        p += v.size() + 1;
    }
    return FALSE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int count, LPWSTR wide,
                        int wideCount) {
    // CP_ACP is treated as code page 1252.
    const bool oem = IsOemCodePage(codePage);
    if ((codePage != CP_ACP && codePage != 1252 && !oem) || flags != 0 || !text || count == 0 ||
        count < -1 || wideCount < 0 || (wideCount > 0 && !wide)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A count of -1 means the text up to and including its terminator. Each byte becomes exactly
    // one unit, so the size needed equals n.
    const std::size_t n = count == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(count);
    // A wideCount of 0 only asks for the size.
    if (wideCount == 0) return static_cast<int>(n);
    if (n > static_cast<std::size_t>(wideCount)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        wide[i] = oem ? OemCharToWide(codePage, byte) : FromCp1252(byte);
    }
    return static_cast<int>(n);
}

std::string WideToAnsi(const char16_t* text, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        char b = '?';
        // ASCII and 0xA0 to 0xFF keep their value; other units are searched in kCp1252High, and
        // any unit not found becomes '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = static_cast<char>(c);
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kCp1252High[k] == c) b = static_cast<char>(0x80 + k);
            }
        }
        out.push_back(b);
    }
    return out;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // The size field must equal sizeof(OSVERSIONINFOW) exactly, or the call fails with 122.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // The answer is fixed, whatever the host. The service-pack text is emptied by its first unit
    // only; the rest of szCSDVersion is left as it was.
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

}  // namespace win
