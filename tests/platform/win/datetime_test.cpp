// The clock and the system locale's date and time texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "win/datetime.h"
#include "win/times.h"
#include "win/win.h"

namespace {

// Builds a SYSTEMTIME with zero milliseconds; the weekday defaults to 0 because the locale's
// default forms never show it, so only a picture with ddd or dddd needs the true value (2011-03-02
// is passed as 3, a Wednesday).
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD weekday = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wDayOfWeek = weekday;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// With a null picture the locale's short form is used; the 64-character buffer holds every form
// tested, and a zero return becomes the marker "(failed)", so a failure compares as an ordinary
// string.
std::u16string Date(const SYSTEMTIME& t, LPCWSTR picture = nullptr) {
    WCHAR out[64] = {0};
    return win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, picture, out, 64) ? out : u"(failed)";
}

std::u16string Time(const SYSTEMTIME& t, LPCWSTR picture = nullptr) {
    WCHAR out[64] = {0};
    return win::GetTimeFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, picture, out, 64) ? out : u"(failed)";
}

// Single-digit months, days and hours are not padded, but minutes and seconds are; hour 0 shows as
// 12 AM and hour 12 as 12 PM, and 2024-02-29 is accepted as a leap day.
TEST(DateTime, TheSystemLocaleForms) {
    const struct {
        SYSTEMTIME t;
        const char16_t* date;
        const char16_t* time;
    } cases[] = {
        {At(2011, 3, 2, 9, 5, 3), u"3/2/2011", u"9:05:03 AM"},
        {At(2026, 12, 17, 0, 0, 0), u"12/17/2026", u"12:00:00 AM"},
        {At(1999, 10, 31, 12, 30, 59), u"10/31/1999", u"12:30:59 PM"},
        {At(2024, 2, 29, 23, 59, 1), u"2/29/2024", u"11:59:01 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Date(c.t), c.date);
        EXPECT_EQ(Time(c.t), c.time);
    }
    const SYSTEMTIME t = At(2011, 3, 2, 14, 5, 3, 3);
    // Quoted text is copied as it is and a doubled quote gives one apostrophe, so 'o''clock'
    // prints o'clock; dd pads the day to 02 and yy keeps the last two digits, 11.
    EXPECT_EQ(Date(t, u"dddd, MMMM dd yy 'o''clock'"), u"Wednesday, March 02 11 o'clock");
    EXPECT_EQ(Date(t, u"ddd MMM yyyy"), u"Wed Mar 2011");
    // HH is the 24-hour clock (14), 'h' is a literal, and t keeps only the first letter of the PM
    // marker.
    EXPECT_EQ(Time(t, u"HH'h'mm t"), u"14h05 P");
}

TEST(DateTime, SizesAndRefusals) {
    const SYSTEMTIME t = At(2011, 3, 2, 9, 5, 3);
    // A null buffer with size 0 asks for the length: "3/2/2011" is 8 characters plus the
    // terminator, 9, so the 8-character buffer on the next line is one short.
    EXPECT_EQ(win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, nullptr, nullptr, 0), 9);
    WCHAR small[8];
    EXPECT_EQ(win::GetDateFormatW(win::LOCALE_SYSTEM_DEFAULT, 0, &t, nullptr, small, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // 2023 is not a leap year, so February 29 is refused as an invalid parameter.
    EXPECT_EQ(Date(At(2023, 2, 29, 0, 0, 0)), u"(failed)");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Hour 24 is outside 0..23 and is refused.
    EXPECT_EQ(Time(At(2023, 1, 1, 24, 0, 0)), u"(failed)");
    WCHAR out[64];
    // Only the system default locale is accepted, so locale 0x1234 and the flag value 1 on the
    // next line both return zero.
    EXPECT_EQ(win::GetDateFormatW(0x1234, 0, &t, nullptr, out, 64), 0);
    EXPECT_EQ(win::GetTimeFormatW(win::LOCALE_SYSTEM_DEFAULT, 1, &t, nullptr, out, 64), 0);
}

TEST(DateTime, LocalTimeFollowsTheHostZone) {
    // POSIX TZ offsets carry the opposite sign, so "UTC-2" is local = UTC + 2 h; the expected
    // fields come from the current time plus 7200 s, broken down as UTC.
    setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    SYSTEMTIME now{};
    win::GetLocalTime(&now);
    const std::time_t t = std::time(nullptr) + 2 * 3600;
    std::tm expected{};
    gmtime_r(&t, &expected);
    EXPECT_EQ(now.wYear, expected.tm_year + 1900);
    EXPECT_EQ(now.wDay, expected.tm_mday);
    EXPECT_EQ(now.wHour, expected.tm_hour);
    EXPECT_EQ(now.wDayOfWeek, expected.tm_wday);

    // 2011-03-02 07:05:03 UTC is 09:05:03 two hours east.
    SYSTEMTIME utc = At(2011, 3, 2, 7, 5, 3);
    FILETIME fileTime{}, local{};
    ASSERT_TRUE(win::SystemTimeToFileTime(&utc, &fileTime));
    ASSERT_TRUE(win::FileTimeToLocalFileTime(&fileTime, &local));
    SYSTEMTIME back{};
    ASSERT_TRUE(win::FileTimeToSystemTime(&local, &back));
    EXPECT_EQ(back.wHour, 9);
    EXPECT_EQ(back.wMinute, 5);
    // This is the largest positive 64-bit tick count; adding two hours would overflow, so the
    // conversion must fail rather than wrap.
    FILETIME tooLarge{0xFFFFFFFF, 0x7FFFFFFF};
    EXPECT_FALSE(win::FileTimeToLocalFileTime(&tooLarge, &local));
    // Restores the host zone, because later tests in the same process read TZ.
    unsetenv("TZ");
    tzset();
}

TEST(DateTime, SleepWaits) {
    const auto start = std::chrono::steady_clock::now();
    win::Sleep(50);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
