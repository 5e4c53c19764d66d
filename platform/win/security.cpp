/*
 * Emulates the process token as one shared set of held privileges, each enabled or not, kept in
 * `held` under `tokenMutex`. OpenProcessToken issues Token handles that carry only the access mask
 * asked for; AdjustTokenPrivileges checks that mask and then rewrites the shared set, so every
 * token handle sees the same privileges. LookupPrivilegeValueW and IsPrivilegeEnabled turn names
 * into identifiers through kPrivileges, without regard to case. The test hooks replace or read the
 * set and count live Token objects.
 */
#include "security.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "handles.h"
#include "match.h"
#include "win.h"

namespace win {

namespace {

// Pairs a privilege name with the LowPart of its identifier; LookupPrivilegeValueW always gives a
// HighPart of 0.
struct Privilege {
    const char16_t* name;
    DWORD id;
};
// The names LookupPrivilegeValueW knows. Only some of them are held by default, so a known name
// can still end in ERROR_NOT_ALL_ASSIGNED from AdjustTokenPrivileges.
constexpr Privilege kPrivileges[] = {
    {u"SeBackupPrivilege", 17},   {u"SeRestorePrivilege", 18}, {u"SeShutdownPrivilege", 19},
    {u"SeDebugPrivilege", 20},    {u"SeChangeNotifyPrivilege", 23},
    {u"SeSecurityPrivilege", 8},  {u"SeTakeOwnershipPrivilege", 9},
};

// Counts live Token objects for OpenTokenCountForTesting: raised in the constructor, lowered in
// the destructor.
std::atomic<int> openTokens{0};

class Token : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::Token;
    explicit Token(DWORD access) : access(access) { ++openTokens; }
    ~Token() override { --openTokens; }
    HandleKind Kind() const override { return kKind; }
    // The access mask asked for at OpenProcessToken; AdjustTokenPrivileges refuses with 5 unless
    // TOKEN_ADJUST_PRIVILEGES is in it.
    const DWORD access;
};

// Guards `held`, which every token handle shares.
std::mutex tokenMutex;
// Held privileges by identifier: enabled or not.
std::map<DWORD, bool> held{{17, false}, {18, false}, {19, false}};

const Privilege* ByName(std::u16string_view name) {
    for (const auto& p : kPrivileges) {
        if (EqualNoCase(p.name, name)) return &p;
    }
    return nullptr;
}

// Sets the last-error code and returns FALSE, the failure form of the BOOL calls here.
BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

// The pseudo handle has every bit set; OpenProcessToken accepts only this exact value.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(~std::uintptr_t{0}); }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (!token) return Fail(ERROR_INVALID_PARAMETER);
    if (process != GetCurrentProcess()) return Fail(ERROR_INVALID_HANDLE);
    *token = InsertHandle(std::make_shared<Token>(access));
    return *token != INVALID_HANDLE_VALUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR system, LPCWSTR name, LUID* luid) {
    if (system && system[0]) return Fail(ERROR_INVALID_PARAMETER);
    if (!name || !luid) return Fail(ERROR_INVALID_PARAMETER);
    const Privilege* p = ByName(name);
    if (!p) return Fail(ERROR_NO_SUCH_PRIVILEGE);
    *luid = LUID{p->id, 0};
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* newState,
                           DWORD bufferLength, TOKEN_PRIVILEGES* previous, DWORD* returnLength) {
    auto t = LookupHandleAs<Token>(token);
    if (!t) return FALSE;
    if (!(t->access & TOKEN_ADJUST_PRIVILEGES)) return Fail(ERROR_ACCESS_DENIED);
    if (!disableAll && !newState) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(tokenMutex);
    // Works on a copy so that a failure below, such as a too-short `previous` buffer, leaves the
    // held set unchanged.
    std::map<DWORD, bool> next = held;
    bool allAssigned = true;
    if (disableAll) {
        for (auto& [id, enabled] : next) enabled = false;
    } else {
        // The array is as long as the caller says; Privileges[1] is only its head.
        const auto* entries = reinterpret_cast<const LUID_AND_ATTRIBUTES*>(
            reinterpret_cast<const BYTE*>(newState) + offsetof(TOKEN_PRIVILEGES, Privileges));
        // Entries whose identifier is not held (nonzero HighPart or unknown LowPart) are skipped
        // and only clear allAssigned; the others still apply. With the default set, enabling 18
        // and 20 enables 18 and returns TRUE with 1300.
        for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
            LUID_AND_ATTRIBUTES e;
            // Copies each entry byte by byte, so the read does not depend on the alignment of the
            // caller's buffer.
            std::memcpy(&e, entries + i, sizeof e);
            const auto it = next.find(e.Luid.LowPart);
            if (e.Luid.HighPart != 0 || it == next.end()) {
                allAssigned = false;
                continue;
            }
            it->second = (e.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    // Records the old state of each privilege whose flag changes, which is what `previous`
    // reports. `next` has the same keys as `held`, so next[id] inserts nothing.
    std::vector<LUID_AND_ATTRIBUTES> changed;
    for (const auto& [id, enabled] : held) {
        if (next[id] != enabled) changed.push_back({LUID{id, 0}, enabled ? SE_PRIVILEGE_ENABLED : 0});
    }
    if (previous) {
        // Room for one entry is counted even when nothing changed, as in sizeof(TOKEN_PRIVILEGES).
        // With a 4-byte header and 12-byte entries, 2 changes need 28 bytes and none need 16.
        const DWORD need = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                              std::max<std::size_t>(changed.size(), 1) * sizeof(LUID_AND_ATTRIBUTES));
        if (returnLength) *returnLength = need;
        if (bufferLength < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
        previous->PrivilegeCount = static_cast<DWORD>(changed.size());
        auto* out = reinterpret_cast<BYTE*>(previous) + offsetof(TOKEN_PRIVILEGES, Privileges);
        if (!changed.empty()) std::memcpy(out, changed.data(), changed.size() * sizeof(LUID_AND_ATTRIBUTES));
    }
    // Commits only after every check has passed.
    held = std::move(next);
    ::SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

bool IsPrivilegeEnabled(const char16_t* name) {
    const Privilege* p = name ? ByName(name) : nullptr;
    if (!p) return false;
    std::lock_guard lock(tokenMutex);
    const auto it = held.find(p->id);
    return it != held.end() && it->second;
}

void SetTokenPrivilegesForTesting(const std::vector<std::u16string>& names,
                                  const std::vector<std::u16string>& enabled) {
    std::lock_guard lock(tokenMutex);
    held.clear();
    for (const auto& n : names) {
        if (const Privilege* p = ByName(n)) held[p->id] = false;
    }
    for (const auto& n : enabled) {
        if (const Privilege* p = ByName(n); p && held.count(p->id)) held[p->id] = true;
    }
}

std::vector<std::u16string> EnabledPrivilegesForTesting() {
    std::lock_guard lock(tokenMutex);
    std::vector<std::u16string> out;
    for (const auto& p : kPrivileges) {
        const auto it = held.find(p.id);
        if (it != held.end() && it->second) out.emplace_back(p.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int OpenTokenCountForTesting() { return openTokens.load(); }

}  // namespace win
