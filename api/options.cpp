// Archive and destination options: setters of the profile record's fields,
// the getters that send them to the front end, and the exports that only
// log their call.
#include "Halvard.h"
#include "PXHistory.h"
#include "PXPE.h"
#include "support/PX_LOG.h"
#include "api/PXFBackup.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "win/shell.h"
#include "win/times.h"
#include "win/volume.h"

namespace {

// The burn work folder while burning is chosen.
constexpr LPCWSTR kBurnWorkFolder = u"C:\\WINDOWS\\Temp";

// Logs the entry, then logs the field's value under paramName unless paramName is null.
// GetPassword passes null, so the password stays out of the log. Then hands the field to the front
// end as text with the given command and returns 0 through the log.
DWORD SendText(LPCWSTR entry, LPCWSTR paramName, const CPXString& field, DWORD command) {
    PXLog.Enter(entry);
    if (paramName) PXLog.Param(paramName, field);
    PXSendToFrontEnd(command, nullptr, PXCallbackDatum::Text(field));
    return PXLog.Return(0);
}

// An export that only logs its call.
template <class... Args>
DWORD LogOnly(LPCWSTR entry, const Args&... args) {
    // Unlike the setters, this goes through PXGuard, not PXGuardOutsideRun. The arguments only
    // fill the log's format, and nothing in the profile record changes.
    return PXGuard(u"Halvard - log-only export -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(entry, args...);
        return PXLog.Return(0);
    });
}

}  // namespace

DWORD SetArchiveName(LPCTSTR strArchiveName) {
    return PXGuardOutsideRun(u"Halvard::SetArchiveName () -> Failed.", 0, [&]() -> DWORD {
        const CPXString name(strArchiveName);
        PXLog.Enter(u"Halvard::SetArchiveName(LPCTSTR strArchiveName = %s)", name);
        // The history line holds the name followed directly by the current full profile path, with
        // nothing between them.
        GetHistoryInstance()->Add(u"SetArchiveName %s%s", name.c_str(),
                                  PXFBackup.PXProfile.strCurrentFullProfilPath.c_str());
        PXFBackup.PXProfile.strArchiveName = name;
        return PXLog.Return(0);
    });
}

DWORD GetArchiveName(void) {
    return PXGuardOutsideRun(u"Halvard::GetArchiveName () -> Failed.", 0, [&]() -> DWORD {
        return SendText(u"Halvard::GetArchiveName()", u"(LPCTSTR)PXFBackup.PXProfile.strArchiveName",
                        PXFBackup.PXProfile.strArchiveName, PXDCOMMAND_CB_GET_ARCHIVENAME);
    });
}

DWORD SetDestinationFolder(LPCTSTR strDestinationFolder) {
    return PXGuardOutsideRun(u"Halvard::SetDestinationFolder () -> Failed.", 0, [&]() -> DWORD {
        CPXString path(strDestinationFolder);
        PXLog.Enter(u"Halvard::SetDestinationFolder(LPCTSTR strDestinationFolder = %s)", path);
        GetHistoryInstance()->Add(u"SetDestinationFolder");
        // A folder on a mapped network drive is kept under the share's
        // network name, which stays valid whatever letter the drive gets.
        if (win::GetDriveTypeW(path.Left(3)) == win::DRIVE_REMOTE) {
            WCHAR network[MAX_PATH] = {};
            DWORD size = MAX_PATH;
            // Left(3) gives the root, for example "Z:\", for the drive type, and Left(2), "Z:", is
            // what the connection lookup takes. With Z: mapped to \\srv\share, "Z:\Backups"
            // becomes "\\srv\share" + "\Backups". When the lookup fails, for example on a name
            // longer than MAX_PATH characters, the letter form is kept.
            if (win::WNetGetConnectionW(path.Left(2), network, &size) == ERROR_SUCCESS) {
                path = CPXString(network) + path.Mid(2);
            }
        }
        // Stored as given, with or without a trailing backslash; the run only checks that
        // something is at this path.
        PXFBackup.PXProfile.strDestinationFolder = path;
        return PXLog.Return(0);
    });
}

DWORD GetDestinationFolder(void) {
    return PXGuardOutsideRun(u"Halvard::GetDestinationFolder () -> Failed.", 0, [&]() -> DWORD {
        return SendText(u"Halvard::GetDestinationFolder()",
                        u"(LPCTSTR)PXFBackup.PXProfile.strDestinationFolder",
                        PXFBackup.PXProfile.strDestinationFolder, PXDCOMMAND_CB_GET_DESTINATIONFOLDER);
    });
}

DWORD SetPassword(LPCTSTR strPassword) {
    return PXGuardOutsideRun(u"Halvard::SetPassword () -> Failed.", 0, [&]() -> DWORD {
        // The password never reaches the log.
        PXLog.Enter(u"Halvard::SetPassword(LPCTSTR strPassword = %s)", u"");
        // A null pointer and an empty text both clear the stored password, so the run then sets no
        // password on the archive job.
        if (!strPassword || !*strPassword) {
            PXFBackup.PXProfile.strPassword.Empty();
        } else {
            PXFBackup.PXProfile.strPassword = strPassword;
        }
        return PXLog.Return(0);
    });
}

DWORD GetPassword(void) {
    return PXGuardOutsideRun(u"Halvard::GetPassword () -> Failed.", 0, [&]() -> DWORD {
        return SendText(u"Halvard::GetPassword()", nullptr, PXFBackup.PXProfile.strPassword,
                        PXDCOMMAND_CB_GET_PASSWORD);
    });
}

DWORD SetDiskScan(LPCTSTR strDiskScan) {
    return PXGuardOutsideRun(u"Halvard::SetDiskScan () -> Failed.", 0, [&]() -> DWORD {
        const CPXString disk(strDiskScan);
        PXLog.Enter(u"Halvard::SetDiskScan(LPCTSTR strDiskScan = %s)", disk);
        // Each call appends: the list only grows here, and the same disk given twice is held
        // twice.
        PXFBackup.PXProfile.arrDiskScan.Add(disk);
        return PXLog.Return(0);
    });
}

DWORD SetPartScan(LPCTSTR lpPartScan) {
    return PXGuardOutsideRun(u"Halvard::SetPartScan () -> Failed.", 0, [&]() -> DWORD {
        const CPXString part(lpPartScan);
        PXLog.Enter(u"Halvard::SetPartScan(LPCTSTR lpPartScan = %s)", part);
        PXFBackup.PXProfile.strPartScan = part;
        CPXPE pe;
        // The engine's own copy follows only outside the recovery environment (IsWinPE nonzero, as
        // the run reads it); in that environment it keeps its earlier value.
        if (!pe.IsWinPE(0)) PXFBackup.PXBackupEngine.strEnginePartScan.Format(u"%s", part.c_str());
        // The empty text is stored before this test, so an empty part clears the field and still
        // returns 1.
        if (PXFBackup.PXProfile.strPartScan.IsEmpty()) {
            ::SetLastError(0);
            PXLog.Error(u"PXFBackup.PXProfile.strPartScan empty");
            return PXLog.Return(1);
        }
        return PXLog.Return(0);
    });
}

DWORD SetOthers(BOOL bOthers) {
    return PXGuardOutsideRun(u"Halvard::SetOthers () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::SetOthers(BOOL bOthers = %d)", bOthers);
        PXFBackup.PXProfile.bOthers = bOthers;
        return PXLog.Return(0);
    });
}

DWORD SetReferenceTimeGotFiles(FILETIME ftReferenceTime) {
    return PXGuardOutsideRun(u"Halvard::SetReferenceTimeGotFiles () -> Failed.", 0, [&]() -> DWORD {
        // Both halves are logged as signed 32-bit numbers, so a half of 0x80000000 or more shows
        // as negative.
        PXLog.Enter(u"Halvard::SetReferenceTimeGotFiles() dwHighDateTime = %d   dwLowDateTime = %d ",
                    static_cast<LONG>(ftReferenceTime.dwHighDateTime),
                    static_cast<LONG>(ftReferenceTime.dwLowDateTime));
        SYSTEMTIME st{};
        if (win::FileTimeToSystemTime(&ftReferenceTime, &st)) {
            PXLog.Info(u"Time convert : %02d-%02d-%02d %02d:%02d", int{st.wDay}, int{st.wMonth},
                       int{st.wYear}, int{st.wHour}, int{st.wMinute});
        } else {
            // Times from 2^63 on have no calendar form; the time is kept all the same.
            PXLog.Info(u"Time convert : no calendar time");
        }
        PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
        p.ftReferenceTimeGotFiles = ftReferenceTime;
        // An all-zero FILETIME turns the filter off; any other value, even one with no calendar
        // form, turns it on. The run hands both fields to the engine's SetReferenceTime.
        if (ftReferenceTime.dwHighDateTime == 0 && ftReferenceTime.dwLowDateTime == 0) {
            p.bReferenceTimeGotFiles = 0;
        } else {
            PXLog.Info(u"FileTime set in profil");
            p.bReferenceTimeGotFiles = 1;
        }
        return PXLog.Return(0);
    });
}

DWORD SetBurn(LPCTSTR lpBurningDriveLetter) {
    return PXGuardOutsideRun(u"Halvard::SetBurn () -> Failed.", 0, [&]() -> DWORD {
        PXLog.Enter(u"Halvard::SetBurn ()");
        PX_ARCHIVE_PROFILE_BACKUP& p = PXFBackup.PXProfile;
        // Only the letter and the work folder change here; bDoBurn, which decides whether the run
        // writes a burn list, is not touched.
        p.strBurningDriveLetter = lpBurningDriveLetter;
        PXLog.Info(u"Halvard::SetBurn PXFBackup.PXProfile.strBurningDriveLetter() %s ",
                   p.strBurningDriveLetter);
        // The work folder goes with the burning drive: left set, every later
        // backup would go to it with no burn list to fetch it from.
        if (!p.strBurningDriveLetter.IsEmpty()) {
            // The run copies strDestTemp over strDestinationFolder whenever strDestTemp is not
            // empty, so a burn run writes into this folder whatever destination was set.
            p.strDestTemp = kBurnWorkFolder;
        } else {
            p.strDestTemp.Empty();
        }
        return PXLog.Return(0);
    });
}

DWORD SetSelfExtracted(LPCTSTR strSelfExtracted) {
    // The text is copied into a CPXString only so that it can be logged.
    return LogOnly(u"Halvard::SetSelfExtracted(LPCTSTR strSelfExtracted = %s)",
                   CPXString(strSelfExtracted));
}
DWORD SetLatestDestination(LPCTSTR strDestinationFolder) {
    return LogOnly(u"Halvard::SetLatestDestination(LPCTSTR strDestinationFolder = %s)",
                   CPXString(strDestinationFolder));
}
DWORD SetFavoris(void) { return LogOnly(u"Halvard::SetFavoris()"); }
DWORD GetFavoris(void) { return LogOnly(u"Halvard::GetFavoris()"); }
DWORD SetDesktop(void) { return LogOnly(u"Halvard::SetDesktop()"); }
DWORD GetDesktop(void) { return LogOnly(u"Halvard::GetDesktop()"); }
DWORD SetCompression(void) { return LogOnly(u"Halvard::SetCompression()"); }
DWORD SetCompressed(void) { return LogOnly(u"Halvard::SetCompressed()"); }
DWORD GetCompressed(void) { return LogOnly(u"Halvard::GetCompressed()"); }
// The split size is only logged; the run sets its own fixed volume size on every archive job.
DWORD SetSplitSize(LONGLONG i64SplitSize) {
    return LogOnly(u"Halvard::SetSplitSize(__int64 i64SplitSize %I64d)", i64SplitSize);
}
DWORD LaunchBackup(void) { return LogOnly(u"Halvard::LaunchBackup()"); }
DWORD GetLatestDestination(void) { return LogOnly(u"Halvard::GetLatestDestination()"); }
DWORD BurnVolume(void) { return LogOnly(u"Halvard::BurnVolume ()"); }
DWORD WaitFirstMedia(void) { return LogOnly(u"Halvard::WaitFirstMedia ()"); }
