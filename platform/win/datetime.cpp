/*
 * Provides the Windows time functions on POSIX. GetLocalTime reads the real-time clock through
 * localtime_r, and FileTimeToLocalFileTime adds the current UTC offset. GetDateFormatW and
 * GetTimeFormatW each check the locale, flags and SYSTEMTIME, expand a picture through Expand with
 * a callback per letter run, and hand the text to Deliver. Only the system default, user default
 * and 0x0409 locales with flags 0 are accepted; each failure sets the last error and returns 0.
 */
#include "datetime.h"

#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "PXWinTypes.h"

namespace win {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;

const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                 u"Saturday"};
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

int Failed(DWORD error) {
    SetLastError(error);
    return 0;
}

// Pads to the width but never cuts: Number(7, 2) is "07" and Number(123, 2) is "123".
std::u16string Number(unsigned value, unsigned width) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    while (digits.size() < width) digits.insert(digits.begin(), u'0');
    return digits;
}

bool LocaleKnown(LCID locale) {
    return locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_USER_DEFAULT || locale == 0x0409;
}

// A year divisible by 100 is a leap year only when it is also divisible by 400. wDayOfWeek must
// not exceed 6, because it indexes kDays.
bool DateValid(const SYSTEMTIME& t) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    const int last = days[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1 : 0);
    return t.wDay <= last && t.wDayOfWeek <= 6;
}

// Milliseconds are not checked, and a second of 60 is refused.
bool TimeValid(const SYSTEMTIME& t) { return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60; }

// Expands a picture: `field` turns one run of a letter into text; quoted
// text is copied.
template <class Field>
std::u16string Expand(std::u16string_view picture, Field field) {
    std::u16string out;
    for (std::size_t i = 0; i < picture.size();) {
        const char16_t c = picture[i];
        if (c == u'\'') {
            ++i;
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        if (!field(c, run, out)) out.append(run, c);
        i += run;
    }
    return out;
}

// The count includes the terminator: "3:07:09 PM" needs 11. Size 0 only asks for that count and
// writes nothing.
int Deliver(const std::u16string& text, LPWSTR out, int size) {
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (!out || size < 0) return Failed(ERROR_INVALID_PARAMETER);
    if (size < needed) return Failed(ERROR_INSUFFICIENT_BUFFER);
    text.copy(out, text.size());
    out[text.size()] = 0;
    return needed;
}

}  // namespace

// A null pointer is ignored; milliseconds come from the nanosecond part.
void GetLocalTime(SYSTEMTIME* localTime) {
    if (!localTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    localTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    localTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    localTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    localTime->wDay = static_cast<WORD>(local.tm_mday);
    localTime->wHour = static_cast<WORD>(local.tm_hour);
    localTime->wMinute = static_cast<WORD>(local.tm_min);
    localTime->wSecond = static_cast<WORD>(local.tm_sec);
    localTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // The offset is that of the present moment, not of the time converted: +3600 s becomes
    // 36,000,000,000 ticks.
    const std::int64_t bias = static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
    const std::uint64_t utc = (std::uint64_t{fileTime->dwHighDateTime} << 32) | fileTime->dwLowDateTime;
    // Inputs at or above 2^63, and sums that overflow or fall below zero, fail.
    if (utc >= (std::uint64_t{1} << 63)) return Fail(ERROR_INVALID_PARAMETER);
    std::int64_t result = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(utc), bias, &result) || result < 0)
        return Fail(ERROR_INVALID_PARAMETER);
    localFileTime->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(result));
    localFileTime->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(result) >> 32);
    return TRUE;
}

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int size) {
    if (!LocaleKnown(locale) || flags != 0) return Failed(ERROR_INVALID_PARAMETER);
    SYSTEMTIME t{};
    if (date) {
        t = *date;
    } else {
        // Without a date, the current local date is formatted.
        GetLocalTime(&t);
    }
    if (!DateValid(t)) return Failed(ERROR_INVALID_PARAMETER);
    const std::u16string text = Expand(format ? format : u"M/d/yyyy", [&](char16_t c, std::size_t run, std::u16string& o) {
        // d and dd give the day, ddd the three-letter weekday and dddd or more the full name. M
        // follows the same scheme with month names. y and yy give the year modulo 100, and three
        // or more y give four digits.
        if (c == u'd') {
            if (run == 1) o += Number(t.wDay, 1);
            else if (run == 2) o += Number(t.wDay, 2);
            else if (run == 3) o += std::u16string(kDays[t.wDayOfWeek]).substr(0, 3);
            else o += kDays[t.wDayOfWeek];
            return true;
        }
        if (c == u'M') {
            if (run <= 2) o += Number(t.wMonth, static_cast<unsigned>(run));
            else if (run == 3) o += std::u16string(kMonths[t.wMonth - 1]).substr(0, 3);
            else o += kMonths[t.wMonth - 1];
            return true;
        }
        if (c == u'y') {
            if (run == 1) o += Number(t.wYear % 100, 1);
            else if (run == 2) o += Number(t.wYear % 100, 2);
            else o += Number(t.wYear, 4);
            return true;
        }
        return false;
    });
    return Deliver(text, out, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR out, int size) {
    if (!LocaleKnown(locale) || flags != 0) return Failed(ERROR_INVALID_PARAMETER);
    SYSTEMTIME t{};
    if (time) {
        t = *time;
    } else {
        GetLocalTime(&t);
    }
    if (!TimeValid(t)) return Failed(ERROR_INVALID_PARAMETER);
    const std::u16string text = Expand(format ? format : u"h:mm:ss tt", [&](char16_t c, std::size_t run, std::u16string& o) {
        // Any run of two or more gives two digits, so hhh pads like hh.
        const unsigned width = run >= 2 ? 2 : 1;
        switch (c) {
        case u'h': {
            // Hour 0 shows as 12 and hour 13 as 1.
            const unsigned h12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
            o += Number(h12, width);
            return true;
        }
        case u'H':
            o += Number(t.wHour, width);
            return true;
        case u'm':
            o += Number(t.wMinute, width);
            return true;
        case u's':
            o += Number(t.wSecond, width);
            return true;
        case u't':
            // One t gives A or P, and two or more give AM or PM.
            o += t.wHour < 12 ? (run == 1 ? u"A" : u"AM") : (run == 1 ? u"P" : u"PM");
            return true;
        default:
            return false;
        }
    });
    return Deliver(text, out, size);
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace win
