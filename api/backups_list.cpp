// The list of backups, "KRBackups.xml" in the product's components folder:
// one "backup" element per backup made under the installed Windows, the
// oldest first.
#include "Halvard.h"
#include "PXHistory.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "api/lists.h"
#include "support/PX_LOG.h"
#include "win/datetime.h"
#include "win/oleaut.h"
#include "win/times.h"
#include "win/volume.h"
#include "win/lockfile.h"
#include "win/win.h"
#include "profiles/xml_access.h"
#include "xml/PXXml.h"

namespace {

CPXString ListOfBackupsPath() {
    return PXFBackup.PXProfile.strEnvironmentPath + u"Components\\Quenta\\KRBackups.xml";
}

// Appends the child `name` holding `text`; false when it could not be added.
bool AddTextChild(IPXXmlNode* parent, LPCWSTR name, LPCWSTR text) {
    const profile_xml::Node child = profile_xml::AddChild(parent, name);
    if (!child) return false;
    child->SetText(text);
    return true;
}

// The most damaged lists kept aside beside the list.
constexpr int kMostSetAside = 999;

// Moves the damaged list `path` aside under the first free name of
// path + ".bak", path + ".2.bak", ..., never over a list set aside before
// (each may hold entries the others lack). True with `kept` set when moved.
bool SetAside(const CPXString& path, CPXString& kept) {
    for (int n = 1; n <= kMostSetAside; ++n) {
        if (n == 1) {
            kept = path + u".bak";
        } else {
            kept.Format(u"%s.%d.bak", path.c_str(), n);
        }
        if (win::MoveFileW(path, kept)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

}  // namespace

DWORD AddBackupEntry(LPCWSTR description, int year, int month, int day, int hour, int minute, int second,
                     const CPXString& name, const CPXString& target) {
    const CPXString path = ListOfBackupsPath();
    PXLog.Info(u"Program files changes : %s", path);
    PXLog.Info(u"strXMLFilewithListOfBackups %s", path);

    const profile_xml::Document xml = profile_xml::NewDocument();
    if (!xml) {
        ::SetLastError(0);
        PXLog.Error(u"CPXProfilManager - LoadProfiles => Failed to get xml interface");
        return 0;
    }
    // Load, add and save as one step: another run recording at the same
    // time would otherwise save over this entry, or this one over its.
    win::LockFile lock;
    const CPXString lockPath = LockFileBeside(path);
    if (const DWORD error = lock.Acquire(lockPath.str(), kListLockWaitMs)) {
        ::SetLastError(error);  // the lock's own reason
        PXLog.Error(u"The list of backups cannot be locked (%s), nothing recorded (Error %d)", lockPath, error);
        return 0;
    }
    profile_xml::Node root;
    IPXXmlNode* rootNode = nullptr;
    if (xml->Load(path) < 0) {
        PXLog.Info(u"Need to create KRBbackup.xml ");
        if (win::PathFileExistsW(path)) {
            // A list that is there but does not load is damaged: it is kept
            // aside, so that the record of earlier backups is not lost.
            CPXString kept;
            if (!SetAside(path, kept)) {
                PXLog.Error(u"The damaged list of backups cannot be kept as %s, nothing recorded (Error %d)", kept,
                            GetLastError());
                return 0;
            }
            PXLog.Info(u"The damaged list of backups is kept as %s", kept);
        }
        const HRESULT created = xml->Create(path, u"list", &rootNode);
        root.reset(rootNode);
        if (created == 0) {
            PXLog.Info(u"Success Create KRBbackup.XML config File");
        } else {
            PXLog.Info(u"Fail Create KRBbackup.XML config File");
        }
    } else {
        PXLog.Info(u"LoadFile on KRBbackup.xml success");
        const HRESULT found = xml->GetRootNode(&rootNode);
        root.reset(rootNode);
        if (found >= 0 && root) PXLog.Info(u"Success GetRootNode XML");
    }
    if (!root) return 0;

    {
        const profile_xml::Node backup = profile_xml::AddChild(root.get(), u"backup");
        if (backup) {
            PXLog.Info(u"Success of  AddChild backup node into KRBbackup.XML config File");
            AddTextChild(backup.get(), u"description", description ? description : u"");
            const profile_xml::Node created = profile_xml::AddChild(backup.get(), u"creationDate");
            if (created) {
                const std::pair<LPCWSTR, int> fields[] = {{u"Year", year},     {u"Month", month},
                                                          {u"Day", day},       {u"Hour", hour},
                                                          {u"Minute", minute}, {u"Second", second}};
                for (const auto& [attributeName, value] : fields) {
                    const profile_xml::Attribute attribute = profile_xml::AddAttribute(created.get(), attributeName);
                    if (!attribute) continue;
                    CPXString text;
                    text.Format(u"%d", value);
                    attribute->SetValue(text);
                }
            }
            PXLog.Info(u"backup of KRBbackup.XML config File");
            if (AddTextChild(backup.get(), u"name", name))
                PXLog.Info(u"Success of  AddChild name node into KRBbackup.XML config File");
            AddTextChild(backup.get(), u"target", target);
        }
    }
    // The entry is saved once, whole.
    ::SetLastError(0);  // a document refused for its size sets no error of its own
    if (xml->Save(path) == 0) {
        PXLog.Info(u"Success of  saving KRBbackup.XML config File");
    } else {
        const DWORD error = GetLastError();
        PXLog.Info(u"Failure of  saving KRBbackup.XML config File");
        // The backup itself stands; only this line tells why the list
        // lacks it (an install folder the user may not write, a full disk).
        ::SetLastError(error);
        PXLog.Error(
            u"The list of backups %s cannot be written: this backup is not recorded (Error %d)",
            path, error);
    }
    return 0;
}

DWORD RecordBackupOf(const CPXString& folder, const CPXString& name) {
    PXLog.Enter(u"Halvard::getDateInfos()");
    GetHistoryInstance()->Add(u"getDateInfos %s", PXFBackup.PXProfile.strCurrentFullProfilPath);
    CPXString base = folder;
    base.TrimRight(u'\\');
    const CPXString firstVolume = base + u"\\" + name + u".1.exe";
    PXLog.Info(u"strFileToAdd %s ", firstVolume);
    PXLog.Info(u"PXFBackup.PXProfile.strDestinationFolder %s PXFBackup.PXProfile.strArchiveName %s ", folder, name);

    SYSTEMTIME when{};
    WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW(firstVolume, &data);
    FILETIME local{};
    if (find != INVALID_HANDLE_VALUE) {
        win::FindClose(find);
    }
    if (find == INVALID_HANDLE_VALUE || !win::FileTimeToLocalFileTime(&data.ftCreationTime, &local) ||
        !win::FileTimeToSystemTime(&local, &when)) {
        // No first volume to date the backup by: the time of the run.
        win::GetLocalTime(&when);
    }
    AddBackupEntry(u"", when.wYear, when.wMonth, when.wDay, when.wHour, when.wMinute, when.wSecond, name, folder);
    return PXLog.Return(0);
}

DWORD getDateInfos(void) {
    return PXGuardOutsideRun(u"Halvard::getDateInfos () -> Failed.", 0, [] {
        return RecordBackupOf(PXFBackup.PXProfile.strDestinationFolder, PXFBackup.PXProfile.strArchiveName);
    });
}

DWORD AddOneBackupIntoXMLKRBackups(LPCWSTR description, int year, int month, int day, int hour, int minute,
                                   int second) {
    return PXGuardOutsideRun(u"Halvard::AddOneBackupIntoXMLKRBackups () -> Failed.", 0, [&] {
        PXLog.Enter(u"Halvard::AddOneBackupIntoXMLKRBackups()");
        AddBackupEntry(description, year, month, day, hour, minute, second, PXFBackup.PXProfile.strArchiveName,
                       PXFBackup.PXProfile.strDestinationFolder);
        return PXLog.Return(0);
    });
}
