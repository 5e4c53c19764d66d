#include "COS_Identify.h"

#include <cstring>

#include "PX_LOG.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/win.h"

namespace {

// A registry text of at most 260 units, always terminated.
struct RegText {
    WCHAR text[261] = {0};
    bool Read(win::HKEY key, LPCWSTR name) {
        DWORD size = 520;
        std::memset(text, 0, sizeof text);
        if (win::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS) {
            text[0] = 0;
            return false;
        }
        text[size / 2 < 260 ? size / 2 : 260] = 0;
        return true;
    }
    bool Is(const char16_t* other) const { return std::u16string_view(text) == other; }
    bool Contains(const char16_t* other) const {
        return std::u16string_view(text).find(other) != std::u16string_view::npos;
    }
};

class KeyHolder {
public:
    ~KeyHolder() {
        if (key) win::RegCloseKey(key);
    }
    bool Open(LPCWSTR path) {
        return win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path, 0, win::KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
    }
    win::HKEY key = nullptr;
};

// Enables or disables one privilege; the state it had before goes to
// `previous` (PrivilegeCount 0 when nothing changed or on failure).
void SetPrivilege(LPCWSTR name, bool enable, win::TOKEN_PRIVILEGES& previous) {
    previous.PrivilegeCount = 0;
    HANDLE token = nullptr;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token)) {
        return;
    }
    win::TOKEN_PRIVILEGES state{};
    if (win::LookupPrivilegeValueW(nullptr, name, &state.Privileges[0].Luid)) {
        state.PrivilegeCount = 1;
        state.Privileges[0].Attributes = enable ? win::SE_PRIVILEGE_ENABLED : 0;
        DWORD length = 0;
        if (!win::AdjustTokenPrivileges(token, FALSE, &state, sizeof previous, &previous, &length)) {
            previous.PrivilegeCount = 0;
        }
    }
    win::CloseHandle(token);
}

void RestorePrivilege(const win::TOKEN_PRIVILEGES& previous) {
    if (previous.PrivilegeCount == 0) return;
    HANDLE token = nullptr;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token)) {
        return;
    }
    win::AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr);
    win::CloseHandle(token);
}

// What an identification sets up, undone however it ends (a registry
// that cannot be read included): the hives it mounted are unmounted, the
// privileges end as they were, and the log's function stack is left as it
// was found.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        // Each step is tried even when one before it fails.
        try {
            if (systemLoaded) win::RegUnLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SYS");
        } catch (...) {
        }
        try {
            if (softwareLoaded) win::RegUnLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SFT");
        } catch (...) {
        }
        try {
            RestorePrivilege(restore);
        } catch (...) {
        }
        try {
            RestorePrivilege(backup);
        } catch (...) {
        }
        PXLog.Exit();
    }

    win::TOKEN_PRIVILEGES restore{};
    win::TOKEN_PRIVILEGES backup{};
    bool systemLoaded = false;
    bool softwareLoaded = false;
};

// Reads the hives under `ROOT_Reg` and sets at most one flag of `id`.
void Identify(COS_Identify& id, LPCTSTR ROOT_Reg, Session& session) {
    CString systemFile, softwareFile;
    systemFile.Format(u"%s\\SYSTEM", ROOT_Reg);
    softwareFile.Format(u"%s\\SOFTWARE", ROOT_Reg);

    SetPrivilege(win::SE_RESTORE_NAME, true, session.restore);
    SetPrivilege(win::SE_BACKUP_NAME, true, session.backup);

    // Only the names mounted here are unmounted again: a name already in use
    // belongs to someone else.
    session.systemLoaded = win::RegLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SYS", systemFile) == ERROR_SUCCESS;
    session.softwareLoaded = win::RegLoadKeyW(win::HKEY_LOCAL_MACHINE, u"PX_SFT", softwareFile) == ERROR_SUCCESS;

    if (session.systemLoaded && session.softwareLoaded) {
        KeyHolder current;
        RegText version;
        if (current.Open(u"PX_SFT\\Microsoft\\Windows NT\\CurrentVersion") &&
            version.Read(current.key, u"CurrentVersion")) {
            if (version.Is(u"5.0")) {
                id.bVersion50 = TRUE;
            } else if (version.Is(u"5.1")) {
                KeyHolder options;
                RegText suite;
                if (options.Open(u"PX_SYS\\ControlSet001\\Control\\ProductOptions") &&
                    suite.Read(options.key, u"ProductSuite")) {
                    if (suite.Is(u"Personal")) {
                        id.bVersion51Personal = TRUE;
                    } else {
                        id.bVersion51 = TRUE;
                        KeyHolder media;
                        RegText installed;
                        if (media.Open(u"PX_SYS\\WPA\\MediaCenter") && installed.Read(media.key, u"Installed") &&
                            installed.Is(u"1")) {
                            id.bVersion51MediaCenter = TRUE;
                            id.bVersion51 = FALSE;
                        }
                    }
                }
            } else if (version.Is(u"5.2")) {
                KeyHolder wow;
                if (wow.Open(u"PX_SFT\\Wow6432Node")) {
                    id.bVersion52Wow64 = TRUE;
                } else {
                    id.bVersion52 = TRUE;
                }
            } else if (version.Is(u"6.0")) {
                RegText edition, build;
                if (edition.Read(current.key, u"EditionID") && build.Read(current.key, u"BuildLabEx")) {
                    const bool x86 = build.Contains(u".x86");
                    if (edition.Contains(u"Server")) {
                        (x86 ? id.bVersion60ServerX86 : id.bVersion60ServerOther) = TRUE;
                    } else {
                        (x86 ? id.bVersion60X86 : id.bVersion60Other) = TRUE;
                    }
                }
            } else if (version.Is(u"6.1")) {
                RegText build;
                if (build.Read(current.key, u"BuildLabEx")) {
                    (build.Contains(u".x86") ? id.bVersion61X86 : id.bVersion61Other) = TRUE;
                }
            }
        }
    }

}

}  // namespace

void COS_Identify::IdentifyFrom(LPCTSTR ROOT_Reg) {
    PXLog.Enter(u"void COS_Identify::IdentifyFrom(LPCTSTR ROOT_Reg = %s)", ROOT_Reg);
    auto clear = [this] {
        bVersion50 = bVersion51Personal = bVersion51 = bVersion51MediaCenter = FALSE;
        bVersion52 = bVersion60X86 = bVersion52Wow64 = bVersion60Other = FALSE;
        bVersion60ServerX86 = bVersion60ServerOther = bVersion61X86 = bVersion61Other = FALSE;
    };
    clear();
    DWORD failure = ERROR_SUCCESS;
    {
        Session session;
        try {
            Identify(*this, ROOT_Reg, session);
        } catch (...) {
            clear();  // no flag: what was read before the failure is not an answer
            failure = AfxSetLastErrorFromException();
        }
    }
    // Set once the session is undone, whose calls set codes of their own.
    if (failure != ERROR_SUCCESS) SetLastError(failure);
}

