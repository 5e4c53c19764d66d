// The archive job that the library hands to the backup engine's
// BackupControl: where the archive goes, its name, volume size, password.
//
// The layout is shared with the engine: 180 bytes, fields on 4-byte
// boundaries (so the pointers lie at offsets that are not multiples of 8),
// little-endian. The record and the texts it points to need to live only
// for the length of the BackupControl call.
#pragma once

#include "PXWinTypes.h"

#pragma pack(push, 4)
typedef struct PXS_ARCHIVE_INFO {
    DWORD cbSize;                  // 180, the size of the record
    LPCWSTR pszStoragePath;        // folder that receives the volumes
    LPCWSTR pszArchiveName;        // base name of the volumes
    LPCWSTR pszExtension;          // extension of volumes 2 and on, without the dot
    LPCWSTR pszSelfExtractorPath;  // stub put at the head of volume 1, when it exists
    LPCWSTR pszPassword;           // null: no encryption
    DWORD dwKeySize;               // 128 with a password
    DWORD dwReserved1;
    DWORD dwOption1;
    BYTE i64Reserved[8];
    ULONGLONG i64VolumeSize;       // bytes per volume
    BYTE abReserved[108];
} PXS_ARCHIVE_INFO;
#pragma pack(pop)

HALVARD_STATIC_ASSERT(sizeof(PXS_ARCHIVE_INFO) == 180);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, cbSize) == 0x00);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, pszStoragePath) == 0x04);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, pszArchiveName) == 0x0C);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, pszExtension) == 0x14);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, pszSelfExtractorPath) == 0x1C);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, pszPassword) == 0x24);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, dwKeySize) == 0x2C);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, dwReserved1) == 0x30);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, dwOption1) == 0x34);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, i64Reserved) == 0x38);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, i64VolumeSize) == 0x40);
HALVARD_STATIC_ASSERT(offsetof(PXS_ARCHIVE_INFO, abReserved) == 0x48);
