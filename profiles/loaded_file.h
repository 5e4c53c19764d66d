// The profile file a record was loaded from or last saved to, by what it
// holds (its volume and its bytes; a profile is a few KiB): a save or a
// delete acts on that file only while the file at its name still holds
// those bytes, never on another version of it (another program's edit, by
// rename or in place) nor on another file that has taken its name meanwhile
// (a profile deleted, and its name given to a new one). File numbers and
// last-write times do not decide: FAT, exFAT and FUSE file systems number a
// file afresh once the kernel forgets it, a share may show a linked name as
// another file, and FAT keeps times to 2 s. A file that holds the very bytes
// remembered loses nothing when it is written over or deleted.
#pragma once

#include <string>

#include "PXWinTypes.h"
#include "ProfileRecord.h"

namespace loaded_profile {

// What a profile file holds, as far as telling it from another version
// needs. Unknown when it could not be read whole.
struct Content {
    bool known = false;
    DWORD volume = 0;
    std::string bytes;
    bool operator==(const Content&) const = default;
};

// What `file` (a handle open for reading) holds, read from its start: at
// most as many bytes as a profile file may hold (a larger file is no
// profile, and is unknown), unknown too when it cannot be read.
Content ContentOf(HANDLE file);
// What the file at `path` holds, read through a handle of its own (the
// handle a file was written through may read back what is not in it: on FAT
// through FUSE it reads zeros).
Content ContentOf(LPCWSTR path);

// Remembers the file at `path` as the one `record` holds, with what it
// holds now. One that cannot be read is remembered as unknown: StillThere
// refuses it as a file changed since.
void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path);
// Remembers the file at `path` as the one `record` holds, holding
// `content` (what was read, or written, before it was put there; unknown
// for one that could not be marked before it was read).
void Remember(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path, const Content& content);
// Forgets the file of `record`: the front end chose another.
void Forget(const PX_ARCHIVE_PROFILE_BACKUP& record);
// Whether `path` may be written over or deleted for `record`: true when
// nothing is remembered of `path` for it, or the file there still holds what
// was remembered (same volume, same bytes), whatever its file number and
// time. False, with ERROR_FILE_NOT_FOUND when it is gone and
// ERROR_ACCESS_DENIED when another file or another version of it lies there,
// when it cannot be read, or the one remembered is unknown.
bool StillThere(const PX_ARCHIVE_PROFILE_BACKUP& record, LPCWSTR path);

// Tests: `hook` runs each time StillThere answers true, between the check
// and the act it guards, so that a test can act from elsewhere there. Null
// for none.
void SetCheckedHookForTesting(void (*hook)());

}  // namespace loaded_profile
