// The few Windows-style types of the exported interface.
//
// Text is UTF-16 everywhere: WCHAR is char16_t (never wchar_t, which is
// 32-bit on this platform).
//
// This header and Halvard.h compile as C too, for a front end written in C:
// named constants are then enumerators, and what only C++ can say stays
// under __cplusplus.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(HALVARD_BUILD)
#define HALVARD_API __attribute__((visibility("default")))
#else
#define HALVARD_API
#endif

#ifdef __cplusplus
#define HALVARD_EXTERN_C extern "C"
#define HALVARD_CONSTANT(type, name, value) constexpr type name = value
#define HALVARD_STATIC_ASSERT(condition) static_assert(condition)
#else
#define HALVARD_EXTERN_C
// Enumerators are int constant expressions, usable in switch labels and
// array bounds; every constant declared this way fits in an int.
#define HALVARD_CONSTANT(type, name, value) enum { name = value }
#define HALVARD_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPTSTR;
typedef const WCHAR* LPCTSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef DWORD* LPDWORD;
typedef LONG HRESULT;  // negative: failure
typedef WCHAR* BSTR;   // a text from SysAllocString, freed by SysFreeString

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
#else
#define INVALID_HANDLE_VALUE ((HANDLE)~(uintptr_t)0)
#endif

HALVARD_CONSTANT(DWORD, MAX_PATH, 260);

typedef struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;
HALVARD_STATIC_ASSERT(sizeof(FILETIME) == 8);

typedef struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;
HALVARD_STATIC_ASSERT(sizeof(SYSTEMTIME) == 16);

// Find data, as the folder listings and the file index give it.
typedef struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;
HALVARD_STATIC_ASSERT(sizeof(WIN32_FIND_DATAW) == 592);

// Windows error numbers the library reports through the thread's last-error code.
HALVARD_CONSTANT(DWORD, ERROR_SUCCESS, 0);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_FUNCTION, 1);
HALVARD_CONSTANT(DWORD, ERROR_FILE_NOT_FOUND, 2);
HALVARD_CONSTANT(DWORD, ERROR_PATH_NOT_FOUND, 3);
HALVARD_CONSTANT(DWORD, ERROR_TOO_MANY_OPEN_FILES, 4);
HALVARD_CONSTANT(DWORD, ERROR_ACCESS_DENIED, 5);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_HANDLE, 6);
HALVARD_CONSTANT(DWORD, ERROR_NOT_ENOUGH_MEMORY, 8);
HALVARD_CONSTANT(DWORD, ERROR_BAD_FORMAT, 11);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_DATA, 13);
HALVARD_CONSTANT(DWORD, ERROR_OUTOFMEMORY, 14);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_DRIVE, 15);
HALVARD_CONSTANT(DWORD, ERROR_NO_MORE_FILES, 18);
HALVARD_CONSTANT(DWORD, ERROR_NOT_READY, 21);
HALVARD_CONSTANT(DWORD, ERROR_READ_FAULT, 30);
HALVARD_CONSTANT(DWORD, ERROR_SHARING_VIOLATION, 32);
HALVARD_CONSTANT(DWORD, ERROR_LOCK_VIOLATION, 33);
HALVARD_CONSTANT(DWORD, ERROR_HANDLE_EOF, 38);
HALVARD_CONSTANT(DWORD, ERROR_NOT_SUPPORTED, 50);
HALVARD_CONSTANT(DWORD, ERROR_FILE_EXISTS, 80);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_PARAMETER, 87);
HALVARD_CONSTANT(DWORD, ERROR_INSUFFICIENT_BUFFER, 122);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_NAME, 123);
HALVARD_CONSTANT(DWORD, ERROR_NEGATIVE_SEEK, 131);
HALVARD_CONSTANT(DWORD, ERROR_DIR_NOT_EMPTY, 145);
HALVARD_CONSTANT(DWORD, ERROR_BAD_PATHNAME, 161);
HALVARD_CONSTANT(DWORD, ERROR_BUSY, 170);
HALVARD_CONSTANT(DWORD, ERROR_ALREADY_EXISTS, 183);
HALVARD_CONSTANT(DWORD, ERROR_FILENAME_EXCED_RANGE, 206);
HALVARD_CONSTANT(DWORD, ERROR_MORE_DATA, 234);
HALVARD_CONSTANT(DWORD, ERROR_DIRECTORY, 267);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_ADDRESS, 487);
HALVARD_CONSTANT(DWORD, ERROR_CANT_ACCESS_FILE, 1920);
HALVARD_CONSTANT(DWORD, ERROR_CANT_RESOLVE_FILENAME, 1921);
HALVARD_CONSTANT(DWORD, ERROR_NOT_FOUND, 1168);
HALVARD_CONSTANT(DWORD, ERROR_CANCELLED, 1223);
HALVARD_CONSTANT(DWORD, ERROR_INVALID_STATE, 5023);

// Win32 file attributes.
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_READONLY, 0x01);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_HIDDEN, 0x02);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_SYSTEM, 0x04);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_DIRECTORY, 0x10);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_ARCHIVE, 0x20);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_NORMAL, 0x80);
HALVARD_CONSTANT(DWORD, FILE_ATTRIBUTE_REPARSE_POINT, 0x400);
#ifdef __cplusplus
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
#else
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#endif

// The thread's last-error code, as Windows keeps it. Exported so that callers
// of the file index can read the reason of a failure.
HALVARD_EXTERN_C HALVARD_API DWORD GetLastError(void);
HALVARD_EXTERN_C HALVARD_API void SetLastError(DWORD code);

// Access rights, sharing modes and dispositions of CreateFileW.
#ifdef __cplusplus
constexpr DWORD GENERIC_READ = 0x80000000;
#else
#define GENERIC_READ ((DWORD)0x80000000)
#endif
HALVARD_CONSTANT(DWORD, GENERIC_WRITE, 0x40000000);

HALVARD_CONSTANT(DWORD, FILE_SHARE_READ, 0x1);
HALVARD_CONSTANT(DWORD, FILE_SHARE_WRITE, 0x2);
HALVARD_CONSTANT(DWORD, FILE_SHARE_DELETE, 0x4);

HALVARD_CONSTANT(DWORD, CREATE_NEW, 1);
HALVARD_CONSTANT(DWORD, CREATE_ALWAYS, 2);
HALVARD_CONSTANT(DWORD, OPEN_EXISTING, 3);
HALVARD_CONSTANT(DWORD, OPEN_ALWAYS, 4);
HALVARD_CONSTANT(DWORD, TRUNCATE_EXISTING, 5);

// The file functions a caller of the file index needs to hand it files
// (SaveToFile, LoadFromFile take handles). Paths are Windows paths on the
// machine the library was given (HALVARD_MACHINE; without it C: is "/").
//
// CreateFileW opens or creates a file: a handle, or INVALID_HANDLE_VALUE
// with 2 (missing), 3 (a folder on the way missing, or no such drive),
// 5 (access denied; CREATE_ALWAYS and OPEN_ALWAYS where a symbolic link
// stands at the name, which is never followed to create), 80 (CREATE_NEW on
// an existing file or link), 87 (an unknown
// disposition), 123 (a name Windows refuses) or 206 (too long). CREATE_ALWAYS
// and OPEN_ALWAYS that found the file leave 183 on success. `security` and
// `templateFile` are not read.
HALVARD_EXTERN_C HALVARD_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security,
                                          DWORD disposition, DWORD flagsAndAttributes,
                                          HANDLE templateFile);
// Closes a handle of CreateFileW: TRUE, or FALSE with 6 for one not open.
HALVARD_EXTERN_C HALVARD_API BOOL CloseHandle(HANDLE handle);
// Deletes a file: TRUE, or FALSE with 2, 3, or 5 (a read-only file, a folder).
HALVARD_EXTERN_C HALVARD_API BOOL DeleteFileW(LPCWSTR path);
