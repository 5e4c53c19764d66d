/*
 * Answers two shell queries from the machine map. SHGetSpecialFolderPathW maps the two supported
 * CSIDL values to configured folders and can create them through CreateLevels; WNetGetConnectionW
 * reports the network name of a remote drive found by FindDrive.
 */
#include "shell.h"

#include <string>

#include "machine.h"
#include "volume.h"
#include "win.h"

namespace win {

namespace {

// Sets the last-error code to the same number it returns, as WNetGetConnectionW promises.
DWORD Answer(DWORD code) {
    ::SetLastError(code);
    return code;
}

// Creates `path` and every missing level above it. TRUE when it exists as
// a folder at the end.
bool CreateLevels(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::size_t slash = path.find_last_of(u'\\');
    // Stops the climb at the root: for "C:\A\B" it recurses to "C:\A", whose slash at index 2 ends
    // the recursion. A path with no backslash past index 1 fails.
    if (slash == std::u16string::npos || slash < 2) return false;
    if (slash > 2 && !CreateLevels(path.substr(0, slash))) return false;
    // A folder that already exists at the moment of creation counts as success.
    return CreateDirectoryW(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

BOOL SHGetSpecialFolderPathW(void* /*window*/, LPWSTR path, int csidl, BOOL create) {
    if (!path) return FALSE;
    std::u16string folder;
    switch (csidl) {
        case CSIDL_COMMON_DESKTOPDIRECTORY: folder = Machine().commonDesktop; break;
        case CSIDL_LOCAL_APPDATA: folder = Machine().localAppData; break;
        default: return FALSE;
    }
    while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
    // The terminator must fit too, so the text may be at most MAX_PATH - 1 units.
    if (folder.empty() || folder.size() >= MAX_PATH) return FALSE;
    if (create && !CreateLevels(folder)) return FALSE;
    folder.copy(path, folder.size());
    path[folder.size()] = 0;
    return TRUE;
}

DWORD WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length) {
    if (!localName || !length) return Answer(ERROR_INVALID_PARAMETER);
    const WCHAR letter = localName[0];
    const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
    if (!isLetter || localName[1] != u':' || localName[2] != 0) return Answer(ERROR_BAD_DEVICE);
    const DriveMap* drive = FindDrive(letter);
    if (!drive || drive->type != DriveType::Remote) return Answer(ERROR_NOT_CONNECTED);
    if (drive->network.empty()) return Answer(ERROR_CONNECTION_UNAVAIL);
    const std::u16string& name = drive->network;
    // The length counts the terminator: "\\srv\share" (11 units) needs 12. A null buffer only asks
    // for that size.
    if (!remoteName || *length < name.size() + 1) {
        *length = static_cast<DWORD>(name.size() + 1);
        return Answer(ERROR_MORE_DATA);
    }
    name.copy(remoteName, name.size());
    remoteName[name.size()] = 0;
    return Answer(ERROR_SUCCESS);
}

}  // namespace win
