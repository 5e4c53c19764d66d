// The list of backups ("KRBackups.xml") and the burn list
// ("KRBackupForBurning.xml"): what the backup run and the exports of both
// lists share.
#pragma once

#include "PXWinTypes.h"
#include "strings/PXString.h"

class IPXXmlNode;

// Records the archive `name` in `folder` in the list of backups, dated by
// the creation time of its first volume "<folder>\<name>.1.exe" (the time
// now when there is none). The entry's name and target are `name` and
// `folder`. 0.
DWORD RecordBackupOf(const CPXString& folder, const CPXString& name);

// Appends one whole entry to the list of backups and saves it once. A
// damaged list is kept as "KRBackups.xml.bak" before a new one is started.
// 0.
DWORD AddBackupEntry(LPCWSTR description, int year, int month, int day, int hour, int minute, int second,
                     const CPXString& name, const CPXString& target);

// The burn list of the volumes of `name` in `folder` (no trailing
// backslash), written to `listPath`: 0 when saved; 8 without the XML
// service; else the failure code of the document's creation, of an
// element or of the save.
DWORD CreateXMLFile(LPCWSTR name, LPCWSTR folder, LPCWSTR listPath);

// The elements of volume `number` below the burn list's root: 0 or the
// failure code of the first step that failed.
DWORD AddNodeFile(LPCWSTR name, LPCWSTR folder, IPXXmlNode* root, DWORD number);

// Removes a burn list that no longer matches a backup (read-only or not).
void RemoveBurnList(const CPXString& listPath);

// The lock file that keeps writers of `file` one at a time: "~<name>.lock"
// beside it ("C:\a\KRBackups.xml" -> "C:\a\~KRBackups.xml.lock").
CPXString LockFileBeside(const CPXString& file);
// How long a writer of a list waits for another one.
constexpr DWORD kListLockWaitMs = 10000;

// "<folder>\<name>.<number><.exe | .lmx>", the name of a volume.
CPXString VolumePath(LPCWSTR folder, LPCWSTR name, DWORD number);

// Tests: the volume size of the run's archive jobs (0: the run's own, 320 MiB).
void SetRunVolumeSizeForTesting(ULONGLONG bytes);
