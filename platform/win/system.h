// System messages, the host program's identity and version information,
// code-page conversion and the system version.
#pragma once

#include <cstddef>
#include <string>

#include "PXWinTypes.h"

namespace win {

using HMODULE = void*;

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 15100;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The English (United States) text of a system error number, ending with
// "\r\n", into `buffer` of `size` units. Only FORMAT_MESSAGE_FROM_SYSTEM
// (with or without FORMAT_MESSAGE_IGNORE_INSERTS) is supported; `language`
// must be 0 or 0x409. Success: the number of units written, without the
// terminating 0. Failure: 0 and 317 (no message for that number),
// 15100 (another language), 122 (buffer too small), 87 (other flags).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD language,
                     LPWSTR buffer, DWORD size, void* arguments);

// The host program's path (the machine map's "program"), for a null module
// only. Success: its length; a buffer too short gets the path cut and
// terminated, the result is `size` and the error 122. Failure: 0 and 126.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// A variable of the process environment (its UTF-8 value as UTF-16) into
// `buffer` of `size` units. Success: its length without the terminator.
// A buffer too short (or null): the size needed with the terminator, and
// nothing written. Failure: 0 and 203 when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// Version information exists for the host program only, from the machine
// map's [version XXXXXXXX] sections; any other file, or a program without
// such sections, has none (0 and 1813).
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// Looks up "\StringFileInfo\<block>\<name>" in data from
// GetFileVersionInfoW: *value points into `data` at the 0-terminated text,
// *length is its length in units with the terminator. FALSE when absent.
BOOL VerQueryValueW(LPCVOID data, LPCWSTR subBlock, LPVOID* value, UINT* length);

constexpr UINT CP_ACP = 0;
// Code page 1252 (CP_ACP is 1252 here), or an OEM code page (CP_OEMCP,
// 437, 850: codepage.h), to UTF-16. `count` -1 includes the
// terminating 0. With `wideCount` 0 gives the units needed. Failure: 0 and
// 122 (buffer short), 87 (bad arguments or another code page).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int count, LPWSTR wide,
                        int wideCount);
// The inverse, for the narrow text form of files: units outside code page
// 1252 become "?".
std::string WideToAnsi(const char16_t* text, std::size_t count);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// An NT-family system, version 6.1. FALSE and 122 when the size field is
// not 276.
BOOL GetVersionExW(OSVERSIONINFOW* info);

}  // namespace win
