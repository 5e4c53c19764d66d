// Time conversions: DOS date and time words, local and UTC file times,
// calendar times. The local time zone is the host's, from TZ as the C
// library sees it.
#pragma once

#include "PXWinTypes.h"

namespace win {

// A DOS date (bits 15-9 year - 1980, 8-5 month, 4-0 day) and time (bits
// 15-11 hour, 10-5 minute, 4-0 seconds / 2) as a FILETIME, in the same
// (local) time. FALSE and 87 when the fields do not make a real date and
// time: month 1 to 12, day 1 to the month's length, hour below 24, minute
// below 60, seconds below 60.
BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* fileTime);

// A local FILETIME to UTC by the time zone's offset at the moment of the
// call (daylight saving included when it is in force now, whatever the
// date converted). FALSE and 87 when the result would fall before 1601
// or beyond the largest FILETIME (2^63 - 1).
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);

// A calendar time as a FILETIME. FALSE and 87 unless year 1601 to 30827,
// month 1 to 12, day 1 to the month's length, hour below 24, minute and
// second below 60, milliseconds below 1000. The day of the week is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// A FILETIME as a calendar time in the same time (no zone conversion), the
// day of the week included (0 Sunday). FALSE and 87 for a value of 2^63
// or more, which Windows refuses too.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

}  // namespace win
