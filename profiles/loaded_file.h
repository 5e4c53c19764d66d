// The profile file a record was loaded from or last saved to, by its
// identity (volume, file number and last-write time): a save or a delete
// acts on that file only, never on another that has taken its name
// meanwhile (a profile deleted, and its name given to a new one).
#pragma once

#include "PXWinTypes.h"
#include "ProfileRecord.h"

namespace loaded_profile {

// Remembers the file at `path` (through `file`, a handle open on it, when
// given) as the one `record` holds. One whose identity cannot be read is
// remembered as unknown: StillThere refuses it as a file changed since.
void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path,
              HANDLE file = INVALID_HANDLE_VALUE);
// Remembers `path` for `record` as a file whose identity is unknown (one
// that could not be opened to mark it before it was read).
void RememberUnknown(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path);
// Forgets the file of `record`: the front end chose another.
void Forget(const PX_ARCHIVE_PROFILE_BACKUP& record);
// Whether `path` may be written over or deleted for `record`: true when
// nothing is remembered of `path` for it, or the file there is still the one
// remembered (same volume, file number and last-write time). False, with
// ERROR_FILE_NOT_FOUND when it is gone and ERROR_ACCESS_DENIED when another
// file or another version of it lies there, or the one remembered is
// unknown.
bool StillThere(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path);

// Tests: `hook` runs each time StillThere answers true, between the check
// and the act it guards, so that a test can act from elsewhere there. Null
// for none.
void SetCheckedHookForTesting(void (*hook)());

}  // namespace loaded_profile
