#include "times.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace win {

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;

bool IsLeap(LONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(LONGLONG y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to a date of the proleptic Gregorian calendar.
LONGLONG DaysFrom1601(LONGLONG y, unsigned m, unsigned d) {
    // Days from civil, counted from 0000-03-01, then shifted.
    y -= m <= 2;
    const LONGLONG era = y / 400;
    const LONGLONG yoe = y - era * 400;
    const LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    constexpr LONGLONG k1601 = 584694;  // 1601-01-01 in that count
    return era * 146097 + doe - k1601;
}

bool Valid(LONGLONG year, unsigned month, unsigned day, unsigned hour, unsigned minute,
           unsigned second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           hour < 24 && minute < 60 && second < 60;
}

FILETIME FromTicks(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

ULONGLONG Ticks(LONGLONG year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                unsigned second, unsigned ms) {
    const LONGLONG seconds =
        DaysFrom1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<ULONGLONG>(seconds * kTicksPerSecond + ms * 10000LL);
}

BOOL Fail() {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace

BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* fileTime) {
    const LONGLONG year = 1980 + (date >> 9);
    const unsigned month = (date >> 5) & 0x0F, day = date & 0x1F;
    const unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, second = (time & 0x1F) * 2;
    if (!fileTime || !Valid(year, month, day, hour, minute, second)) return Fail();
    *fileTime = FromTicks(Ticks(year, month, day, hour, minute, second, 0));
    return TRUE;
}

namespace {

// Seconds east of UTC now. Reading the zone costs a look at the zone file,
// and a volume's worth of times is converted in a burst: the answer is kept
// for the rest of the second, or until TZ changes.
LONGLONG CurrentZoneOffset() {
    // Trivially destructible: a thread-local object with a destructor would
    // keep the library loaded after dlclose for as long as the thread lives.
    struct Cache {
        std::time_t second = -1;
        char tz[128] = {};  // "=" and TZ, or "" when TZ is not set
        LONGLONG east = 0;
    };
    thread_local Cache cache;
    const std::time_t now = std::time(nullptr);
    const char* tz = std::getenv("TZ");
    char zone[sizeof cache.tz] = {};
    const bool fits = !tz || std::snprintf(zone, sizeof zone, "=%s", tz) < static_cast<int>(sizeof zone);
    if (!fits || now != cache.second || std::strcmp(zone, cache.tz) != 0) {
        ::tzset();
        std::tm local{};
        cache.east = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
        cache.second = fits ? now : -1;  // a zone too long to keep is read every time
        std::memcpy(cache.tz, zone, sizeof zone);
    }
    return cache.east;
}

}  // namespace

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
    if (!localFileTime || !fileTime) return Fail();
    const LONGLONG east = CurrentZoneOffset();
    const LONGLONG ticks =
        static_cast<LONGLONG>((ULONGLONG{localFileTime->dwHighDateTime} << 32) |
                              localFileTime->dwLowDateTime);
    LONGLONG utc = 0;
    if (ticks < 0 || __builtin_sub_overflow(ticks, east * kTicksPerSecond, &utc) || utc < 0)
        return Fail();
    *fileTime = FromTicks(static_cast<ULONGLONG>(utc));
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMilliseconds >= 1000 ||
        !Valid(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond)) {
        return Fail();
    }
    *fileTime = FromTicks(
        Ticks(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond,
              st->wMilliseconds));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    if (!fileTime || !st || (fileTime->dwHighDateTime & 0x80000000u)) return Fail();
    const LONGLONG ticks =
        static_cast<LONGLONG>((ULONGLONG{fileTime->dwHighDateTime} << 32) | fileTime->dwLowDateTime);
    const LONGLONG days = ticks / (86400 * kTicksPerSecond);
    const LONGLONG inDay = ticks % (86400 * kTicksPerSecond);
    // Civil from days, counted from 0000-03-01 (the inverse of DaysFrom1601).
    const LONGLONG z = days + 584694;
    const LONGLONG era = z / 146097;
    const LONGLONG doe = z - era * 146097;
    const LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const LONGLONG mp = (5 * doy + 2) / 153;
    const LONGLONG day = doy - (153 * mp + 2) / 5 + 1;
    const LONGLONG month = mp < 10 ? mp + 3 : mp - 9;
    const LONGLONG year = yoe + era * 400 + (month <= 2);
    st->wYear = static_cast<WORD>(year);
    st->wMonth = static_cast<WORD>(month);
    st->wDay = static_cast<WORD>(day);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(inDay / (3600 * kTicksPerSecond));
    st->wMinute = static_cast<WORD>(inDay / (60 * kTicksPerSecond) % 60);
    st->wSecond = static_cast<WORD>(inDay / kTicksPerSecond % 60);
    st->wMilliseconds = static_cast<WORD>(inDay / 10000 % 1000);
    return TRUE;
}

}  // namespace win
