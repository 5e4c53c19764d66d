// Temporary files that show their writer is alive: the writer holds its
// file (HoldAlone) for as long as it writes it. A process that ends loses
// its locks with its handles, whatever host or PID namespace it ran in, so
// a file that can be held is one that no running writer will finish: a
// process id says nothing of that.
#pragma once

#include "PXWinTypes.h"

namespace win {

// Holds `file` for this handle alone, when no other handle holds it by a
// lock of any kind on any byte (LockFileEx's, or another program's flock()
// or record lock) or by a lease: the one test of "held" before a file is
// taken or removed. A handle open for writing also takes LockFileEx's exclusive lock
// of the first byte; one open for reading only (a lock file another user
// left, which this one may read but not write) holds the file by its
// exclusive whole-file lock alone, which excludes every other holder all
// the same. TRUE once held; FALSE and 33 while another holds it; 5 for a
// read-only handle where the file system has no whole-file lock; the
// errors of LockFileEx otherwise.
BOOL HoldAlone(HANDLE file);

// Creates `path` new for writing (`access` holds GENERIC_WRITE, and DELETE
// for a writer that may remove it with DeleteHeldFile) and locks it
// through the handle returned, which the writer keeps open until the file is
// renamed into place or deleted. INVALID_HANDLE_VALUE with 80 when the name is
// taken, also when the file was taken away before the lock held (a new name
// is then tried); otherwise the errors of CreateFileW.
HANDLE CreateHeldFile(LPCWSTR path, DWORD access);

// Whether `file` is still the file that `path` names (the same volume and
// file index); FALSE with 2 when `path` names nothing, a link or another
// file, and with 4 or 8 when no descriptor or memory was left to look.
BOOL IsFileAtPath(HANDLE file, LPCWSTR path);

// Removes the name `file` (opened with DELETE access) was opened by, when it
// still leads to that file: a writer giving up its temporary file. FALSE
// with 2 when the name is gone or now another file's; the errors of
// SetFileInformationByHandle.
BOOL DeleteHeldFile(HANDLE file);

// Deletes the regular file `path` when no other handle holds it
// (HoldAlone; a lease is looked for before the file is opened, which would
// break it): TRUE when deleted. FALSE with 33 while a writer holds it;
// with the errors of opening it for writing (5 for a read-only file, a link
// or a folder) or of deleting it (2 when another file took the name
// meanwhile).
BOOL DeleteUnheldFile(LPCWSTR path);

}  // namespace win
