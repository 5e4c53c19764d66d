// One change of a profile folder at a time, across every front end of the
// library (and every process, host or PID namespace that shares the
// folder): a save, a delete or a date change holds the folder's lock from
// the check that the file is still the one loaded to the act on it, so
// that no other one deletes that file, or puts a new profile under its
// name, in between.
#pragma once

#include "PXWinTypes.h"
#include "strings/PXString.h"
#include "win/lockfile.h"

namespace profile_folder {

// The lock file, in the profile folder. Its name ends as a temporary
// file's, so that the listing and the numbering pass it over; one left by
// a process that died is removed by the next cleanup of the folder.
constexpr LPCWSTR kLockName = u"~Profil.lock.tmp";
// How long a change waits for another one to end.
constexpr DWORD kLockWaitMs = 10000;

// The folder part of `path` ("C:\...\Profiles\" of "C:\...\Profiles\Profil001.xml").
CPXString FolderOf(const CPXString& path);

// Takes the lock of `folder` (ending with a backslash) into `lock`,
// waiting while another change holds it. 0, or the error (33 when it
// stayed held), with an error line in the trace log.
DWORD Lock(const CPXString& folder, win::LockFile& lock);

// Takes the lock of the folder of `path` into `lock` when that folder is
// there, so that what lies at `path` is looked at once no other change is
// under way (on FUSE a rename over a file is no single step, and meanwhile
// the name leads nowhere). ERROR_PATH_NOT_FOUND, with nothing logged, when
// there is no such folder (nothing in it to guard); else as Lock.
DWORD LockFolderOf(const CPXString& path, win::LockFile& lock);

}  // namespace profile_folder
