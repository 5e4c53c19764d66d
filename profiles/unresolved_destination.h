// A destination stored by drive identity ("|disk|partition|volume|" + the
// path from its colon) whose drive was absent when the profile was loaded.
// The record then holds only the path from the colon, which names no drive
// and from which the identity cannot be made again: the text as it was read
// is kept beside the record, so that a save of that record writes it back,
// unless a new destination was set meanwhile.
#pragma once

#include "ProfileRecord.h"
#include "strings/PXString.h"

namespace profile_destination {

// After a load into `record`: `stored` is the text read when its drive was
// absent, "" when the destination was resolved or there was none.
void SetUnresolved(const PX_ARCHIVE_PROFILE_BACKUP& record, const CPXString& stored);

// The text to write for `record`'s destination when it still holds what
// the load made of an unresolved one; "" otherwise.
CPXString StoredFormOf(const PX_ARCHIVE_PROFILE_BACKUP& record);

}  // namespace profile_destination
