// The burn list, "KRBackupForBurning.xml": the volumes of one archive for
// the program that burns them to disc, and their deletion once burnt.
#include "Halvard.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "api/lists.h"
#include "support/PX_LOG.h"
#include "win/oleaut.h"
#include "win/lockfile.h"
#include "win/volume.h"
#include "win/win.h"
#include "profiles/xml_access.h"
#include "xml/PXXml.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// The most volumes a list names: far beyond any disc set.
constexpr DWORD kMostVolumes = 99999;

// The burn work folder when the record names none: where SetBurn and the
// loading of a profile with burning put it.
constexpr const char16_t* kBurnWorkFolder = u"C:\\WINDOWS\\Temp";

DWORD Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// The path with every "/" made a backslash: both separate components wherever a
// path is checked, and the path checked is the path deleted.
CPXString Backslashed(const CPXString& path) {
    std::u16string text = path.str();
    for (auto& c : text) {
        if (c == u'/') c = u'\\';
    }
    return CPXString(text);
}

CPXString WithoutTrailingBackslashes(CPXString folder) {
    folder.TrimRight(u'\\');
    return folder;
}

std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
}

// Whether a level of `folder` ("X:\a\b"), from its drive's root down, is
// a link or no folder: through it the deletion would reach a folder of the
// user's. The levels below a missing one are not looked at (nothing lies
// there to delete).
bool PassesThroughALink(const CPXString& folder) {
    for (int at = folder.Find(u'\\', 3);; at = folder.Find(u'\\', at + 1)) {
        const CPXString level = at < 0 ? folder : folder.Left(at);
        const DWORD attributes = win::GetFileAttributesW(level);
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
        if (at < 0) return false;
    }
}

// The names in `folder`, A-Z folded, from one listing: the entries of a
// long list whose volumes are gone then cost no lookup of their own.
std::unordered_set<std::u16string> NamesIn(const CPXString& folder) {
    std::unordered_set<std::u16string> names;
    WIN32_FIND_DATAW data;
    const CPXString pattern = folder + u"\\*";
    HANDLE find = win::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.insert(Folded(data.cFileName));
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    return names;
}

// Splits a volume path into its folder and file name; false when either is
// empty or a component steps in place or up.
bool SplitVolume(const CPXString& path, CPXString& folder, CPXString& file) {
    const int slash = path.ReverseFind(u'\\');
    if (slash <= 0 || slash + 1 >= path.GetLength()) return false;
    folder = path.Left(slash);
    file = path.Mid(slash + 1);
    const CPXString wrapped = u"\\" + path + u"\\";
    return wrapped.Find(u"\\..\\") < 0 && wrapped.Find(u"\\.\\") < 0;
}

bool EndsWithNoCase(const CPXString& text, LPCWSTR end) {
    const int length = static_cast<int>(win::wcslen(end));
    return text.GetLength() >= length && text.Right(length).CompareNoCase(end) == 0;
}

// Whether entry `number` of a list is a volume of the archive that entry 1
// named, in the burn work folder `workFolder`: named "<name>.<number>.lmx"
// ("<name>.1.exe" for the first, which sets the name). `path` has only
// backslashes.
bool IsListedVolume(const CPXString& path, DWORD number, const CPXString& workFolder, CPXString& name) {
    CPXString folder, file;
    if (!SplitVolume(path, folder, file) || folder.CompareNoCase(workFolder) != 0) return false;
    if (number == 1) {
        if (!EndsWithNoCase(file, u".1.exe") || file.GetLength() <= 6) return false;
        name = file.Left(file.GetLength() - 6);
        return true;
    }
    if (name.IsEmpty()) return false;
    CPXString expected;
    expected.Format(u"%s.%u.lmx", name, number);
    return file.CompareNoCase(expected) == 0;
}

}  // namespace

CPXString LockFileBeside(const CPXString& file) {
    const int slash = file.ReverseFind(u'\\');
    return file.Left(slash + 1) + u"~" + file.Mid(slash + 1) + u".lock";
}

CPXString VolumePath(LPCWSTR folder, LPCWSTR name, DWORD number) {
    CPXString path;
    path.Format(u"%s\\%s.%u%s", folder, name, number, number == 1 ? u".exe" : u".lmx");
    return path;
}

DWORD AddNodeFile(LPCWSTR name, LPCWSTR folder, IPXXmlNode* root, DWORD number) {
    HRESULT hr = 0;
    const profile_xml::Node media = profile_xml::AddChild(root, u"Media", hr);
    if (!media) return Code(hr);
    {
        const profile_xml::Node info = profile_xml::AddChild(media.get(), u"Info");
        const profile_xml::Attribute allow = profile_xml::AddAttribute(info.get(), u"AllowCD");
        if (allow) allow->SetValue(u"1");
    }
    const profile_xml::Node file = profile_xml::AddChild(root, u"FILE", hr);
    if (!file) return Code(hr);
    {
        const profile_xml::Node fullPath = profile_xml::AddChild(file.get(), u"FullPath", hr);
        if (!fullPath) return Code(hr);
        const CPXString text = u"<![CDATA[" + VolumePath(folder, name, number) + u"]]>";
        if ((hr = fullPath->SetText(text)) < 0) return Code(hr);
    }
    const profile_xml::Node targetPath = profile_xml::AddChild(file.get(), u"TargetPath", hr);
    if (!targetPath) return Code(hr);
    if ((hr = targetPath->SetText(u"<![CDATA[\\]]>")) < 0) return Code(hr);
    return 0;
}

DWORD CreateXMLFile(LPCWSTR name, LPCWSTR folder, LPCWSTR listPath) {
    const profile_xml::Document xml = profile_xml::NewDocument();
    if (!xml) return 8;
    // One writer of the list at a time.
    win::LockFile lock;
    const CPXString lockPath = LockFileBeside(listPath);
    if (const DWORD error = lock.Acquire(lockPath.str(), kListLockWaitMs)) {
        ::SetLastError(error);  // the lock's own reason
        PXLog.Error(u"The burn list cannot be locked (%s), not written (Error %d)", lockPath, error);
        return error;
    }
    IPXXmlNode* rootNode = nullptr;
    const HRESULT created = xml->Create(listPath, u"Factory", &rootNode);
    const profile_xml::Node root(rootNode);
    if (created < 0) return Code(created);
    for (DWORD number = 1; number <= kMostVolumes; ++number) {
        const CPXString volume = VolumePath(folder, name, number);
        PXLog.Info(u"strImagePath %s ", volume);
        if (!win::PathFileExistsW(volume)) break;
        PXLog.Info(u"AddNodeFile %s %s %i", folder, name, number);
        if (const DWORD result = AddNodeFile(name, folder, root.get(), number)) return result;
    }
    // A list that could not be saved is not reported as written.
    ::SetLastError(0);  // a document refused for its size sets no error of its own
    const HRESULT saved = xml->Save(nullptr);
    if (saved < 0) {
        const DWORD error = GetLastError();
        PXLog.Error(u"The burn list %s cannot be written (Error %d)", listPath, error);
        return Code(saved);
    }
    return 0;
}

void RemoveBurnList(const CPXString& listPath) {
    if (!win::PathFileExistsW(listPath)) return;
    win::LockFile lock;
    const CPXString lockPath = LockFileBeside(listPath);
    if (const DWORD error = lock.Acquire(lockPath.str(), kListLockWaitMs)) {
        ::SetLastError(error);  // the lock's own reason
        PXLog.Error(u"The burn list cannot be locked (%s), not removed (Error %d)", lockPath, error);
        return;
    }
    win::SetFileAttributesW(listPath, FILE_ATTRIBUTE_NORMAL);
    if (win::DeleteFileW(listPath)) {
        PXLog.Info(u"The burn list of an earlier backup is removed: %s", listPath);
    } else {
        PXLog.Error(u"The burn list of an earlier backup cannot be removed: %s (Error %d)", listPath, GetLastError());
    }
}

DWORD CreateXMLForBurn(LPCWSTR strArchiveName, CString strFolder, CString strXmlPath) {
    return PXGuard(u"Halvard::CreateXMLForBurn () -> Failed.", 11, [&]() -> DWORD {
        if (!strArchiveName || !*strArchiveName) return 11;
        // The first volume itself, not just any file of that name.
        const CPXString first = VolumePath(strFolder, strArchiveName, 1);
        const DWORD attributes = win::GetFileAttributesW(first);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return 11;
        return CreateXMLFile(strArchiveName, strFolder, strXmlPath);
    });
}

DWORD DeleteBackupFiles(void) {
    return PXGuardOutsideRun(u"Halvard::DeleteBackupFiles () -> Failed.", 0x11, []() -> DWORD {
        PXLog.Enter(u"Halvard::DeleteBackupFiles(void)");
        const profile_xml::Document xml = profile_xml::NewDocument();
        if (!xml) {
            ::SetLastError(0);
            PXLog.Error(u"\nFailed to get xml interface");
            return PXLog.Return(0x10);
        }
        const CPXString& install = PXFBackup.PXProfile.strEnvironmentPath;
        if (install.IsEmpty()) {
            // Before SetCB no install folder is known: a list relative to
            // the current folder is never read.
            ::SetLastError(0);
            PXLog.Error(u"\nNo install folder: the burn list is not read");
            return PXLog.Return(0x11);
        }
        const CPXString path = install + u"KRBackupForBurning.xml";
        PXLog.Info(u"Program files changes : %s", path);
        ::SetLastError(0);  // the line below carries the load's own reason, or none
        if (xml->Load(path) < 0) {
            PXLog.Error(u"\nFailed to load xml file %s", path);
            return PXLog.Return(0x11);
        }
        // Only volumes of the burn work folder that the run writes to are
        // ever deleted, whatever else a hand-made list names.
        const CPXString& temp = PXFBackup.PXProfile.strDestTemp;
        const CPXString workFolder =
            WithoutTrailingBackslashes(Backslashed(temp.IsEmpty() ? CPXString(kBurnWorkFolder) : temp));
        // The entries are walked one after the other: a lookup by position
        // would look at every entry before it, for each entry.
        if (PassesThroughALink(workFolder)) {
            ::SetLastError(0);
            PXLog.Error(u"The burn work folder %s is not a folder of its own (a link), nothing is deleted",
                        workFolder);
            return PXLog.Return(0);
        }
        const profile_xml::Node root = profile_xml::GetNode(xml.get(), u"/Factory");
        const std::unordered_set<std::u16string> present = NamesIn(workFolder);
        CPXString name;
        DWORD number = 0;
        for (profile_xml::Node entry = profile_xml::FirstChild(root.get(), u"FILE"); entry;
             entry = profile_xml::NextSibling(entry.get())) {
            if (++number > kMostVolumes) {
                ::SetLastError(0);
                PXLog.Error(u"More than %d volumes in the burn list, the others are left alone", kMostVolumes);
                break;
            }
            const profile_xml::Node node = profile_xml::FirstChild(entry.get(), u"FullPath");
            if (!node) break;
            const profile_xml::Text text(node->GetText());
            if (!text) continue;
            const CPXString volume = Backslashed(text.Get());
            // The first entry that is no volume of the archive ends the
            // deletion: what follows it is not trusted either.
            if (!IsListedVolume(volume, number, workFolder, name)) {
                ::SetLastError(0);
                PXLog.Error(u"Not a volume of the listed archive in %s, it and the entries after it are left alone: %s",
                            workFolder, text.Get());
                break;
            }
            if (!present.count(Folded(volume.view().substr(volume.ReverseFind(u'\\') + 1)))) continue;  // gone
            const DWORD attributes = win::GetFileAttributesW(volume);
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // already gone
            if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
                ::SetLastError(0);
                PXLog.Error(u"Not a volume file, it and the entries after it are left alone: %s", volume);
                break;
            }
            win::SetFileAttributesW(volume, FILE_ATTRIBUTE_NORMAL);
            win::DeleteFileW(volume);
        }
        return PXLog.Return(0);
    });
}
