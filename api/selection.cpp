// Selection and counting: single folders and files picked by the user, the
// engine's count of what is selected, and its list file.
#include "Halvard.h"
#include "PXHistory.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/exclusions.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/win.h"

DWORD AddElement(LPCTSTR lpElement) {
    // Writes no log line at all (but a refusal during a run): the front end
    // calls it for every element of a tree the user ticked.
    const PXExportPass pass;
    if (pass.Refused()) return PXRefusedDuringRun(u"Halvard::AddElement", ERROR_BUSY);
    try {
        CPXString path(lpElement);
        if (path.IsEmpty()) return 0;  // nothing to select, and no character before the text
        // A path of MAX_PATH or more is asked in the long form, which
        // Windows takes past that length: the file is then still told from
        // a folder.
        std::u16string query = path.str();
        if (query.size() >= MAX_PATH && query[1] == u':' && query[2] == u'\\') query.insert(0, u"\\\\?\\");
        const DWORD attributes = win::GetFileAttributesW(query.c_str());
        // Attributes that cannot be read count as a folder.
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder || path.GetLength() == 3) {
            if (path[path.GetLength() - 1] != u'\\') path += u'\\';
            PXFBackup.PXBackupEngine.CreateFilters(u"TreeView_Folder", path, nullptr, 4, nullptr);
            return 0;
        }
        // A file: its folder (with the last backslash) and its name. A path
        // without a backslash is all name.
        const int slash = path.ReverseFind(u'\\');
        const CPXString folderPart = path.Left(slash + 1);
        const CPXString file = path.Mid(slash + 1);
        PXFBackup.PXBackupEngine.CreateFilters(u"TreeView_File", folderPart, nullptr, 0, file);
    } catch (...) {
        // Nothing may leave an export; the selection is simply not made.
    }
    return 0;
}

DWORD AddSingleFile(LPCTSTR strFile) {
    return PXGuardOutsideRun(u"Halvard - AddSingleFile () -> Failed.", 0, [&]() -> DWORD {
        const CPXString file(strFile);
        PXLog.Enter(u"Halvard - AddSingleFile(LPCTSTR strFile %s)", file);
        PXFBackup.PXBackupEngine.InsertElement(file);
        return PXLog.Return(0);
    });
}

DWORD GetCount(void) {
    return PXGuardOutsideRun(u"Halvard::GetCount () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::GetCount()");
        GetHistoryInstance()->Add(u"GetCount");
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
        // The lists are rebuilt from scratch, as the backup run does.
        HandExclusionsToEngine();
        PXLog.Info(u"strbasepath=%s", profile.strBasePath);
        engine.GetCount(profile.strBasePath, profile);
        PXSendToFrontEnd(PXDCOMMAND_CB_GETCOUNT_DONE, nullptr);
        return PXLog.Return(0);
    });
}

DWORD BuildLSTFile(LPCTSTR lpLSTFile) {
    return PXGuardOutsideRun(u"Halvard::BuildLSTFile () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::BuildLSTFile");
        GetHistoryInstance()->Add(u"BuildLSTFile");
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        if (profile.strPartScan.IsEmpty()) {
            ::SetLastError(0);
            PXLog.Error(u"strPartscan empty !!");
        } else {
            PXLog.Info(u"PXFBackup.PXProfile.strPartScan");
        }
        PXFBackup.PXBackupEngine.BuildLSTFile(lpLSTFile ? lpLSTFile : u"", profile);
        return PXLog.Return(0);
    });
}
