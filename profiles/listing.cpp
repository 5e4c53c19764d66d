// Listing the saved profiles and what the current one backs up, through the
// front end's callback.
#include "PXProfilManager.h"
#include "ProfileFormat.h"
#include "api/callback.h"
#include "support/PX_LOG.h"
#include "win/win.h"
#include "xml_access.h"

namespace {

// Whether the last file ReadListedElement tried to load on this thread was
// no longer there: a profile deleted while the folder is listed.
thread_local bool t_listedFileGone = false;

// One element of one profile file for the listing: its text into `out` when
// the element has one; the failures are error lines (a file that is not a
// profile is still listed, with an empty text).
void ReadListedElement(LPCTSTR file, LPCWSTR xpath, LPCWSTR missingLine, LPCWSTR foundLine,
                       CPXString& out) {
    if (!file) {
        ::SetLastError(0);
        PXLog.Error(u"lpProfilXmlFile is empty !!");
        return;
    }
    profile_xml::Document doc = profile_xml::NewDocument();
    if (!doc) {
        ::SetLastError(0);
        PXLog.Error(u"\nFailed to get xml interface");
        return;
    }
    t_listedFileGone = false;
    if (doc->Load(file) < 0) {
        const DWORD error = ::GetLastError();
        t_listedFileGone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        ::SetLastError(0);
        PXLog.Error(u"\nFailed to load Profil xml file");
    }
    profile_xml::Node node = profile_xml::GetNode(doc.get(), xpath);
    if (!node) {
        ::SetLastError(0);
        PXLog.Error(missingLine);
    } else if (profile_xml::Text text(node->GetText()); text) {
        out = text.Get();
        PXLog.Info(foundLine, out);
    }
}

}  // namespace

DWORD CPXProfilManager::GetProfilNameNode(LPCTSTR lpProfilXmlFile, CPXString& name) {
    PXLog.Enter(u"Halvard::GetProfilNameNode");
    PXLog.Info(u"Input parameter : lpProfilXmlFile %s", lpProfilXmlFile ? lpProfilXmlFile : u"");
    name.Empty();
    ReadListedElement(lpProfilXmlFile, profile_file::kPathProfileName,
                      u"Failed of XML->GetNode//Caravel//ProfileName",
                      u"GetNode Caravel/ProfileName lpProfilName %s", name);
    return PXLog.Return(0);
}

DWORD CPXProfilManager::GetBackupDateNode(LPCTSTR lpProfilXmlFile, CPXString& date) {
    PXLog.Enter(u"Halvard::GetBackupDateNode()");
    PXLog.Info(u"Input parameter : lpProfilXmlFile");
    ReadListedElement(lpProfilXmlFile, profile_file::kPathBackupDate,
                      u"Failed of XML->GetNode//Caravel//BackupDate",
                      u"GetNode Caravel/BackupDate lpBackupDate %s", date);
    return PXLog.Return(0);
}

DWORD CPXProfilManager::GetProfilInfos() {
    PXLog.Enter(u"Halvard::GetProfilInfos");
    GetAppDataPath();
    const CPXString folder = pxapbProfilMgt ? pxapbProfilMgt->strCurrentProfilPath : CPXString();
    CPXString pattern = folder;
    if (pattern.IsEmpty() || pattern.GetAt(pattern.GetLength() - 1) != u'\\') pattern += u'\\';
    pattern += u"*.*";
    WIN32_FIND_DATAW data{};
    // What killed saves left goes first; temporary files of saves still
    // running are not profiles, and are not listed.
    RemoveLeftoverFiles(folder);
    HANDLE find = folder.IsEmpty() ? INVALID_HANDLE_VALUE : win::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        PXLog.Info(u"No Profile present");
    } else {
        // Names are written as texts: a file name is never a format.
        PXLog.Info(u"%s", data.cFileName);
        do {
            const std::u16string_view entry(data.cFileName);
            if (entry == u"." || entry == u".." || IsTemporaryFileName(data.cFileName)) continue;
            PXLog.Info(u"findFileData.cFileName %s", data.cFileName);
            CPXString name, date;
            const CPXString full = folder + data.cFileName;
            // A profile deleted while the folder is listed can no longer be
            // read: it is left out, not sent with empty texts.
            GetProfilNameNode(full, name);
            if (t_listedFileGone) continue;
            PXLog.Info(u"PXDCOMMAND_CB_XMLPROFIL_INFOS  balise ProfilName %s", name);
            GetBackupDateNode(full, date);
            if (t_listedFileGone) continue;
            PXLog.Info(u"PXDCOMMAND_CB_XMLPROFIL_INFOS  balise BackupDate %s", date);
            PXSendCallback(CBfunctionProfilMgt, PXDCOMMAND_CB_XMLPROFIL_INFOS, nullptr,
                           PXCallbackDatum::Text(name), PXCallbackDatum::Text(date));
        } while (win::FindNextFileW(find, &data));
        win::FindClose(find);
    }
    PXSendCallback(CBfunctionProfilMgt, PXDCOMMAND_CB_END_XMLPROFIL_INFOS, nullptr);
    return PXLog.Return(0);
}

DWORD CPXProfilManager::GetBrowseElementStoredInProfil() {
    PXLog.Enter(u"Halvard::GetBrowseElementStoredInProfil()");
    PX_ARCHIVE_PROFILE_BACKUP* p = pxapbProfilMgt;
    if (p && !p->strCurrentProfil.IsEmpty()) {
        profile_xml::Document doc = profile_xml::NewDocument();
        if (!doc) {
            PXLog.Info(u"\nFailed to get xml interface");
        } else if (doc->Load(p->strCurrentFullProfilPath) < 0) {
            PXLog.Info(u"\nFailed to load xml file");
        } else {
            profile_xml::ReadText(doc.get(), profile_file::kPathProfileName, p->strCurrentProfil);
            if (profile_xml::GetNode(doc.get(), profile_file::kPathArchiveInformations))
                profile_xml::ReadText(doc.get(), profile_file::kPathArchiveName, p->strArchiveName);
            profile_xml::ForEachStoredFilter(doc.get(), [&](const profile_xml::StoredFilter& f) {
                const CPXString& kind = f.kind;
                const CPXString& value = f.value;
                if (kind.Compare(profile_file::kKindDirectory) == 0) {
                    PXLog.Info(u"");
                    PXLog.Info(
                        u"Halvard - CPXMyCallBack - send "
                        u"PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL %s",
                        value);
                    PXSendCallback(CBfunctionProfilMgt, PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL,
                                   nullptr, PXCallbackDatum::Text(value));
                } else if (kind.Compare(profile_file::kKindFile) == 0) {
                    const int cut = value.ReverseFind(u'\\');
                    const CPXString path = value.Left(cut + 1) + value.Mid(cut + 1);
                    PXLog.Info(u"Send Command CbSendBrowseElementStoredInProfil %s", path);
                    PXLog.Info(
                        u"Halvard - CPXMyCallBack - send "
                        u"PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL %s",
                        path);
                    PXSendCallback(CBfunctionProfilMgt, PXDCOMMAND_CB_SEND_BROWSE_ELEMENT_IN_PROFIL,
                                   nullptr, PXCallbackDatum::Text(path));
                    PXLog.Info(u"After have called  callback");
                }
            });
        }
    }
    PXLog.Info(u"send PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL");
    PXSendCallback(CBfunctionProfilMgt, PXDCOMMAND_CB_END_SENDING_BROWSE_ELEMENT_IN_PROFIL,
                   nullptr);
    return PXLog.Return(0);
}
