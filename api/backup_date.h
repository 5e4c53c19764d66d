// The backup date kept in a profile file ("/Caravel/BackupDate").
#pragma once

#include "PXWinTypes.h"
#include "strings/PXString.h"

// Result codes of the backup-date functions.
constexpr DWORD PXBACKUPDATE_NO_XML = 0x10;       // the XML service cannot be had
constexpr DWORD PXBACKUPDATE_NOT_LOADED = 0x11;   // the file cannot be loaded (or saved)
constexpr DWORD PXBACKUPDATE_NO_ELEMENT = 0x12;   // the file has no /Caravel/BackupDate

// Reads the backup date of the profile file `lpProfilXmlFile` into `date`.
// 0 when read (`date` unchanged when the element has no text), otherwise
// one of the codes above with `date` unchanged.
DWORD GetBackupDateNode(LPCWSTR lpProfilXmlFile, CPXString& date);
