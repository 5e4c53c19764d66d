// The backup run: MakeFileList rebuilds the exclusion lists, lets the engine
// list and archive the files, then records the backup, writes the burn list
// and tells the front end how the run ended.
#include <atomic>

#include "Halvard.h"
#include "PXHistory.h"
#include "PXPE.h"
#include "api/PXFBackup.h"
#include "api/exclusions.h"
#include "api/guard.h"
#include "api/run_gate.h"
#include "api/lists.h"
#include "support/PX_Drive.h"
#include "support/PX_LOG.h"
#include "win/datetime.h"
#include "win/errors.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

constexpr ULONGLONG kVolumeSize = 335544320;  // 320 MiB a volume
constexpr DWORD kNoDestination = 0x80004005;
constexpr DWORD kNoProgressYet = 0xFFFFFFFF;  // no percentage is this
ULONGLONG volumeSizeForTesting = 0;

bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The folder that receives a backup in the recovery environment: "Emergency"
// on the destination's drive, or on the user partition without one. A
// destination given as a folder ("D:\Backups") stands for its drive.
CPXString EmergencyFolder(const PX_ARCHIVE_PROFILE_BACKUP& profile) {
    const CPXString& destination = profile.strDestinationFolder;
    if (destination.IsEmpty()) return profile.strUPLetter + u"Emergency\\";
    if (destination.GetLength() >= 2 && IsDriveLetter(destination.GetAt(0)) && destination.GetAt(1) == u':')
        return destination.Left(1) + u":\\Emergency\\";
    return destination + u":\\Emergency\\";
}

// "Backup_<date>_<time>" in the system locale's forms, with every ":" and
// "/" turned into "-" so that it is a file name.
CPXString RecoveryArchiveName() {
    SYSTEMTIME now{};
    win::GetLocalTime(&now);
    WCHAR time[64] = {0};
    WCHAR date[64] = {0};
    win::GetTimeFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &now, nullptr, time, 64);
    win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &now, nullptr, date, 64);
    CPXString name;
    name.Format(u"Backup_%s_%s", date, time);
    PXLog.Info(u"strBackupName=%s", name);
    std::u16string text = name.str();
    for (auto& c : text) {
        if (c == u':' || c == u'/') c = u'-';
    }
    return CPXString(text);
}

bool IsFile(const CPXString& path) {
    const DWORD attributes = win::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// TRUE when nothing is at `path`. A folder that cannot be looked at (no
// descriptor left, access refused) may well be there: the job meets the
// same failure and reports it as what it is.
bool IsMissing(const CPXString& path) {
    if (win::PathFileExistsW(path)) return false;
    return win::NamesNothing(::GetLastError());
}

CPXString WithoutTrailingBackslashes(CPXString folder) {
    folder.TrimRight(u'\\');
    return folder;
}

DWORD Run() {
    PX_ARCHIVE_PROFILE_BACKUP& profile = PXFBackup.PXProfile;
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    PXS_ARCHIVE_INFO job{};
    CPXPE pe;

    // SetCancel writes the flag from the front end's window thread.
    std::atomic_ref<BOOL>(engine.bCancel).store(0, std::memory_order_relaxed);
    // Each run's first progress message (0 %) reaches the front end, even
    // when the last run ended at 0 %.
    PXFBackup.dwLastProgress = kNoProgressYet;
    if (!PXFBackup.CBfunction) {
        PXLog.Info(u"Halvard::MakeFileList PXFBackup.CBfunction is Null CallBack will not set");
        return PXLog.Return(1);
    }
    PXSendToFrontEnd(PXDCOMMAND_CB_MAKEFILELIST_BEGIN, nullptr);

    HandExclusionsToEngine();

    // Files changed since the reference time only, when the front end set one.
    engine.SetReferenceTime(profile.bReferenceTimeGotFiles, profile.ftReferenceTimeGotFiles);
    const DWORD listResult = engine.MakeFileList();
    PXSendToFrontEnd(PXDCOMMAND_CB_FILELIST_RESULT, nullptr, PXCallbackDatum::Flag(listResult));
    PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_RUNNING, nullptr, PXCallbackDatum::Flag(listResult));

    job.dwOption1 = 1;
    job.cbSize = sizeof(PXS_ARCHIVE_INFO);
    job.pszExtension = u"lmx";
    job.i64VolumeSize = volumeSizeForTesting ? volumeSizeForTesting : kVolumeSize;
    profile.i64VolumeSize = static_cast<LONGLONG>(kVolumeSize);
    CPXString archiveName = profile.strArchiveName.IsEmpty() ? CPXString(u"Backup") : profile.strArchiveName;

    if (profile.strPassword.IsEmpty()) {
        PXLog.Info(u"Password is empty");
    } else {
        job.pszPassword = profile.strPassword;
        profile.dwEncryptionKeySize = 128;
        job.dwKeySize = 128;
    }

    const bool recovery = pe.IsWinPE(0) != 0;
    CPXString storage;
    CPXString selfExtractor;
    if (recovery) {
        storage = EmergencyFolder(profile);
        if (IsMissing(storage)) {
            PXLog.Info(u"DestinationFolder under WinRE not exist");
            CreateDir(CString(storage.c_str()));
        }
        PXLog.Info(u"Path for Archive Destination : %s", storage);
        archiveName = RecoveryArchiveName();
        selfExtractor = profile.strRPLetter + u"Windows\\system32\\QuentaStub.exe";
        if (!win::PathFileExistsW(selfExtractor)) selfExtractor = u"X:\\Windows\\system32\\QuentaStub.exe";
        PXLog.Info(u"Path for self extracting : %s", selfExtractor);
    } else {
        if (!profile.strDestTemp.IsEmpty()) {
            PXLog.Info(u"affecte la destination temporaire car setburn 1");
            profile.strDestinationFolder = profile.strDestTemp;
        }
        if (IsMissing(profile.strDestinationFolder)) {
            PXLog.Info(u"Destination not exist : %s", profile.strDestinationFolder);
            PXSendToFrontEnd(PXDCOMMAND_CB_DESTINATION_MISSING, nullptr);
            PXLog.Info(u"Quit Quenta");
            return PXLog.Return(kNoDestination);
        }
        PXLog.Param(u"(LPCTSTR)PXFBackup.PXProfile.strDestinationFolder", profile.strDestinationFolder);
        storage = profile.strDestinationFolder;
        selfExtractor = profile.strEnvironmentPath + u"Components\\Quenta\\QuentaStub.exe";
        PXLog.Info(u"Program files changes : %s", selfExtractor);
        PXLog.Info(u"Path for self extracting : %s", selfExtractor);
    }
    job.pszStoragePath = storage;
    job.pszArchiveName = archiveName;
    job.pszSelfExtractorPath = selfExtractor;
    if (!IsFile(selfExtractor)) {
        // The engine then writes the archive alone: 7z and bsdtar restore
        // it, but the first volume no longer restores itself.
        ::SetLastError(0);
        PXLog.Error(u"Halvard::MakeFileList no self-extractor at %s: the backup will not extract itself",
                    selfExtractor);
    }

    PXLog.Info(u"Destination=%s", profile.strDestinationFolder);
    PXLog.Info(u"ArchiveName=%s", profile.strArchiveName);
    PXLog.Info(u"Halvard::MakeFileList before BackupControl()");
    PXLog.Info(u"pxsai.pszStoragePath : %s", storage);

    // A selection with nothing in it is no failure: the run ends with no
    // file, writes no volume and leaves an earlier backup as it is.
    const bool nothing = listResult == 0 && engine.GetNbFilesToBackup() == 0;
    if (nothing) {
        PXLog.Info(u"Halvard::MakeFileList nothing to back up: no archive is written");
        engine.ReportUnlisted();  // what was chosen but could not be listed is told all the same
    }
    const DWORD jobResult = nothing ? 0 : engine.BackupControl(&job);
    // A cancelled run ends as the front end asked; any other job that did
    // not put a new archive in place failed, whatever its folder holds from
    // an earlier backup. One that did is told and recorded, even with no
    // file in it (empty folders alone come back on restore too), and so is
    // one whose cancel came too late, while it put its archive in place:
    // what the front end hears is what the folder holds.
    const bool cancelled =
        std::atomic_ref<BOOL>(engine.bCancel).load(std::memory_order_relaxed) != 0 && jobResult != 0;
    const DWORD files = nothing ? 0 : engine.dwNbFilesBackuped;
    const bool failed = !cancelled && !nothing && jobResult != 0;
    if (jobResult == ERROR_LOCK_VIOLATION) {
        ::SetLastError(jobResult);  // the job's result is the reason, not what the last call left
        PXLog.Error(u"Halvard::MakeFileList another backup of %s into %s is running: this one wrote nothing",
                    archiveName, storage);
    }
    const auto refusal = CPXBackupEngine::RefusePassword(job.pszPassword);
    if (jobResult == ERROR_INVALID_PARAMETER && refusal != CPXBackupEngine::PasswordRefusal::None) {
        ::SetLastError(0);
        if (refusal == CPXBackupEngine::PasswordRefusal::TooLong)
            PXLog.Error(
                u"Halvard::MakeFileList the password is longer than %d bytes in UTF-8, more "
                u"than every reader of a backup takes: no backup written",
                static_cast<int>(PXENGINE_MAX_PASSWORD_BYTES));
        else
            PXLog.Error(
                u"Halvard::MakeFileList the password holds a carriage return or a line feed, "
                u"which not every reader of a backup takes: no backup written");
    }
    if (failed) {
        // The job's result is the reason, not what the last call left.
        ::SetLastError(jobResult);
        PXLog.Error(u"Halvard::MakeFileList the archive job wrote no backup (Error %d)", jobResult);
    }

    if (!recovery && !cancelled && !failed && !nothing) RecordBackupOf(storage, archiveName);

    PXLog.Info(u"Halvard::MakeFileList after BackupControl()");
    PXLog.Info(u"Nb of files backuped %d", files);

    if (win::GetDriveTypeW(storage.Left(3)) == win::DRIVE_REMOVABLE) {
        PXLog.Info(u"Halvard::GetDriveType  -> Removable !! %s", storage);
        win::Sleep(3000);
    }

    if (!profile.bDoBurn) {
        PXLog.Info(u"Do Burn FALSE");
        PXLog.Info(u"NO BURNING");
        if (nothing || (!failed && !IsMissing(storage))) {
            PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_END, nullptr, PXCallbackDatum::Flag(listResult),
                             PXCallbackDatum::Number(files), PXCallbackDatum::Text(u""));
        } else {
            PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_FAILED, nullptr);
        }
    } else {
        PXLog.Info(u"Do Burn TRUE");
        PXLog.Info(u"BURNING");
        if (!profile.strDestTemp.IsEmpty())
            PXLog.Info(u"PXFBackup.PXProfile.strDestinationFolder() %s ", profile.strDestinationFolder);
        const CPXString listPath = profile.strEnvironmentPath + u"KRBackupForBurning.xml";
        // The list names the volumes this job wrote: its own folder and name.
        const CPXString folder = WithoutTrailingBackslashes(storage);
        PXLog.Info(u"Halvard::strArchiveName %s ", archiveName);
        PXLog.Info(u"Halvard::PathOfXmlForBurning %s ", listPath);
        PXLog.Info(u"strDestTemp %s ", folder);
        DWORD burnList = 11;
        if (!failed && !cancelled && !nothing)
            burnList = CreateXMLForBurn(archiveName, CString(folder.c_str()), CString(listPath.c_str()));
        // An older list must not outlive its backup: it would name volumes
        // that are not this run's.
        // A run with nothing to back up leaves the earlier backup whole,
        // its list included.
        if (burnList != 0 && !nothing) RemoveBurnList(listPath);
        if (failed) {
            PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_FAILED, nullptr);
        } else {
            PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_END, nullptr, PXCallbackDatum::Flag(listResult),
                             PXCallbackDatum::Number(files), PXCallbackDatum::Text(listPath));
        }
    }

    engine.ClearListofFileToBackup();
    PXLog.Info(u"Quit Quenta");
    return PXLog.Return(0);
}

}  // namespace

DWORD MakeFileList(void) {
    // A second run, from the callback or another thread, would replace the
    // list and the job the first one is going through.
    const PXRunPass pass;
    if (pass.Refused()) return PXRefusedDuringRun(u"Halvard::MakeFileList", 1);
    return PXGuard(u"Halvard::MakeFileList () -> Failed.", 1, []() -> DWORD {
        PXLog.Enter(u"CHalvard::MakeFileList()");
        GetHistoryInstance()->Add(u"MakeFileList");
        const std::size_t depth = PXLog.stackFunctions.size();
        PXFailure why;
        try {
            return Run();
        } catch (...) {
            why = PXFailure::Caught();  // the failure line carries the exception's reason
        }
        // What the run had done stays done; the front end hears of the failure.
        PXUnwindLogTo(depth);
        PXLog.Error(u"Halvard::MakeFileList () -> Failed.");
        why.Tell();
        try {
            PXSendToFrontEnd(PXDCOMMAND_CB_BACKUP_FAILED, nullptr);
        } catch (...) {
        }
        return PXLog.Return(1);
    });
}

void SetRunVolumeSizeForTesting(ULONGLONG bytes) { volumeSizeForTesting = bytes; }
