#include "loaded_file.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "win/win.h"
#include "xml/PXXml.h"

namespace loaded_profile {

namespace {

// One record is loaded at a time (the front end's); keyed by its address
// so that another record never takes its file. A file whose content could
// not be read (on FUSE, a handle whose file was replaced meanwhile) is
// remembered as unknown: nothing then tells that the file at its name is
// still the one loaded.
struct Loaded {
    const PX_ARCHIVE_PROFILE_BACKUP* record = nullptr;
    std::u16string path;
    Content content;
};

std::mutex g_lock;
Loaded g_loaded;
void (*checkedHook)() = nullptr;

bool Checked() {
    if (checkedHook) checkedHook();
    return true;
}

// What `file` holds from its start, when that is at most `limit` bytes
// (more is unknown, and not read).
Content ContentOf(HANDLE file, ULONGLONG limit) {
    Content out;
    win::BY_HANDLE_FILE_INFORMATION info{};
    win::LARGE_INTEGER size{}, start{};
    if (!win::GetFileInformationByHandle(file, &info) || !win::GetFileSizeEx(file, &size) ||
        size.QuadPart < 0 || static_cast<ULONGLONG>(size.QuadPart) > limit ||
        !win::SetFilePointerEx(file, start, nullptr, win::FILE_BEGIN))
        return out;
    // Read to the end, one byte past the size at most: a file that grows
    // meanwhile is changing, and is not taken for any version of it.
    std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    std::size_t have = 0;
    DWORD got = 0;
    do {
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1 << 20));
        if (!win::ReadFile(file, bytes.data() + have, ask, &got, nullptr)) return out;
        have += got;
    } while (got > 0 && have < bytes.size());
    if (have > static_cast<std::size_t>(size.QuadPart)) return out;
    bytes.resize(have);
    out.known = true;
    out.volume = info.dwVolumeSerialNumber;
    out.bytes = std::move(bytes);
    return out;
}

// The file at `path`, opened for reading (as the load reads it), or
// INVALID_HANDLE_VALUE.
HANDLE OpenForReading(LPCWSTR path) {
    return win::CreateFileW(path, win::GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

void Store(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path, const Content& content) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (path && *path) {
        g_loaded = {&record, path, content};
    } else if (g_loaded.record == &record) {
        g_loaded = {};
    }
}

}  // namespace

Content ContentOf(HANDLE file) {
    const DWORD error = ::GetLastError();
    Content content = ContentOf(file, PXXML_MAX_FILE_BYTES);
    ::SetLastError(error);
    return content;
}

Content ContentOf(LPCWSTR path) {
    const DWORD error = ::GetLastError();
    Content content;
    HANDLE file = path && *path ? OpenForReading(path) : INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE) {
        content = ContentOf(file, PXXML_MAX_FILE_BYTES);
        win::CloseHandle(file);
    }
    ::SetLastError(error);
    return content;
}

void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path) {
    Store(record, path, ContentOf(path));
}

void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path, const Content& content) {
    Store(record, path, content);
}

void Forget(const PX_ARCHIVE_PROFILE_BACKUP& record) {
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_loaded.record == &record) g_loaded = {};
}

bool StillThere(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path) {
    Content remembered;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        if (g_loaded.record != &record || !path || g_loaded.path != path) return Checked();
        remembered = g_loaded.content;
    }
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Gone; anything else at the name (a folder, a pipe, a file that
        // cannot be read) is not the file loaded.
        ::SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                           ? ERROR_FILE_NOT_FOUND
                           : ERROR_ACCESS_DENIED);
        return false;
    }
    // Never more is read than the size remembered: a larger file is
    // another version.
    const bool same = remembered.known && ContentOf(file, remembered.bytes.size()) == remembered;
    win::CloseHandle(file);
    if (same) return Checked();
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

void SetCheckedHookForTesting(void (*hook)()) { checkedHook = hook; }

}  // namespace loaded_profile
