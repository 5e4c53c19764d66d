// The list of backups, "KRBackups.xml" in the product's components folder:
// one "backup" element per backup made under the installed Windows, the
// oldest first.
#include "Halvard.h"
#include "PXHistory.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/lists.h"
#include "support/PX_LOG.h"
#include "win/datetime.h"
#include "win/oleaut.h"
#include "win/times.h"
#include "win/volume.h"
#include "win/win.h"
#include "xml/PXXml.h"

namespace {

// Releases what the XML service handed out when it goes out of scope.
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* object) : object_(object) {}
    ~Held() {
        if (object_) object_->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T** out() { return &object_; }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

CPXString ListOfBackupsPath() {
    return PXFBackup.PXProfile.strEnvironmentPath + u"Components\\Quenta\\KRBackups.xml";
}

// Appends the child `name` holding `text`; false when it could not be added.
bool AddTextChild(IPXXmlNode* parent, LPCWSTR name, LPCWSTR text) {
    Held<IPXXmlNode> child;
    if (parent->AddChild(name, child.out()) < 0 || !child) return false;
    child->SetText(text);
    return true;
}

}  // namespace

DWORD AddBackupEntry(LPCWSTR description, int year, int month, int day, int hour, int minute, int second,
                     const CPXString& name, const CPXString& target) {
    const CPXString path = ListOfBackupsPath();
    PXLog.Info(u"Program files changes : %s", path);
    PXLog.Info(u"strXMLFilewithListOfBackups %s", path);

    Held<IPXXml> xml(GetPXXmlInterface(XML_TYPE_LIBRARY));
    if (!xml) {
        PXLog.Error(u"CPXProfilManager - LoadProfiles => Failed to get xml interface");
        return 0;
    }
    Held<IPXXmlNode> root;
    if (xml->Load(path) < 0) {
        PXLog.Info(u"Need to create KRBbackup.xml ");
        if (win::PathFileExistsW(path)) {
            // A list that is there but does not load is damaged: it is kept
            // aside, so that the record of earlier backups is not lost.
            const CPXString kept = path + u".bak";
            if (!win::MoveFileExW(path, kept, win::MOVEFILE_REPLACE_EXISTING)) {
                PXLog.Error(u"The damaged list of backups cannot be kept as %s, nothing recorded (Error %d)", kept,
                            GetLastError());
                return 0;
            }
            PXLog.Info(u"The damaged list of backups is kept as %s", kept);
        }
        if (xml->Create(path, u"list", root.out()) == 0) {
            PXLog.Info(u"Success Create KRBbackup.XML config File");
        } else {
            PXLog.Info(u"Fail Create KRBbackup.XML config File");
        }
    } else {
        PXLog.Info(u"LoadFile on KRBbackup.xml success");
        if (xml->GetRootNode(root.out()) >= 0 && root) PXLog.Info(u"Success GetRootNode XML");
    }
    if (!root) return 0;

    {
        Held<IPXXmlNode> backup;
        if (root->AddChild(u"backup", backup.out()) >= 0 && backup) {
            PXLog.Info(u"Success of  AddChild backup node into KRBbackup.XML config File");
            AddTextChild(backup.get(), u"description", description ? description : u"");
            Held<IPXXmlNode> created;
            if (backup->AddChild(u"creationDate", created.out()) >= 0 && created) {
                const std::pair<LPCWSTR, int> fields[] = {{u"Year", year},     {u"Month", month},
                                                          {u"Day", day},       {u"Hour", hour},
                                                          {u"Minute", minute}, {u"Second", second}};
                for (const auto& [attributeName, value] : fields) {
                    Held<IPXXmlAttribute> attribute;
                    if (created->AddAttribute(attributeName, attribute.out()) < 0 || !attribute) continue;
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
    if (xml->Save(path) == 0) {
        PXLog.Info(u"Success of  saving KRBbackup.XML config File");
    } else {
        PXLog.Info(u"Failure of  saving KRBbackup.XML config File");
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
    return PXGuard(u"Halvard::getDateInfos () -> Failed.", 0, [] {
        return RecordBackupOf(PXFBackup.PXProfile.strDestinationFolder, PXFBackup.PXProfile.strArchiveName);
    });
}

DWORD AddOneBackupIntoXMLKRBackups(LPCWSTR description, int year, int month, int day, int hour, int minute,
                                   int second) {
    return PXGuard(u"Halvard::AddOneBackupIntoXMLKRBackups () -> Failed.", 0, [&] {
        PXLog.Enter(u"Halvard::AddOneBackupIntoXMLKRBackups()");
        AddBackupEntry(description, year, month, day, hour, minute, second, PXFBackup.PXProfile.strArchiveName,
                       PXFBackup.PXProfile.strDestinationFolder);
        return PXLog.Return(0);
    });
}
