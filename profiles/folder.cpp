// The profile folder, the current profile file, the numbering of new files
// and the deletion of the current file.
#include <algorithm>
#include <cstdint>

#include "PXProfilManager.h"
#include "folder_lock.h"
#include "loaded_file.h"
#include "ProfileFormat.h"
#include "support/PX_LOG.h"
#include "win/heldfile.h"
#include "win/shell.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml_access.h"

namespace {

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        WCHAR x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<WCHAR>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<WCHAR>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The number of a name "Profil" + digits + ".xml" (A-Z folded), every digit
// read; 0 for any other name. Numbers are kept below 2^31 so that the next
// one still fits.
DWORD ProfileNumber(std::u16string_view name) {
    const std::u16string_view prefix = profile_file::kFileNamePrefix,
                              suffix = profile_file::kFileNameSuffix;
    if (name.size() <= prefix.size() + suffix.size()) return 0;
    if (!EqualsNoCase(name.substr(0, prefix.size()), prefix) ||
        !EqualsNoCase(name.substr(name.size() - suffix.size()), suffix))
        return 0;
    const std::u16string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint64_t n = 0;
    for (WCHAR c : digits) {
        if (!IsDigit(c)) return 0;
        n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(c - u'0'), 0x7FFFFFFE);
    }
    return static_cast<DWORD>(n);
}

// The target of a temporary file name "~" + target + "." + process + "." +
// counter + ".tmp"; "" for any other name.
std::u16string_view TemporaryTarget(std::u16string_view name) {
    if (name.size() <= 5 || name[0] != u'~' || !EqualsNoCase(name.substr(name.size() - 4), u".tmp"))
        return {};
    name = name.substr(1, name.size() - 5);
    for (int part = 0; part < 2; ++part) {
        const std::size_t dot = name.rfind(u'.');
        if (dot == std::u16string_view::npos) return {};
        const std::u16string_view digits = name.substr(dot + 1);
        if (digits.empty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(), [](WCHAR c) { return IsDigit(c); }))
            return {};
        name = name.substr(0, dot);
    }
    return name;
}

// Whether `name` is a temporary file that this library makes in a folder it
// saves profiles to: a profile save's ("~Profil.<process>.<n>.tmp") or the
// XML writer's for a profile file or for such a temporary file
// ("~Profil001.xml.<process>.<n>.tmp", "~~Profil.<p>.<n>.tmp.<p>.<n>.tmp").
bool IsOwnTemporaryName(std::u16string_view name) {
    if (name == profile_folder::kLockName) return true;  // removed only when no change holds it
    const std::u16string_view target = TemporaryTarget(name);
    if (target == profile_file::kFileNamePrefix || ProfileNumber(target) != 0) return true;
    return TemporaryTarget(target) == profile_file::kFileNamePrefix;
}

// Creates `folder` (ending with a backslash) and every missing level above it.
void CreateWhole(const CPXString& folder) {
    for (int at = folder.Find(u'\\', 3); at >= 0; at = folder.Find(u'\\', at + 1)) {
        const CPXString level = folder.Left(at);
        if (!win::PathFileExistsW(level)) win::CreateDirectoryW(level, nullptr);
    }
}

}  // namespace

DWORD CPXProfilManager::GetAppDataPath() {
    PXLog.Enter(u"Halvard - DWORD GetAppDataPath()");
    WCHAR base[MAX_PATH] = {};
    BOOL found = FALSE;
    try {
        found = win::SHGetSpecialFolderPathW(nullptr, base, win::CSIDL_LOCAL_APPDATA, FALSE);
    } catch (...) {
        found = FALSE;  // the machine map cannot be read
    }
    if (!found) {
        // Without the folder there is nowhere to keep profiles: the empty
        // path makes the listing find nothing and the save refuse.
        PXLog.Error(u"Failed to get the local application data folder");
        if (pxapbProfilMgt) pxapbProfilMgt->strCurrentProfilPath.Empty();
        return PXLog.Return(0);
    }
    CPXString path(base);
    path += profile_file::kFolderBelowAppData;
    if (!win::PathFileExistsW(path)) CreateWhole(path);
    if (pxapbProfilMgt) {
        pxapbProfilMgt->strCurrentProfilPath = path;
        PXLog.Info(u"pxapbProfilMgt->strCurrentProfilPath %s",
                   pxapbProfilMgt->strCurrentProfilPath);
    }
    return PXLog.Return(0);
}

DWORD CPXProfilManager::SetCurrentProfil(LPCTSTR lpCurrentProfilName) {
    PXLog.Enter(u"PXProfilManagment::SetCurrentProfil");
    GetAppDataPath();
    PX_ARCHIVE_PROFILE_BACKUP* p = pxapbProfilMgt;
    if (!p) return PXLog.Return(0);
    loaded_profile::Forget(*p);  // a file chosen anew is taken as it is now
    if (!lpCurrentProfilName || lpCurrentProfilName[0] == 0) {
        p->strCurrentProfil.Empty();
        p->strCurrentFullProfilPath.Empty();
        PXLog.Info(
            u" Empty pxapbProfilMgt->strCurrentProfil and pxapbProfilMgt->strCurrentProfil because "
            u"the first "
            u"value of lpCurrentProfilNameis NULL.");
        return PXLog.Return(0);
    }
    const CPXPathString path(lpCurrentProfilName);
    p->strCurrentProfil = path.FindFileName();
    p->strCurrentProfilPath = path.FindOnPath();
    p->strCurrentFullProfilPath = path;
    if (!win::PathFileExistsW(p->strCurrentFullProfilPath)) {
        ::SetLastError(0);
        PXLog.Error(u"Xml profile define by SetCurrentProfil is not present.");
        return PXLog.Return(2);
    }
    return PXLog.Return(0);
}

DWORD CPXProfilManager::GetLastProfilIncrement(CPXString folder, DWORD* number) {
    PXLog.Enter(u"CPXProfilManager::GetLastProfilIncrement");
    DWORD highest = 0;
    // The folder normally ends with a backslash already.
    CPXString pattern = folder;
    if (pattern.IsEmpty() || pattern.GetAt(pattern.GetLength() - 1) != u'\\') pattern += u'\\';
    pattern += u"*.*";
    WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        PXLog.Info(u"No Profile present");
    } else {
        // Names are written as texts: a file name is never a format.
        PXLog.Info(u"%s", data.cFileName);
        do {
            const std::u16string_view name(data.cFileName);
            if (name == u"." || name == u"..") continue;
            PXLog.Info(u"findFileData.cFileName %s", data.cFileName);
            const DWORD value = ProfileNumber(name);
            if (value > highest) highest = value;
        } while (win::FindNextFileW(find, &data));
        win::FindClose(find);
    }
    highest += 1;
    if (number) *number = highest;
    PXLog.Info(u"Increment -> %d", highest);
    return PXLog.Return(0);
}

BOOL CPXProfilManager::IsProfileFile(LPCWSTR path) {
    if (!path || !*path) return FALSE;
    const DWORD attributes = win::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return FALSE;
    profile_xml::Document doc = profile_xml::NewDocument();
    if (!doc || doc->Load(path) < 0) return FALSE;
    return profile_xml::GetNode(doc.get(), u"/Caravel") != nullptr;
}

BOOL CPXProfilManager::IsTemporaryFileName(LPCWSTR name) {
    const std::u16string_view n(name ? name : u"");
    return n.size() > 4 && n[0] == u'~' && EqualsNoCase(n.substr(n.size() - 4), u".tmp");
}

void CPXProfilManager::RemoveLeftoverFiles(const CPXString& folder) {
    if (folder.IsEmpty()) return;
    CPXString pattern = folder;
    if (pattern.GetAt(pattern.GetLength() - 1) != u'\\') pattern += u'\\';
    const CPXString prefix = pattern;
    pattern += u"~*.tmp";
    WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // Only the library's own temporary files: the folder may be the
        // user's (a profile made current anywhere), where other programs
        // keep theirs under like names. A save of any process, host or PID
        // namespace holds its file until it is put in place: only a file no
        // one holds is a dead save's.
        if (IsOwnTemporaryName(data.cFileName) && win::DeleteUnheldFile(prefix + data.cFileName))
            PXLog.Info(u"%s of an ended save removed", data.cFileName);
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
}

void CPXProfilManager::DeleteProfile() {
    PXLog.Enter(u"Halvard::DeleteProfile");
    if (pxapbProfilMgt) {
        const CPXString& path = pxapbProfilMgt->strCurrentFullProfilPath;
        // The file checked is the file deleted: no other front end changes
        // the folder in between, and a save of another one over the file
        // has ended before the name is looked at.
        win::LockFile folderLock;
        if (profile_folder::LockFolderOf(path, folderLock) == 0 && win::PathFileExistsW(path)) {
            if (!IsProfileFile(path)) {
                // Any path can be made current: only a profile file goes.
                ::SetLastError(ERROR_ACCESS_DENIED);
                PXLog.Error(u"delete of %s Failed", path);
            } else if (!loaded_profile::StillThere(*pxapbProfilMgt, path)) {
                // Another profile has taken the name of the one loaded.
                PXLog.Error(u"delete of %s Failed: it is not the profile file that was loaded",
                            path);
            } else if (!win::DeleteFileW(path)) {
                PXLog.Error(u"delete of %s Failed", path);
            } else {
                loaded_profile::Forget(*pxapbProfilMgt);
            }
        }
    }
    PXLog.Return(0);
}
