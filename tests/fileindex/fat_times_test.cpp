// The stand-in calls the FAT reader stands on: DOS, local and calendar time
// conversions, the OEM code pages, and the 32-bit file pointer call.

#include <gtest/gtest.h>

#include "fat_support.h"
#include "win/codepage.h"
#include "win/system.h"
#include "win/times.h"
#include "win/win.h"

namespace halvard::testing {
namespace {

// Joins the two 32-bit halves of a FILETIME into one count of 100-nanosecond ticks since 1601, so
// results can be compared as a single number.
ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// One DOS date and time for FatBuilder to pack, and whether the converter must accept it.
struct DosCase {
    int year, month, day, hour, minute, second;
    bool valid;
};

TEST(FatTimes, DosDateTimeValidation) {
    // The valid rows mark the edges: 1980 and 2107 are the first and last years a DOS date holds,
    // 58 is the last even second, and 2012-02-29 is a leap day. Each invalid row breaks exactly
    // one field, including February 29 of a common year and April 31.
    const DosCase cases[] = {
        {2011, 3, 15, 15, 30, 30, true}, {1980, 1, 1, 0, 0, 0, true},
        {2107, 12, 31, 23, 59, 58, true}, {2012, 2, 29, 0, 0, 0, true},
        {2011, 2, 29, 0, 0, 0, false},   {2011, 4, 31, 0, 0, 0, false},
        {2011, 0, 1, 0, 0, 0, false},    {2011, 13, 1, 0, 0, 0, false},
        {2011, 1, 0, 0, 0, 0, false},    {2011, 1, 1, 24, 0, 0, false},
        {2011, 1, 1, 0, 60, 0, false},   {2011, 1, 1, 0, 0, 60, false},
    };
    for (const DosCase& c : cases) {
        FILETIME ft{};
        // Clearing the error first lets the ERROR_INVALID_PARAMETER check below show that the
        // failing call itself set it.
        SetLastError(0);
        const BOOL ok = win::DosDateTimeToFileTime(FatBuilder::Date(c.year, c.month, c.day),
                                                   FatBuilder::Time(c.hour, c.minute, c.second), &ft);
        EXPECT_EQ(ok != FALSE, c.valid) << c.year << "-" << c.month << "-" << c.day << " " << c.hour;
        if (!ok) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
    FILETIME ft{};
    ASSERT_TRUE(win::DosDateTimeToFileTime(FatBuilder::Date(2011, 3, 15), FatBuilder::Time(15, 30, 30), &ft));
    // 1300147200 seconds is 2011-03-15 at midnight (see SystemTimeValidation). Adding 15:30:30,
    // that is 15*3600 + 30*60 + 30 = 55830, gives 1300203030, so the DOS value is read with no
    // zone shift.
    EXPECT_EQ(HostSeconds(Ticks(ft)), 1300203030);
    EXPECT_FALSE(win::DosDateTimeToFileTime(0, 0, &ft));  // day 0, month 0
}

TEST(FatTimes, SystemTimeValidation) {
    FILETIME ft{};
    // The fields are year, month, day of week, day, hour, minute, second and millisecond.
    // 1601-01-01 is tick 0.
    SYSTEMTIME st{1601, 1, 5, 1, 0, 0, 0, 0};  // the day of the week is not read
    ASSERT_TRUE(win::SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(Ticks(ft), 0u);
    st = SYSTEMTIME{2011, 3, 0, 15, 0, 0, 0, 0};
    ASSERT_TRUE(win::SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(HostSeconds(Ticks(ft)), 1300147200);
    // The last millisecond of year 30827 is the largest value accepted. The bad list then checks
    // one step past each end, a common-year February 29, millisecond 1000 and month 0.
    st = SYSTEMTIME{30827, 12, 0, 31, 23, 59, 59, 999};
    EXPECT_TRUE(win::SystemTimeToFileTime(&st, &ft));
    for (SYSTEMTIME bad : {SYSTEMTIME{1600, 12, 0, 31, 0, 0, 0, 0}, SYSTEMTIME{30828, 1, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{2011, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2011, 1, 0, 1, 0, 0, 0, 1000},
                           SYSTEMTIME{1980, 0, 0, 0, 0, 0, 0, 0}}) {
        SetLastError(0);
        EXPECT_FALSE(win::SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(FatTimes, LocalFileTimeUsesTheZoneOfTheHost) {
    FILETIME local{}, utc{};
    ASSERT_TRUE(win::DosDateTimeToFileTime(FatBuilder::Date(2011, 3, 15), FatBuilder::Time(12, 0, 0), &local));
    // EST5 is five hours west of UTC, so UTC = local + 5 h, which is 5 * 3600 * 10^7 ticks.
    setenv("TZ", "EST5", 1);
    ASSERT_TRUE(win::LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(Ticks(utc) - Ticks(local), 5ULL * 3600 * 10000000);
    setenv("TZ", "UTC", 1);
    ASSERT_TRUE(win::LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(Ticks(utc), Ticks(local));
    setenv("TZ", "JST-9", 1);
    // JST-9 is east of UTC, so local tick 0 would map to a UTC time before tick 0.
    const FILETIME early{0, 0};
    EXPECT_FALSE(win::LocalFileTimeToFileTime(&early, &utc));  // before 1601
    // West of UTC the largest local time has no UTC time: refused, not wrapped.
    setenv("TZ", "EST5", 1);
    const FILETIME late{0xFFFFFFFF, 0x7FFFFFFF};
    SetLastError(0);
    EXPECT_FALSE(win::LocalFileTimeToFileTime(&late, &utc));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    setenv("TZ", "UTC", 1);
    // Leaves the process in UTC, with tzset rereading TZ, so tests that run later are not shifted
    // by the zones set here.
    tzset();
}

TEST(FatTimes, OemCodePagesFromTheMachineMap) {
    {
        // The default machine map gives code page 437. The inner scope ends this machine before
        // the next one is made.
        TempMachine m;
        EXPECT_EQ(win::GetOEMCP(), 437u);
        EXPECT_EQ(win::OemCharToWide(win::CP_OEMCP, 0x9D), u'¥');
        EXPECT_EQ(win::OemCharToWide(win::CP_OEMCP, 0x41), u'A');
    }
    // A line in the machine map sets the OEM page to 850, and CP_OEMCP then follows it.
    TempMachine m("", "oemcp = 850\n");
    EXPECT_EQ(win::GetOEMCP(), 850u);
    const char bytes[] = "\x80\x9D\xE5\xFF";
    char16_t wide[4] = {};
    ASSERT_EQ(win::MultiByteToWideChar(win::CP_OEMCP, 0, bytes, 4, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide, 4), u"ÇØÕ\u00A0");
    // Naming 437 outright overrides the machine's page. The same four bytes give different
    // characters under 850 and 437 wherever the two pages differ.
    ASSERT_EQ(win::MultiByteToWideChar(437, 0, bytes, 4, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide, 4), u"Ç¥σ\u00A0");
}

TEST(FatTimes, SetFilePointer) {
    FatBuilder b(12, 64);
    // The process id keeps apart the folders of test processes that run at the same time.
    auto dir = fs::temp_directory_path() / ("halvard-seek-" + std::to_string(::getpid()));
    fs::create_directories(dir / "root");
    b.Save(dir / "f.img");
    {
        auto machine = FatMachine(dir / "f.img", dir / "root");
        // Opens the volume F: itself rather than a file on it. Share mode 3 lets others read and
        // write it as well.
        HANDLE h = win::CreateFileW(u"\\\\.\\F:", win::GENERIC_READ, 3, nullptr, win::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(win::SetFilePointer(h, 512, nullptr, win::FILE_BEGIN), 512u);
        // 512 is a valid return value on its own; only the zero last-error code tells it apart
        // from a failure.
        EXPECT_EQ(GetLastError(), 0u);
        LONG high = 1;
        // With high = 1 the target is 2^32 + 16. The call returns the low part, and high keeps the
        // upper half.
        EXPECT_EQ(win::SetFilePointer(h, 16, &high, win::FILE_BEGIN), 16u);  // 4 GiB + 16
        EXPECT_EQ(high, 1);
        // A read past the end succeeds with 0 bytes.
        BYTE buffer[16];
        DWORD read = 99;
        EXPECT_TRUE(win::ReadFile(h, buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(read, 0u);
        // Without a high part, a position beyond 32 bits is refused.
        EXPECT_EQ(win::SetFilePointer(h, 0, nullptr, win::FILE_CURRENT), win::INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(win::SetFilePointer(h, -1, nullptr, win::FILE_BEGIN), win::INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
        // Nor does a move from the largest position wrap around.
        win::LARGE_INTEGER largest{};
        // This is the largest signed 64-bit position. One more byte would overflow, so the
        // relative move below is refused.
        largest.QuadPart = 0x7FFFFFFFFFFFFFFF;
        ASSERT_TRUE(win::SetFilePointerEx(h, largest, nullptr, win::FILE_BEGIN));
        EXPECT_EQ(win::SetFilePointer(h, 1, nullptr, win::FILE_CURRENT), win::INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        win::CloseHandle(h);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvard::testing
