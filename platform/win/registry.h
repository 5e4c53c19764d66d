// The registry: HKEY_LOCAL_MACHINE in memory, read from the machine map's
// .reg file ("Windows Registry Editor Version 5.00", UTF-16 with a
// byte-order mark or 8-bit text) on first use, plus offline hive files
// (the regf format, read through libhivex) mounted below it by RegLoadKeyW.
//
// Key and value names compare without regard to case (A-Z). Results are
// Windows error numbers (0 for success); the calls do not set the
// last-error code. A .reg file that cannot be read or parsed throws
// MachineError, as every unreadable file of the machine map does.
#pragma once

#include <cstdint>

#include "PXWinTypes.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;

// Opens `subKey` (a "\"-separated path, empty for the key itself) below
// `key`. Only read access is granted (5 for any write right). 2 when a
// level is missing, 6 for a bad key handle.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);

// Reads a value (null or "" is the default value). With `data` null gives
// the size in *dataSize; a buffer too short gives 234 (ERROR_MORE_DATA)
// with *dataSize the size needed and nothing copied. 2 when the value is
// missing; 87 when `data` is given without `dataSize`.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, BYTE* data,
                         LPDWORD dataSize);

// Closes a key opened by RegOpenKeyExW. 6 for any other value.
LSTATUS RegCloseKey(HKEY key);

// Mounts the hive file `file` (a Windows path) as HKEY_LOCAL_MACHINE\subKey.
// Needs SeRestorePrivilege and SeBackupPrivilege enabled (1314 otherwise).
// 87 for another root key or a subKey with "\"; 183 when the name is
// taken; 2 or 3 when the file is missing; 1009 when it is not a readable
// hive (or exceeds the bounds on size, depth and number of keys and values).
LSTATUS RegLoadKeyW(HKEY key, LPCWSTR subKey, LPCWSTR file);

// Unmounts a hive mounted by RegLoadKeyW. Needs SeRestorePrivilege
// (1314); 2 when nothing of that name exists, 87 when the key is not a
// mounted hive, 5 while a key inside it is open.
LSTATUS RegUnLoadKeyW(HKEY key, LPCWSTR subKey);

// Registry key handles currently open.
int OpenRegistryKeyCountForTesting();

// Test control: the .reg file is read again on the next call.
void ReloadRegistryForTesting();

}  // namespace win
