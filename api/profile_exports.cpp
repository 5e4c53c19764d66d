// The profile exports: each builds a profile manager for one call over the
// global record and engine, and calls one of its members.
#include "PXHistory.h"
#include "api/PXFBackup.h"
#include "api/callback.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "profiles/PXProfilManager.h"
#include "support/PX_LOG.h"

namespace {

// A manager pointed at the global state (the exports' way of building one).
void Bind(CPXProfilManager& manager) {
    // Each export that binds builds a fresh manager on the stack, so the manager keeps nothing
    // between calls. Whatever it changes lands in the global engine and profile record it points
    // at, and its callbacks go to the front end's current callback.
    manager.pEngineProfilMgt = &PXFBackup.PXBackupEngine;
    manager.pxapbProfilMgt = &PXFBackup.PXProfile;
    manager.CBfunctionProfilMgt = PXFBackup.CBfunction;
}

// Maps a null pointer to an empty text, so neither the manager nor the log ever receives null.
LPCWSTR Text(LPCTSTR text) { return text ? text : u""; }

}  // namespace

// Resets the bound record through the manager; LoadProfile also calls this export before every
// load.
DWORD ResetProfile(void) {
    return PXGuardOutsideRun(u"Halvard::ResetProfile () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard - DWORD ResetProfile()");
        GetHistoryInstance()->Add(u"ResetProfile");
        CPXProfilManager manager;
        Bind(manager);
        manager.ResetProfile();
        return PXLog.Return(0);
    });
}

DWORD SaveProfile(void) {
    return PXGuardOutsideRun(u"Halvard::SaveProfile () -> Failed.", 0, [&]() -> DWORD {
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        PXLog.Enter(u"Halvard - DWORD SaveProfile()");
        GetHistoryInstance()->Add(u"SaveProfile");
        // An empty profile name is logged as an error but not refused: the save below is still
        // tried with it.
        if (profile.strCurrentProfil.IsEmpty()) {
            ::SetLastError(0);
            PXLog.Error(u"Current profil %s Is Empty", profile.strCurrentProfil);
        }
        CPXProfilManager manager;
        Bind(manager);
        // A failed save keeps the destination, so nothing the user chose is
        // lost, and says so: 1.
        if (!manager.SaveProfiles(profile.strCurrentProfil, profile)) {
            ::SetLastError(0);
            PXLog.Error(u"SaveProfile: the profile was not saved");
            return PXLog.Return(1);
        }
        // The destination is emptied only after a successful save, so GetDestinationFolder then
        // sends an empty text until the destination is set again.
        profile.strDestinationFolder = u"";
        return PXLog.Return(0);
    });
}

DWORD LoadProfile(void) {
    return PXGuardOutsideRun(u"Halvard::LoadProfile () -> Failed.", 0, [&]() -> DWORD {
        PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
        PXLog.Enter(u"Halvard - DWORD LoadProfile()");
        GetHistoryInstance()->Add(u"LoadProfile %s", profile.strCurrentProfil.c_str());
        if (profile.strCurrentProfil.IsEmpty()) {
            ::SetLastError(0);
            PXLog.Error(u"Current profile %s IsEmpty", profile.strCurrentProfil);
        }
        // This calls the ResetProfile export rather than the manager's member, so it writes its
        // own log and history lines before the load.
        ResetProfile();
        CPXProfilManager manager;
        Bind(manager);
        const CPXString file = profile.strCurrentFullProfilPath;
        // A failed load with no current file path still returns 0, leaving the reset record in
        // place as if it had been loaded; only a failure with a path returns 1.
        if (!manager.LoadProfiles(file, profile) && !file.IsEmpty()) {
            // The record now holds the reset's values, not the file's: a
            // save must not put them over the file. Without a current file
            // the next save writes a new one.
            profile.strCurrentFullProfilPath.Empty();
            ::SetLastError(0);
            PXLog.Error(u"LoadProfile: %s was not loaded; it is no longer the current profile file",
                        file);
            return PXLog.Return(1);
        }
        return PXLog.Return(0);
    });
}

DWORD SetCurrentProfil(LPCTSTR lpCurrentProfilName) {
    return PXGuardOutsideRun(u"Halvard::SetCurrentProfil () -> Failed.", 0, [&]() -> DWORD {
        // A null name reaches the manager and the log as an empty text.
        const LPCWSTR name = Text(lpCurrentProfilName);
        PXLog.Enter(u"Halvard - DWORD SetCurrentProfil(LPCTSTR lpCurrentProfilName = %s)", name);
        GetHistoryInstance()->Add(u"SetCurrentProfil %s", name);
        CPXProfilManager manager;
        Bind(manager);
        manager.SetCurrentProfil(name);
        return PXLog.Return(0);
    });
}

DWORD GetProfilInfos(void) {
    return PXGuardOutsideRun(u"Halvard::GetProfilInfos () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::GetProfilInfos");
        GetHistoryInstance()->Add(u"GetProfilInfos");
        CPXProfilManager manager;
        Bind(manager);
        manager.GetProfilInfos();
        return PXLog.Return(0);
    });
}

// Unlike most exports here, no history line is added.
DWORD DeleteProfile(void) {
    return PXGuardOutsideRun(u"Halvard::DeleteProfile () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::DeleteProfile");
        CPXProfilManager manager;
        Bind(manager);
        manager.DeleteProfile();
        return PXLog.Return(0);
    });
}

DWORD GetBrowseElementStoredInProfil(void) {
    return PXGuardOutsideRun(u"Halvard::GetBrowseElementStoredInProfil () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::GetBrowseElementStoredInProfil()");
        GetHistoryInstance()->Add(u"GetBrowseElementStoredInProfil");
        CPXProfilManager manager;
        Bind(manager);
        manager.GetBrowseElementStoredInProfil();
        return PXLog.Return(0);
    });
}

DWORD EncryptPassword(LPCTSTR lpPassword) {
    // Uses PXGuard, not PXGuardOutsideRun, and binds only the callback: the manager is given
    // neither the engine nor the record. The encrypted text goes back through the callback, and
    // the export returns 0 whether or not encryption succeeded.
    return PXGuard(u"Halvard::EncryptPassword () -> Failed.", 0, [&]() -> DWORD {
        // The password itself is never written: an empty text stands in.
        PXLog.Enter(u"Halvard::EncryptPassword () %s ", u"");
        CPXProfilManager manager;
        manager.CBfunctionProfilMgt = PXFBackup.CBfunction;
        if (manager.EncryptPassword(CPXString(Text(lpPassword)))) {
            PXSendCallback(manager.CBfunctionProfilMgt, PXDCOMMAND_CB_ENCRYPTED_PASSWORD, nullptr,
                           PXCallbackDatum::Text(manager.szPasswordProfilMgt));
        } else {
            ::SetLastError(0);
            PXLog.Error(u"Halvard::EncryptPassword () -> the password cannot be encrypted");
        }
        return PXLog.Return(0);
    });
}
