// The exclusion lists of the current profile record: the shipped
// "Exclusions.xml", the folders of the PC's other users and the NTFS
// metadata files of the user partition.
#include "api/exclusions.h"

#include <string_view>
#include <vector>

#include "PXFileArray.h"
#include "PXPE.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/win.h"
#include "win/oleaut.h"
#include "xml/PXXml.h"

namespace {

DWORD ExcludeOtherUsersFolders();

// NTFS metadata files, excluded at the root of the user partition in this
// order and with this case ("$Bitmap" is not one of them).
constexpr LPCWSTR kNtfsMetadata[] = {u"$attrdef", u"$BadClus", u"$BadClus:$Bad", u"$boot",
                                     u"$logfile", u"$mft",     u"$mftmirr",       u"$secure",
                                     u"$upcase",  u"$volume",  u"$extend"};

// Releases an object of the XML service when it goes out of scope.
template <class T>
class Released {
public:
    Released() = default;
    explicit Released(T* object) : object_(object) {}
    ~Released() { reset(); }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T** out() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// The text of an element, or false when it has none.
bool TextOf(IPXXmlNode* node, CPXString& text) {
    BSTR value = node->GetText();
    if (!value) return false;
    try {
        text = value;
    } catch (...) {
        win::SysFreeString(value);
        throw;
    }
    win::SysFreeString(value);
    return true;
}

// The most entries of one kind read from one section. The file lies in the
// install folder, where anybody with write access there can put a file of
// millions of entries, and each indexed lookup walks the elements before
// it: a bound keeps a backup from stalling on it. Real files hold dozens.
constexpr int kMaxEntries = 1024;

// Calls `each` with the text of "<section>/<element>[1]", "[2]"... up to
// the first index that is missing, or kMaxEntries; elements without text
// are skipped.
template <class Each>
void ForEachEntry(IPXXml* document, const CPXString& section, LPCWSTR element, Each&& each) {
    Released<IPXXmlNode> node;
    if (document->GetNode(section, node.out()) < 0) return;
    node.reset();
    const CPXString list = section + u"/" + element;
    for (int i = 1;; ++i) {
        CPXString xpath;
        xpath.Format(u"%s[%d]", list, i);
        if (i > kMaxEntries) {
            if (document->GetNode(xpath, node.out()) >= 0) {
                ::SetLastError(0);  // what an earlier lookup left is not the reason
                PXLog.Error(u"More than %d entries %s, the others are not read", kMaxEntries, list);
            }
            return;
        }
        if (document->GetNode(xpath, node.out()) < 0) return;
        CPXString text;
        if (TextOf(node.get(), text)) each(text);
        node.reset();
    }
}


bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// `path` without its trailing backslashes (a drive root keeps its own).
CPXString WithoutTrailingBackslashes(CPXString path) {
    path.TrimRight(u'\\');
    if (path.GetLength() == 2 && path.GetAt(1) == u':') path += u'\\';
    return path;
}

// The folder that holds the users' folders, with its backslash, from the
// user's own folder "X:\...\name" (at least one folder between the drive
// root and the name: a users root that is a drive root would make every
// top-level folder of the drive somebody's). Empty for any other form.
CPXString UsersRootOf(const CPXString& userPath) {
    if (userPath.GetLength() < 3 || !IsDriveLetter(userPath.GetAt(0)) || userPath.GetAt(1) != u':' ||
        userPath.GetAt(2) != u'\\') {
        return CPXString();
    }
    const int last = userPath.ReverseFind(u'\\');
    if (last <= 2 || last + 1 >= userPath.GetLength()) return CPXString();
    return userPath.Left(last + 1);
}

// TRUE when `path` is `folder` or lies below it, without regard to case:
// C:\Users\Bobby is not below C:\Users\Bob.
bool IsSameOrBelow(const CPXString& path, const CPXString& folder) {
    const int n = folder.GetLength();
    if (path.GetLength() < n || path.Left(n).CompareNoCase(folder) != 0) return false;
    return path.GetLength() == n || path.GetAt(n) == u'\\';
}

}  // namespace

DWORD SetExcluded() {
    PXLog.Enter(u"CHalvard::SetExcluded()");
    BuildExclusionsList();
    return PXLog.Return(0);
}

void HandExclusionsToEngine() {
    PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    profile.arrFoldersExcluded.RemoveAll();
    profile.arrFilesExcluded.RemoveAll();
    SetExcluded();
    engine.SetFoldersExcludedList(profile.arrFoldersExcluded);
    engine.SetFilesExcludedList(profile.arrFilesExcluded);
    engine.SetExtensionsExcludedList(profile.arrExtensionsExcluded);
}

DWORD BuildExclusionsList() {
    PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    PXLog.Enter(u"Halvard::BuildExclusionsList()");
    GetExclusionsNode(u"general");
    CPXPE pe;
    if (pe.IsWinPE(0)) {
        GetExclusionsNode(u"winre");
    } else {
        PXGuard(u"Halvard::KeepOnlyFolderOfCurrentUserLogued () -> Failed.", 0, ExcludeOtherUsersFolders);
        GetExclusionsNode(u"vista");
    }
    for (LPCWSTR name : kNtfsMetadata) profile.arrFoldersExcluded.Add(profile.strUPLetter + name);
    return PXLog.Return(0);
}

DWORD GetExclusionsNode(LPCTSTR lpExclusionNode) {
    PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    PXLog.Enter(u"Halvard::GetExclusionsNode(LPCTSTR lpExclusionNode = %s)", lpExclusionNode);

    Released<IPXXml> document(GetPXXmlInterface(0));
    if (!document.get()) {
        ::SetLastError(0);
        PXLog.Error(u"Failed to get xml interface");
        return PXLog.Return(1);
    }

    CPXString file;
    CPXPE pe;
    if (pe.IsWinPE(0)) {
        file.Format(u"%s%s", profile.strRPLetter, u"WINDOWS\\system32\\Exclusions.xml");
        if (!win::PathFileExistsW(file)) file = u"X:\\WINDOWS\\system32\\Exclusions.xml";
        PXLog.Info(u"strPathOfXmlExclusionsFile=%s", file);
    } else {
        file = profile.strEnvironmentPath + u"Components\\Quenta\\Exclusions.xml";
        PXLog.Info(u"Program files changes : %s", file);
    }

    ::SetLastError(0);  // the line below carries the load's own reason, or none
    if (document->Load(file) < 0) {
        PXLog.Error(u"Failed to load xml file %s", file);
        return PXLog.Return(1);
    }

    CPXString section;
    section.Format(u"/Caravel/Exclusions/%s", lpExclusionNode);

    ForEachEntry(document.get(), section, u"path", [&](CPXString entry) {
        entry.MakeLower();
        CPXString path;
        if (entry.GetLength() >= 3 && win::PathIsRootW(entry.Left(3))) {
            PXLog.Info(u"pxstrElementToExclude contains a root drive[%s]", entry);
            path = entry;
        } else {
            path = profile.strUPLetter + entry;
        }
        const DWORD attributes = win::GetFileAttributesW(path);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            profile.arrFoldersExcluded.Add(path);
            PXLog.Info(u"Excluding folder %s", path);
        } else {
            profile.arrFilesExcluded.Add(path);
            PXLog.Info(u"Excluding file %s", path);
        }
    });

    ForEachEntry(document.get(), section, u"extension", [&](CPXString extension) {
        extension.MakeLower();
        // The list lives as long as the library and is never emptied: an
        // extension already in it is not appended again.
        if (profile.arrExtensionsExcluded.FindString(extension, 1) == 0xFFFFFFFF) {
            profile.arrExtensionsExcluded.Add(extension);
        }
    });

    return PXLog.Return(0);
}

namespace {

// An item directly below the users root: its full path, no trailing
// backslash, and whether it is a folder.
struct TopItem {
    CPXString path;
    bool folder = false;
};

// The items directly below `start` (the users root without its backslash)
// in an index of its volume, in the index's order.
std::vector<TopItem> IndexedTopItems(CPXFileArray& index, const CPXString& start) {
    std::vector<TopItem> items;
    PX_FINDFILTER filter{};
    filter.dwFlags = PXFA_FIND_SUBTREE;
    filter.lpszStartDirectory = start;
    DWORD entry = 0;
    HANDLE find = index.FindFirstFileW(entry, &filter);
    if (!find || find == INVALID_HANDLE_VALUE) return items;
    do {
        const CPXString path(index.GetPathName(entry));
        if (path.GetLength() <= start.GetLength() + 1 || !IsSameOrBelow(path, start) ||
            path.Find(u'\\', start.GetLength() + 1) >= 0) {
            continue;
        }
        items.push_back({path, index.IsDirectory(entry) != 0});
    } while (index.FindNextFileW(find, entry));
    index.FindClose(find);
    return items;
}

// The items of one listing of `start` (the users root without its
// backslash), in the listing's order, as a walk of it would have indexed
// them: named as listed, a link to a folder counted as a folder.
std::vector<TopItem> ListedTopItems(const CPXString& start) {
    std::vector<TopItem> items;
    win::WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW((start + u"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return items;
    do {
        const std::u16string_view name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        const CPXString path = start + u"\\" + CPXString(data.cFileName);
        // Paths of MAX_PATH units or more are never indexed.
        if (path.GetLength() >= static_cast<int>(MAX_PATH)) continue;
        items.push_back({path, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    return items;
}

// The body of KeepOnlyFolderOfCurrentUserLogued, which the run's own
// rebuild of the exclusion lists calls too.
DWORD ExcludeOtherUsersFolders() {
    PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    PXLog.Enter(u"Halvard::KeepOnlyFolderOfCurrentUserLogued ()");
    CPXFileArray index;

    const CPXString userPath = WithoutTrailingBackslashes(profile.strUserPath);
    const CPXString usersRoot = UsersRootOf(userPath);
    PXLog.Info(u"strUserPath %s", usersRoot);
    if (usersRoot.IsEmpty()) {
        ::SetLastError(0);
        PXLog.Error(u"UserPath is not a folder below a users folder: %s", profile.strUserPath);
        return PXLog.Return(0);
    }

    // The users root as the index names it: no trailing backslash.
    const CPXString start = usersRoot.Left(usersRoot.GetLength() - 1);
    // The items directly below the users root, in the index's order.
    std::vector<TopItem> items;
    // The volume of the users root is indexed whole; when it cannot be
    // read raw, the users root alone is listed: only its own items count,
    // and walking the users' folders below it would read the user's whole
    // tree a second time, before the backup's own walk of it.
    if (index.LoadVolume(usersRoot, nullptr, 0)) {
        items = IndexedTopItems(index, start);
    } else {
        PXLog.Error(u"::LoadVolume (%d)", ::GetLastError());
        PXLog.Info(u"Old School parsing method begin!!");
        items = ListedTopItems(start);
        PXLog.Info(u"Old School parsing method end!!");
    }

    for (const TopItem& item : items) {
        if (IsSameOrBelow(item.path, userPath)) continue;
        // A user's folder is a folder directly below the users root.
        if (!item.folder) continue;
        CPXString folder = item.path + u"\\";
        folder.MakeLower();
        if (profile.arrFoldersExcluded.FindString(folder, 1) == 0xFFFFFFFF) {
            PXLog.Info(u"strCompletePath %s not find so added into List ofExcluded Folders",
                       folder);
            profile.arrFoldersExcluded.Add(folder);
        }
    }
    return PXLog.Return(0);
}

}  // namespace

DWORD KeepOnlyFolderOfCurrentUserLogued() {
    return PXGuardOutsideRun(u"Halvard::KeepOnlyFolderOfCurrentUserLogued () -> Failed.", 0,
                             ExcludeOtherUsersFolders);
}
