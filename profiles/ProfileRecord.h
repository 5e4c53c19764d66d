// The profile record: every choice of a backup, the paths found at start-up
// and the name and place of the current profile file.
//
// The backup engine receives the record by reference and reads members the
// library never reads, so its layout is fixed to the byte, alignment gap and
// reserved members included; the static_asserts below hold it. This header
// stands alone (no link dependency) so that the engine may include it.
#pragma once

#include <cstddef>

#include "PXWinTypes.h"
#include "strings/PXString.h"
#include "strings/PXStringArray.h"

struct PX_ARCHIVE_PROFILE_BACKUP {
    // The strings and lists are constructed in member order and destroyed in
    // the reverse order; every number, switch and time starts at 0.
    PX_ARCHIVE_PROFILE_BACKUP() = default;
    ~PX_ARCHIVE_PROFILE_BACKUP() = default;

    BOOL bMyDocuments = 0;                      // category "MesDocs"
    BOOL bImage = 0;                            // category "Pictures"
    BOOL bMusic = 0;                            // category "Music"
    BOOL bVideo = 0;                            // category "Video"
    BOOL bOfficeDocuments = 0;                  // category "Offices"
    BOOL bEMail = 0;                            // category "Mail"
    BOOL bFinancial = 0;                        // category "Financial"
    BOOL bOthers = 0;                           // read only by the engine
    BOOL bReferenceTimeGotFiles = 0;            // 1 when a non-zero reference time was given
    BOOL bDoBurn = 0;                           // burn the archive volumes after the backup
    FILETIME ftReferenceTimeGotFiles = {0, 0};  // read only by the engine
    CPXString strPassword;                      // clear text in memory ("" = none)
    CPXString strArchiveName;
    CPXString strDestinationFolder;
    CPXStringArray arrDiskScan{0};  // read only by the engine
    CPXStringArray arrFoldersExcluded{0};
    CPXStringArray arrFilesExcluded{0};
    CPXStringArray arrExtensionsExcluded{0};  // lower case
    DWORD dwEncryptionKeySize = 0;            // bits
    DWORD dwAlignmentGap = 0;                 // no content: keeps strExtension on an 8-byte offset
    CPXString strExtension;
    LONGLONG i64VolumeSize = 0;          // bytes of one archive volume
    CPXString strReserved1;              // reserved: never read or written
    CPXString strReserved2;              // reserved: never read or written
    CPXString strUP;                     // read only by the engine
    ULONGLONG qwReserved = 0;            // reserved: never used
    CPXString strCurrentProfil;          // name of the current profile
    CPXString strCurrentProfilPath;      // folder of the profile files, ending with a backslash
    CPXString strCurrentFullProfilPath;  // full path of the current profile file ("" = none)
    CPXString strBackupDate;
    CPXString strBurningDriveLetter;  // "" = no burning drive chosen
    CPXString strDestTemp;            // burn work folder while burning is chosen
    CPXString strRPLetter;            // root of the recovery partition, "X:\"
    CPXString strUPLetter;            // root of the user partition
    CPXString strPartScan;            // partition to scan
    CPXString strBasePath;            // base path of the category filters and the count
    CPXString strUserPath;            // folder of the logged-on user's profile
    CPXString strEnvironmentPath;     // install folder, ending with a backslash
};

// offsetof on these members is well defined here (g++ lays the record out as
// declared); the warning about non-standard-layout types does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(PX_ARCHIVE_PROFILE_BACKUP) == 976);
static_assert(alignof(PX_ARCHIVE_PROFILE_BACKUP) == 8);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bMyDocuments) == 0);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bImage) == 4);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bMusic) == 8);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bVideo) == 12);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bOfficeDocuments) == 16);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bEMail) == 20);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bFinancial) == 24);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bOthers) == 28);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bReferenceTimeGotFiles) == 32);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, bDoBurn) == 36);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, ftReferenceTimeGotFiles) == 40);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strPassword) == 48);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strArchiveName) == 72);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strDestinationFolder) == 96);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, arrDiskScan) == 120);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, arrFoldersExcluded) == 232);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, arrFilesExcluded) == 344);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, arrExtensionsExcluded) == 456);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, dwEncryptionKeySize) == 568);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, dwAlignmentGap) == 572);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strExtension) == 576);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, i64VolumeSize) == 600);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strReserved1) == 608);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strReserved2) == 632);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strUP) == 656);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, qwReserved) == 680);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strCurrentProfil) == 688);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strCurrentProfilPath) == 712);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strCurrentFullProfilPath) == 736);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strBackupDate) == 760);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strBurningDriveLetter) == 784);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strDestTemp) == 808);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strRPLetter) == 832);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strUPLetter) == 856);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strPartScan) == 880);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strBasePath) == 904);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strUserPath) == 928);
static_assert(offsetof(PX_ARCHIVE_PROFILE_BACKUP, strEnvironmentPath) == 952);
#pragma GCC diagnostic pop
