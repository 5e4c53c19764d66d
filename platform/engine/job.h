// One archive job: the listed files written as a ZIP through libarchive,
// into the volumes of a VolumeSet, with the engine's events.
#pragma once

#include <string>
#include <vector>

#include "PXArchiveInfo.h"
#include "PXWinTypes.h"
#include "selection.h"

class CPXEngineCallback;

namespace pxengine {

// What the job reads and reports to; all owned by the engine.
struct JobContext {
    const std::vector<const ListedFile*>* files = nullptr;  // in the order they are written
    CPXEngineCallback* callback = nullptr;
    BOOL* cancel = nullptr;  // read between files and between chunks
    DWORD* skipped = nullptr;  // receives the number of entries reported as skipped
};

// Checks the job record: 0, or ERROR_INVALID_PARAMETER (87) for a record
// that must be refused, or ERROR_PATH_NOT_FOUND (3) for a storage folder
// that is not an existing folder.
DWORD CheckJob(const PXS_ARCHIVE_INFO* job);

// Runs a checked job. `filesWritten` receives the number of files written
// whole. Results as CPXBackupEngine::BackupControl documents them.
DWORD RunJob(const PXS_ARCHIVE_INFO& job, const JobContext& context, DWORD& filesWritten);

// Test control: `hook` runs after each chunk of a file is read (`chunk`
// counts from 0; a file of one chunk or less calls it at each of its reads),
// so that a test can change the file while the job reads it. Null for none.
void SetReadHookForTesting(void (*hook)(const char16_t* path, unsigned chunk));

// "C:\Users\a.jpg" -> "C/Users/a.jpg": the drive letter as first folder,
// "." and ".." applied to the text (never above the top).
std::u16string EntryName(std::u16string_view windowsPath);

// The entry name of `windowsPath` as the archive holds it, in UTF-8. A name
// byte that was not UTF-8 on the host (listed as U+DC80..U+DCFF, win/text.h)
// becomes the private-use character U+F700 + byte (U+F780..U+F7FF): the
// entry stays apart from its neighbours and the byte can be told back.
// FALSE for a name holding any other unpaired surrogate, which UTF-8 cannot
// carry.
bool ArchiveEntryName(std::u16string_view windowsPath, std::string& utf8);

}  // namespace pxengine
