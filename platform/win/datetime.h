// The clock and the locale's date and time texts: the local time now, a UTC
// file time as local time, dates and times written as the system locale
// writes them, and waiting. The time zone is the host's (TZ); the system
// locale is English (United States).
#pragma once

#include "PXWinTypes.h"

namespace win {

using LCID = DWORD;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// The local time now, milliseconds and day of the week (0 Sunday) included.
void GetLocalTime(SYSTEMTIME* localTime);

// A UTC FILETIME as local time, by the time zone's offset at the moment of
// the call (as Windows does). FALSE and 87 when the result would leave the
// range of FILETIME.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);

// Writes the date of `date` (the local time now when null) with the
// picture `format`, or without one the locale's short date "M/d/yyyy".
// Pictures: d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy, and text in
// single quotes ('' is a quote). `flags` must be 0 and `locale` the system
// or user default. Returns the units written with the terminator; with
// `size` 0 the units needed. 0 on failure: 87 (bad locale, flags or date),
// 122 (buffer too short).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out,
                   int size);

// The same for a time, the locale's form being "h:mm:ss tt" ("9:05:03 AM").
// Pictures: h, hh (12-hour), H, HH, m, mm, s, ss, t, tt (A/P, AM/PM) and
// quoted text.
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out,
                   int size);

// Waits `milliseconds`.
void Sleep(DWORD milliseconds);

}  // namespace win
