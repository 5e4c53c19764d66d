// The backup date of the current profile: written into its file after a
// backup, read back for the front end.
#include "api/backup_date.h"

#include "Halvard.h"
#include "PXHistory.h"
#include "support/PX_LOG.h"
#include "profiles/folder_lock.h"
#include "profiles/loaded_file.h"
#include "profiles/xml_access.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/win.h"

namespace {

constexpr LPCWSTR kBackupDatePath = u"/Caravel/BackupDate";

// Obtains the XML service, loads `path` and finds its BackupDate element,
// writing the error line of the step that fails; 0, or the result code.
// With `showPath` the path is logged once the service is had.
DWORD OpenBackupDate(LPCWSTR path, bool showPath, profile_xml::Document& xml, profile_xml::Node& node) {
    xml = profile_xml::NewDocument();
    if (!xml) {
        ::SetLastError(0);
        PXLog.Error(u"\nFailed to get xml interface");
        return PXBACKUPDATE_NO_XML;
    }
    if (showPath) PXLog.Info(u"PXFBackup.PXProfile.strCurrentFullProfilPath %s", path);
    ::SetLastError(0);  // the line below carries the load's own reason, or none
    if (xml->Load(path) < 0) {
        PXLog.Error(u"\nFailed to load Profil xml file");
        return PXBACKUPDATE_NOT_LOADED;
    }
    node = profile_xml::GetNode(xml.get(), kBackupDatePath);
    if (!node) {
        ::SetLastError(0);
        PXLog.Error(u"Failed of XML->GetNode//Caravel//BackupDate");
        return PXBACKUPDATE_NO_ELEMENT;
    }
    return 0;
}

}  // namespace

DWORD GetBackupDateNode(LPCWSTR lpProfilXmlFile, CPXString& date) {
    PXLog.Enter(u"Halvard::GetBackupDateNode()");
    PXLog.Info(u"Input parameter : lpProfilXmlFile");
    profile_xml::Document xml;
    profile_xml::Node node;
    if (const DWORD failed = OpenBackupDate(lpProfilXmlFile ? lpProfilXmlFile : u"", false, xml, node)) {
        return PXLog.Return(failed);
    }
    if (const profile_xml::Text text(node->GetText()); text) {
        date = text.Get();
        PXLog.Info(u"GetNode Caravel/BackupDate lpBackupDate %s", date);
    }
    return PXLog.Return(0);
}

DWORD SetBackupDate(LPCTSTR lpBackupDate) {
    return PXGuardOutsideRun(u"Halvard::SetBackupDate () -> Failed.", PXBACKUPDATE_NOT_LOADED, [&]() -> DWORD {
        const CPXString date(lpBackupDate);
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        const CPXString path = profile.strCurrentFullProfilPath;
        PXLog.Enter(u"Halvard::SetBackupDate() %s", date);
        GetHistoryInstance()->Add(u"SetBackupDate %s%s", date.c_str(), path.c_str());
        // Only the profile file that was loaded gets the date, not another
        // that has taken its name since: no other front end changes the
        // folder from the check to the save (nor is one of its saves over
        // the file under way when the name is looked at). Where there is no
        // folder there is nothing to guard, and the check below fails.
        win::LockFile folderLock;
        if (const DWORD locked = profile_folder::LockFolderOf(path, folderLock);
            locked != 0 && locked != ERROR_PATH_NOT_FOUND)
            return PXLog.Return(PXBACKUPDATE_NOT_LOADED);
        if (!loaded_profile::StillThere(profile, path)) {
            PXLog.Error(u"%s is not the profile file that was loaded: its date is not set", path);
            return PXLog.Return(PXBACKUPDATE_NOT_LOADED);
        }
        profile_xml::Document xml;
        profile_xml::Node node;
        if (const DWORD failed = OpenBackupDate(path, true, xml, node)) return PXLog.Return(failed);
        // A failed save leaves the file as it was; the record keeps its date
        // too, so that the two still agree.
        ::SetLastError(0);  // a failed save leaves its own reason
        if (node->SetLiteralText(date, FALSE) < 0 || xml->Save(path) < 0) {
            PXLog.Error(u"Failed to save Profil xml file");
            return PXLog.Return(PXBACKUPDATE_NOT_LOADED);
        }
        // The record follows the file, so that a later SaveProfile does not
        // write the old date back.
        profile.strBackupDate = date;
        loaded_profile::Remember(profile, path);  // the file put in its place is the record's
        return PXLog.Return(0);
    });
}

DWORD GetBackupDate(void) {
    return PXGuardOutsideRun(u"Halvard::GetBackupDate () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::GetBackupDate()");
        GetHistoryInstance()->Add(u"GetBackupDate");
        CPXString date;
        GetBackupDateNode(PXFBackup.PXProfile.strCurrentFullProfilPath, date);
        PXSendToFrontEnd(PXDCOMMAND_CB_GET_BACKUPDATE, nullptr,
                       PXCallbackDatum::Text(date));
        return PXLog.Return(0);
    });
}
