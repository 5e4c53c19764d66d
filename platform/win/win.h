// The seam to the operating system: the subset of the Windows API that the
// library calls, written over POSIX.
//
// Every call documents its contract: what it does on success, what it returns
// and which Windows error number it leaves in the thread's last-error code on
// failure. Paths are Windows paths ("C:\dir\file"); the machine map
// (machine.h) says which host folder stands behind each drive letter. Code
// above this seam never sees a host path.
//
// The calls live in namespace win so that members of the same name (the file
// index has FindFirstFileW, FindNextFileW and FindClose of its own) can call
// them qualified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PXWinTypes.h"

namespace win {

// ---------------------------------------------------------------- records

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);

// Where a byte-range lock starts (Offset, OffsetHigh); the other fields are
// not used, as every handle is synchronous.
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 32);

// Find data: declared with the exported types (the file index returns it too).
using ::WIN32_FIND_DATAW;

// ---------------------------------------------------------------- constants

// Those of CreateFileW are exported (PXWinTypes.h).
using ::GENERIC_READ;
using ::GENERIC_WRITE;
using ::FILE_SHARE_READ;
using ::FILE_SHARE_WRITE;
using ::FILE_SHARE_DELETE;
using ::CREATE_NEW;
using ::CREATE_ALWAYS;
using ::OPEN_EXISTING;
using ::OPEN_ALWAYS;
using ::TRUNCATE_EXISTING;

// Access right of a handle through which the file's name can be removed
// (SetFileInformationByHandle).
constexpr DWORD DELETE = 0x00010000;

constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;  // accepted; reads are never cached here

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// ---------------------------------------------------------------- process heap

// The process heap. Never null.
HANDLE GetProcessHeap();

// Allocates `bytes` (zeroed with HEAP_ZERO_MEMORY). Null on failure; the
// last-error code is left alone, as Windows does.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);

// Resizes `block` to `bytes`, keeping its content (new bytes zeroed with
// HEAP_ZERO_MEMORY). Null on failure, and `block` is then unchanged and
// still owned by the caller.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes);

// Releases `block` (null is allowed). TRUE.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// Test control: allocations and reallocations above `bytes` fail from now
// on, as a heap that is out of memory does. 0 lifts the limit.
void SetHeapLimitForTesting(SIZE_T bytes);

// ---------------------------------------------------------------- files

// Opens or creates a file, or opens a folder (which needs
// FILE_FLAG_BACKUP_SEMANTICS; without it: 5). The path is resolved as
// machine.h says; a symbolic link at the end is followed, except by the
// dispositions that can create (CREATE_NEW: 80, CREATE_ALWAYS and
// OPEN_ALWAYS: 5) and by DELETE access (5), so that nothing is created,
// truncated or removed through a link another user planted. Access 0 opens
// for querying only; GENERIC_READ, GENERIC_WRITE and DELETE are the access
// rights checked.
// Success: a handle of the handle table, and the last-error code 183 when
// OPEN_ALWAYS or CREATE_ALWAYS found the file (or OPEN_ALWAYS the folder),
// 0 otherwise. Failure: INVALID_HANDLE_VALUE and
// 2 (file missing), 3 (a folder on the way missing, or no such drive),
// 5 (access denied, read-only file opened for writing or truncated, a folder
// without FILE_FLAG_BACKUP_SEMANTICS or with CREATE_ALWAYS/TRUNCATE_EXISTING,
// a symbolic link that leads out of the drive), 80 (CREATE_NEW on an existing
// file or folder), 87 (an unknown disposition, TRUNCATE_EXISTING without
// GENERIC_WRITE), 123 (a name with characters Windows refuses, wildcards
// included), 206 (a path of 260 or more characters, or a component of more
// than 255).
// With FILE_FLAG_POSIX_SEMANTICS or FILE_FLAG_OPEN_REPARSE_POINT an existing
// file or folder is opened by its exact names and through no symbolic link
// at all (paths.h, ResolveExactly): 2 when there is none by those names, 5
// for a link on the way or at the end; OPEN_EXISTING only. An existing item
// is opened without waiting and only when it is a regular file or folder
// when opened (5 otherwise: a pipe, a socket, a device, whatever was put in
// its place since its path was looked at). A file under another process's
// lease that the opening conflicts with (leases.h) fails with 32; the
// opening has then begun to break the lease.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Not a Windows call (NtCreateFile's opening relative to a folder handle,
// by exact name): opens the existing item `name`, one component, of the
// folder open as `folder` (a handle of CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS), by that exact name, through no symbolic link
// and without waiting, as CreateFileW opens exactly, in one host call that
// never leaves the folder. A file is opened for reading when `access` holds
// GENERIC_READ, else for querying; a folder is opened for querying only.
// `info` receives what GetFileInformationByHandle would give, from the one
// look the opening takes. INVALID_HANDLE_VALUE with 2 (nothing by that exact
// name, also when the folder is gone), 5 (a link, a pipe, a socket or a device),
// 3 (`folder` is a file's handle), 6 (no handle), 123 (a name Windows refuses, "." and
// ".." included), 206 (a name of more than 255 characters).
HANDLE OpenExactlyInFolder(HANDLE folder, std::u16string_view name, DWORD access,
                           BY_HANDLE_FILE_INFORMATION& info);

// Test control: `hook` runs inside CreateFileW after the path is resolved
// and before the item is opened (null for none), so that a test can put
// something else in its place.
void SetBeforeOpenHookForTesting(void (*hook)());

// Not a Windows call: the host user id that owns an open file or folder, as
// its file system shows it. TRUE; FALSE and 6 for a bad handle.
BOOL GetFileOwnerId(HANDLE file, DWORD& owner);

// Closes a handle of the handle table. FALSE and 6 for a handle that is
// not open (stale, closed twice, never issued).
BOOL CloseHandle(HANDLE handle);

// Reads up to `toRead` bytes at the file pointer and advances it. TRUE with
// *read = 0 at the end of the file. FALSE and 6 for a bad handle, 5 when not
// opened for reading, 1 for a folder. `read` may be null; `overlapped` is
// ignored (every handle is synchronous).
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, void* overlapped);

// Writes `toWrite` bytes at the file pointer and advances it. FALSE and 6
// for a bad handle, 5 when not opened for writing, 1 for a folder.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, void* overlapped);

// Moves the file pointer (past the end is allowed). FALSE and 131 for a
// negative position (the pointer then stays), 87 for an unknown method, 6
// for a bad handle.
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method);

// The 32-bit form of SetFilePointerEx. With `distanceHigh` the distance is
// its value shifted left 32 plus `distance` taken unsigned, and *distanceHigh
// receives the high part of the new position; without it `distance` is a
// signed distance and a new position beyond 32 bits fails with 87 (the
// pointer stays). Success: the low part of the new position, last-error 0
// (so that a position whose low part is 0xFFFFFFFF can be told from a
// failure). Failure: INVALID_SET_FILE_POINTER and the error of
// SetFilePointerEx.
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method);

// The size of an open file (0 for a folder). FALSE and 6 for a bad handle.
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size);

// Writes what was written to the handle through to the disk. FALSE and 6
// for a bad handle, 5 when not opened for writing, 29 when the disk fails.
BOOL FlushFileBuffers(HANDLE handle);

// Makes the file's current position its end: what lies beyond is gone.
// FALSE and 6 for a bad handle, 5 when not opened for writing.
BOOL SetEndOfFile(HANDLE handle);

// Locks `bytesLow` + `bytesHigh` << 32 bytes of an open file from the
// offset in *overlapped (a range that ends beyond the largest host offset
// runs to the end of every file). LOCKFILE_EXCLUSIVE_LOCK asks for a lock
// that no other handle may share, else a shared one. Locks belong to the
// handle: two handles of one process exclude each other as two processes
// do, and closing the handle, or the end of the process, releases them.
// Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the range is free.
// FALSE and 33 when the range is locked by another handle and the call must
// not wait; 6 for a bad handle; 5 when the handle lacks the right the lock
// needs (GENERIC_WRITE for an exclusive lock, GENERIC_READ for a shared
// one); 87 for a null `overlapped`, a length of 0 or a reserved value not 0.
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x00000001;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x00000002;
BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* overlapped);

// Releases a range locked by LockFileEx through the same handle (the same
// offset and length). TRUE; FALSE and 6 for a bad handle, 87 as LockFileEx.
// Unlike Windows, releasing a range that was not locked is not an error.
BOOL UnlockFileEx(HANDLE handle, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped);

// Not a Windows call: makes sure that no other open file holds `file` by any
// kind of host lock, since other programs lock files in ways LockFileEx does
// not see: a record (fcntl) or open-file-description lock on any range, a
// whole-file flock(), or a lease (leases.h). The handle takes an exclusive
// flock() of its own and keeps it until it is closed. TRUE when the handle
// holds the file alone (a file system without flock() has only record locks
// to tell); FALSE and 33 while another holds a lock or a lease on it; 5 for
// a handle that may only read on a file system without flock(), where it can
// hold nothing; 6 for a bad handle; the error of a look at the leases that
// could not be made.
BOOL HoldWholeFile(HANDLE file);

// Attributes, times, size, link count and file index of an open file or
// folder. FALSE and 6 for a bad handle.
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);

// Removes the name by which `handle` was opened, with POSIX semantics (at
// once; the open handles stay usable), the one class of information set
// here: FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE and
// FILE_DISPOSITION_FLAG_POSIX_SEMANTICS. A read-only file needs
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE, which removes it without
// changing its attributes, so that its other names keep them. FALSE and 6
// for a bad handle; 5 for a handle without DELETE access or of a folder, or
// a read-only file without that flag; 2 when the name no longer leads to the
// handle's file; 87 for another class, size or flags.
enum FILE_INFO_BY_HANDLE_CLASS { FileDispositionInfoEx = 21 };
struct FILE_DISPOSITION_INFO_EX {
    DWORD Flags;
};
constexpr DWORD FILE_DISPOSITION_FLAG_DELETE = 0x1;
constexpr DWORD FILE_DISPOSITION_FLAG_POSIX_SEMANTICS = 0x2;
constexpr DWORD FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE = 0x10;
BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS type, LPVOID info, DWORD size);

// Attributes of a path, or INVALID_FILE_ATTRIBUTES with 2, 3 or another
// error of path resolution. A symbolic link at the end is not followed: it
// answers as a listing shows it (0x400, plus 0x10 for a folder inside the
// drive).
DWORD GetFileAttributesW(LPCWSTR path);

// ---------------------------------------------------------------- listings

// Starts a listing of the folder part of `pattern`, keeping the names that
// match its last component (wildcards * and ?). Non-root folders list "."
// and ".." first; the other names follow in a stable order (case-folded,
// then exact). Success: a find handle and the first match in *data.
// Names of more than 259 UTF-16 units are left out; a host name byte that is
// not UTF-8 is listed as the surrogate U+DC00 + byte (text.h), so that the
// name opens that file again. Symbolic links are listed, not followed
// (0x400, plus 0x10 when the target is a folder inside the drive).
// Failure: INVALID_HANDLE_VALUE and 2 (nothing matches, or no last
// component), 3 (the folder is missing or is a file), 5 (the folder cannot
// be read, or none of its items can be looked at: FindUnexaminedNames) or
// the error of path resolution.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);

// The next match. FALSE and 18 after the last one; 6 for a bad handle.
// Items that cannot be looked at are passed over (FindUnexaminedNames).
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);

// The names FindFirstFileW would list for `pattern`, "." and ".." left out,
// in no set order, read without looking at any item (which is what makes a
// listing cost a call per item). TRUE, with no names when nothing matches;
// FALSE with the errors of FindFirstFileW but 2.
BOOL ListFolderNames(LPCWSTR pattern, std::vector<std::u16string>& names);

// Not a Windows call: the host items in the folder of `pattern` whose names
// match its last component but that listings leave out, since Windows cannot
// hold their names (a character a path refuses, "\\", 260 units or more).
// Regular files and folders only; links and other kinds are never backed up.
// Names as HostNameToWindows gives them. The backup engine reports them, so
// that no chosen file is dropped in silence. TRUE, with no names when there
// are none; FALSE with the errors of FindFirstFileW but 2.
struct LeftOutName {
    std::u16string name;
    bool folder = false;
    DWORD error = ERROR_INVALID_NAME;  // why it is left out
};
BOOL ListLeftOutNames(LPCWSTR pattern, std::vector<LeftOutName>& names);

// Not a Windows call: the names of listing `find` that FindFirstFileW and
// FindNextFileW passed over so far because their items could not be looked
// at (the folder lost its search permission, or never had it), each with
// the error of that look (5 for a permission); items gone since the names
// were read and symbolic links are not among them. `folder` is set when the
// item is a folder or its kind is unknown. A listing that hands out nothing
// but has such names fails in FindFirstFileW with the first one's error.
// TRUE; FALSE and 6 for a handle that is not an open listing.
BOOL FindUnexaminedNames(HANDLE find, std::vector<LeftOutName>& names);

// Not a Windows call: what ListLeftOutNames gives for the pattern of
// listing `find`, read with the listing's own names when it started: the
// folder is not read a second time. TRUE; FALSE and 6 for a handle that is
// not an open listing.
BOOL FindLeftOutNames(HANDLE find, std::vector<LeftOutName>& names);

// Ends a listing. FALSE and 6 for a handle that is not an open listing.
BOOL FindClose(HANDLE find);

// ---------------------------------------------------------------- shell paths

// The last component of a path: the text after the last "\" or ":" (a
// trailing "\" is not a component separator for this purpose, as in the
// shell). The path itself when it has no separator.
LPWSTR PathFindFileNameW(LPCWSTR path);

// The extension of the last component, its dot included; the address of
// the terminating 0 when there is none. An extension holds no space and
// the last dot counts.
LPWSTR PathFindExtensionW(LPCWSTR path);

// TRUE when `file` matches the wildcard `patterns` without regard to case.
// `patterns` may list several patterns separated by ";" (leading spaces of each
// are ignored). "*.*" matches every name, with or without a dot. The matcher
// is iterative: no recursion, linear in practice.
BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR patterns);

// TRUE when `path` is a folder that holds nothing but "." and "..".
// FALSE for a file, a missing path, or a folder with content.
BOOL PathIsDirectoryEmptyW(LPCWSTR path);

// TRUE when the path exists (file or folder).
BOOL PathFileExistsW(LPCWSTR path);

// TRUE for "X:\", "X:", "\" and "\\server\share" forms of a root.
BOOL PathIsRootW(LPCWSTR path);

// Removes the last component of a path, and the "\" before it unless that
// is the root's own: "C:\dir\file.exe" gives "C:\dir", "C:\file.exe"
// gives "C:\", "file.exe" gives "", "C:file" gives "C:". TRUE when
// something was removed; FALSE (the path unchanged) for a root, an empty or
// a null path.
BOOL PathRemoveFileSpecW(LPWSTR path);

// Appends "\" to a path that does not end with one, in a buffer of
// MAX_PATH units. Gives the address of the terminating 0; an empty path is
// left empty. Null (the path unchanged) when the result would not fit in
// MAX_PATH units with its terminator, or for a null path.
LPWSTR PathAddBackslashW(LPWSTR path);

// ---------------------------------------------------------------- C runtime

// Compares without regard to case, folding A-Z only (the C locale).
int _wcsicmp(LPCWSTR a, LPCWSTR b);

// Lower-cases A-Z in place. 0, or 22 (EINVAL) when `text` is null or not
// terminated within `count` units (the text is then emptied when possible).
int _wcslwr_s(LPWSTR text, std::size_t count);

// Length of a 0-terminated UTF-16 text.
std::size_t wcslen(LPCWSTR text);

// ---------------------------------------------------------------- times

// FILETIME (100 ns since 1601-01-01 UTC) from host seconds and nanoseconds
// since 1970-01-01 UTC. Times before 1601 give 0.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace win
