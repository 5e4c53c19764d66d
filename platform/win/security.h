// The process token and its privileges. The token holds a set of
// privileges, each enabled or not; tests choose the set.
#pragma once

#include <string>
#include <vector>

#include "PXWinTypes.h"

namespace win {

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
static_assert(sizeof(TOKEN_PRIVILEGES) == 16);

constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
constexpr DWORD TOKEN_QUERY = 0x08;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

inline constexpr const char16_t* SE_BACKUP_NAME = u"SeBackupPrivilege";
inline constexpr const char16_t* SE_RESTORE_NAME = u"SeRestorePrivilege";

// The pseudo handle of the current process.
HANDLE GetCurrentProcess();

// A handle of the process token (closed with CloseHandle). FALSE and 6
// for another process handle.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);

// The identifier of a privilege name (without regard to case). FALSE and
// 1313 for an unknown name; only the local system (null) is known.
BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid);

// Enables (SE_PRIVILEGE_ENABLED) or disables (0) the listed privileges.
// `disableAll` disables every privilege. The previous state of those that
// changed goes to `previous` when given (FALSE and 122 when `bufferLength`
// cannot hold it; *returnLength then says how much is needed). TRUE with
// the last-error code 0, or TRUE with 1300 when some listed privilege is
// not held. FALSE and 6 for a bad handle, 5 without TOKEN_ADJUST_PRIVILEGES.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previous, DWORD* returnLength);

// TRUE when the process token holds the privilege and it is enabled.
bool IsPrivilegeEnabled(const char16_t* name);

// Test control: the privileges the token holds and those of them enabled.
// Before any call: SeBackupPrivilege, SeRestorePrivilege and
// SeShutdownPrivilege held, none enabled.
void SetTokenPrivilegesForTesting(const std::vector<std::u16string>& held,
                                  const std::vector<std::u16string>& enabled);
// The names of the enabled privileges, sorted.
std::vector<std::u16string> EnabledPrivilegesForTesting();
// Token handles currently open.
int OpenTokenCountForTesting();

}  // namespace win
