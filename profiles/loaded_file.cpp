#include "loaded_file.h"

#include <mutex>
#include <string>

#include "win/win.h"

namespace loaded_profile {

namespace {

struct Identity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    FILETIME lastWrite{};
    bool operator==(const Identity& o) const {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow &&
               lastWrite.dwLowDateTime == o.lastWrite.dwLowDateTime &&
               lastWrite.dwHighDateTime == o.lastWrite.dwHighDateTime;
    }
};

// One record is loaded at a time (the front end's); keyed by its address
// so that another record never takes its file. A file whose identity could
// not be read (on FUSE, a handle whose file was replaced meanwhile) is
// remembered as unknown: nothing then tells that the file at its name is
// still the one loaded.
struct Loaded {
    const PX_ARCHIVE_PROFILE_BACKUP* record = nullptr;
    std::u16string path;
    Identity identity;
    bool known = false;
};

std::mutex g_lock;
Loaded g_loaded;
void (*checkedHook)() = nullptr;

bool Checked() {
    if (checkedHook) checkedHook();
    return true;
}

bool IdentityOf(HANDLE file, Identity& out) {
    win::BY_HANDLE_FILE_INFORMATION info{};
    if (!win::GetFileInformationByHandle(file, &info)) return false;
    out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
           info.ftLastWriteTime};
    return true;
}

// The identity of the file `path` names (a link itself, not what it names).
bool IdentityOf(LPCWSTR path, Identity& out) {
    HANDLE file = win::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool read = IdentityOf(file, out);
    win::CloseHandle(file);
    return read;
}

void Store(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path, const Identity& identity,
           bool known) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (path && *path) {
        g_loaded = {&record, path, identity, known};
    } else if (g_loaded.record == &record) {
        g_loaded = {};
    }
}

}  // namespace

void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path, HANDLE file) {
    const DWORD error = ::GetLastError();
    Identity identity;
    const bool read = path && *path &&
                      (file != INVALID_HANDLE_VALUE ? IdentityOf(file, identity)
                                                    : IdentityOf(path, identity));
    Store(record, path, identity, read);
    ::SetLastError(error);
}

void RememberUnknown(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path) {
    Store(record, path, Identity{}, false);
}

void Forget(const PX_ARCHIVE_PROFILE_BACKUP& record) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_loaded.record == &record) g_loaded = {};
}

bool StillThere(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path) {
    Identity remembered;
    bool known = false;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (g_loaded.record != &record || !path || g_loaded.path != path) return Checked();
        remembered = g_loaded.identity;
        known = g_loaded.known;
    }
    Identity now;
    if (!IdentityOf(path, now)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (known && now == remembered) return Checked();
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

void SetCheckedHookForTesting(void (*hook)()) { checkedHook = hook; }

}  // namespace loaded_profile
