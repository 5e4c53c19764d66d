// CPXProfilManager: moves a profile between its file, the profile record and
// the engine's filters. Each exported profile function builds one on its
// stack, points it at the global record and engine, calls one member and
// lets it go; nothing of it outlives that call.
#pragma once

#include "Halvard.h"
#include "PXWinTypes.h"
#include "ProfileRecord.h"
#include "crypto/PXCrypto.h"
#include "engine/PXBackupEngine.h"
#include "mfc/cstring.h"
#include "strings/PXString.h"

class CPXProfilManager {
public:
    // The hexadecimal text of an encrypted password: written by
    // EncryptPassword, read by DecryptPassword. It grows as needed, and its
    // buffer is wiped when it is freed.
    CPXString szPasswordProfilMgt;
    // The engine whose filters are read, created or removed; null in the
    // manager of the exported EncryptPassword.
    CPXBackupEngine* pEngineProfilMgt = nullptr;
    // The record worked on; null in the manager of the exported EncryptPassword.
    PX_ARCHIVE_PROFILE_BACKUP* pxapbProfilMgt = nullptr;
    // The front end's callback, for the listing members; null when none.
    QWTLCALLBACK CBfunctionProfilMgt = nullptr;
    CPXCrypto cryptoProfilMgt;

    // ---- the profile folder, numbering and selection (folder.cpp)

    // Sets strCurrentProfilPath to the profile folder (local application
    // data + "\Brevant\Profiles\"), creating its missing levels. When the
    // machine has no such folder strCurrentProfilPath is emptied. Always 0.
    DWORD GetAppDataPath();
    // Makes `lpCurrentProfilName` (a full path; null or "" for none) the
    // current profile file. 0, or 2 when the file does not exist.
    DWORD SetCurrentProfil(LPCTSTR lpCurrentProfilName);
    // *number := one more than the highest profile number in `folder`
    // ("Profil" + digits + ".xml"; other names count 0). Always 0.
    DWORD GetLastProfilIncrement(CPXString folder, DWORD* number);
    // Deletes the current profile file: only a regular file (no folder, no
    // link) that is a profile file. Nothing when there is no such path.
    void DeleteProfile();
    // TRUE when `path` is a regular file (not a link) that loads as XML with
    // the root element "Caravel".
    static BOOL IsProfileFile(LPCWSTR path);
    // TRUE for the name of a temporary file of a save ("~" ... ".tmp"),
    // which the listing and the numbering leave out.
    static BOOL IsTemporaryFileName(LPCWSTR name);
    // Deletes the library's own temporary files in `folder` (those of a
    // profile save, "~Profil.<process>.<n>.tmp", and the XML writer's for a
    // profile file) that no writer holds locked any more: what saves that
    // were killed left. The process number says nothing of that; files of
    // other programs, whatever their names, stay.
    static void RemoveLeftoverFiles(const CPXString& folder);

    // ---- drive identity of a destination (identity.cpp)

    // The disk name, partition number and volume name of drive `drive` (its
    // first character is the letter). TRUE when both names were found.
    BOOL GetPhysicalPropertyofDrive(CString drive, CString& diskName, DWORD& partition,
                                    CString& volumeName);
    // The volume name of partition `nLocationPart` of the first disk named
    // `strLocationDiskName` (A-Z folded) that has it. TRUE when not empty.
    BOOL GetVolumeFromDiskPartition(CString strLocationDiskName, DWORD nLocationPart,
                                    CString& strVolumeName);
    // The first letter from C to Z whose identity is exactly the one given;
    // `letter` is then that letter alone. FALSE (letter unchanged) when none
    // matches, and always for an identity without disk and volume names.
    BOOL GetLetter(CString diskName, DWORD partition, CString volumeName, CString& letter);

    // ---- loading and saving (load.cpp, save.cpp)

    // Reads profile file `strProfile` into `pxapb` and recreates its filters;
    // an extension filter that names no extension is left out (error line).
    // 1 when loaded; 0 (nothing changed, no filter created) when the XML
    // service is missing, the file cannot be loaded or its password does not
    // decrypt.
    BOOL LoadProfiles(CPXString strProfile, PX_ARCHIVE_PROFILE_BACKUP& pxapb);
    // Writes `pxapb` and the engine's filters to the current profile file,
    // or to a new numbered file, then removes the engine's filters. 1 when
    // written; 0 (file, record and filters as they were) otherwise. A
    // destination whose drive was absent at load is written as it was read
    // while the record still holds what the load made of it.
    BOOL SaveProfiles(CPXString strProfile, PX_ARCHIVE_PROFILE_BACKUP& pxapb);

    // ---- listing (listing.cpp)

    // Sends every entry of the profile folder with its profile name and
    // backup date, then the end of the list. Always 0.
    DWORD GetProfilInfos();
    // Sends every folder and file stored in the current profile file, then
    // the end of the list; refreshes strCurrentProfil and strArchiveName
    // from the file. Always 0.
    DWORD GetBrowseElementStoredInProfil();
    // The text of "/Caravel/ProfileName" (emptied first) and of
    // "/Caravel/BackupDate" (left as it was when not found). Always 0.
    DWORD GetProfilNameNode(LPCTSTR lpProfilXmlFile, CPXString& name);
    DWORD GetBackupDateNode(LPCTSTR lpProfilXmlFile, CPXString& date);

    // ---- the record and the password

    // Removes every engine filter and sets the record's backup choices back
    // to their working defaults; the current profile, the start-up paths,
    // the lists, the extension and bOthers are kept. Always 0.
    DWORD ResetProfile();

    // Leaves the upper-case hexadecimal text of `password` encrypted under
    // the machine's pass phrase in szPasswordProfilMgt. Deterministic: the
    // same password gives the same text. FALSE (and an empty text) when the
    // pass phrase or the cipher cannot be had.
    BOOL EncryptPassword(CPXString password);

    // The clear password of the text in szPasswordProfilMgt, into `password`.
    // FALSE, with `password` empty, for a text that is empty, of odd length,
    // not hexadecimal, too long, or that does not authenticate under the
    // machine's pass phrase: never a garbage password.
    BOOL DecryptPassword(CPXString& password);
};

// The longest hexadecimal password text DecryptPassword reads.
constexpr int PX_MAX_PASSWORD_HEX = 65536;
