// Special folders, network connections of drive letters, calendar times of
// file times, and replacing moves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_machine.h"
#include "win/shell.h"
#include "win/text.h"
#include "win/times.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

// Two folder entries go into the machine map, the first with a trailing backslash that the answer
// drops. The second call passes TRUE, so the missing folder levels under drive C are made, while
// the FALSE call before it leaves the host tree untouched.
TEST(SpecialFolder, FromTheMachineMap) {
    TempMachine m("", "commondesktop = C:\\Users\\Public\\Desktop\\\nlocalappdata = C:\\Users\\al\\AppData\\Local\n");
    WCHAR buffer[MAX_PATH] = {};
    ASSERT_TRUE(win::SHGetSpecialFolderPathW(nullptr, buffer, win::CSIDL_COMMON_DESKTOPDIRECTORY, FALSE));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\Public\\Desktop");  // no final backslash
    EXPECT_FALSE(fs::exists(m.DriveC() / "Users"));                  // nothing created without asking
    ASSERT_TRUE(win::SHGetSpecialFolderPathW(nullptr, buffer, win::CSIDL_LOCAL_APPDATA, TRUE));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\al\\AppData\\Local");
    EXPECT_TRUE(fs::is_directory(m.DriveC() / "Users" / "al" / "AppData" / "Local"));
    EXPECT_FALSE(win::SHGetSpecialFolderPathW(nullptr, buffer, 0x05, FALSE));  // not in the map
}

// Each block builds its own machine, so a map entry from one case cannot reach the next.
TEST(SpecialFolder, MissingOrTooLongOrUncreatable) {
    {
        TempMachine m;  // no commondesktop
        WCHAR buffer[MAX_PATH] = {};
        EXPECT_FALSE(win::SHGetSpecialFolderPathW(nullptr, buffer, win::CSIDL_COMMON_DESKTOPDIRECTORY, FALSE));
    }
    {
        // Three hundred units after "C:\" cannot fit a MAX_PATH buffer, so the call fails rather
        // than cut the path.
        TempMachine m("", "commondesktop = C:\\" + std::string(300, 'd') + "\n");
        WCHAR buffer[MAX_PATH] = {};
        EXPECT_FALSE(win::SHGetSpecialFolderPathW(nullptr, buffer, win::CSIDL_COMMON_DESKTOPDIRECTORY, FALSE));
    }
    {
        TempMachine m("", "commondesktop = C:\\file\\Desktop\n");
        m.WriteFile("file", "x");  // a file where a folder level should be
        WCHAR buffer[MAX_PATH] = {};
        // Creating is asked for here, and it fails because "file" exists as a plain file where the
        // "Desktop" level would have to go.
        EXPECT_FALSE(win::SHGetSpecialFolderPathW(nullptr, buffer, win::CSIDL_COMMON_DESKTOPDIRECTORY, TRUE));
    }
}

// Z is remote with a share name, Y is remote without one and E is removable; C and Q are not
// remote drives in this map.
TEST(NetworkConnection, Table) {
    TempMachine m("[drive Z]\ntype = remote\nroot = z\nnetwork = \\\\server\\share\n"
                  "[drive Y]\ntype = remote\nroot = y\n"
                  "[drive E]\ntype = removable\nroot = e\n");
    // Each row gives the local name, the code that is both returned and left as the last error,
    // and the share text when the call succeeds.
    struct {
        LPCWSTR local;
        DWORD result;
        const char16_t* name;
    } cases[] = {
        {u"Z:", ERROR_SUCCESS, u"\\\\server\\share"},
        {u"z:", ERROR_SUCCESS, u"\\\\server\\share"},
        {u"Y:", win::ERROR_CONNECTION_UNAVAIL, nullptr},
        {u"E:", win::ERROR_NOT_CONNECTED, nullptr},
        {u"C:", win::ERROR_NOT_CONNECTED, nullptr},
        {u"Q:", win::ERROR_NOT_CONNECTED, nullptr},
        {u"Z:\\", win::ERROR_BAD_DEVICE, nullptr},
        {u"Z", win::ERROR_BAD_DEVICE, nullptr},
        {u"", win::ERROR_BAD_DEVICE, nullptr},
        {u"1:", win::ERROR_BAD_DEVICE, nullptr},
    };
    // The drive letter is matched without case, so "z:" finds Z, while anything other than a
    // letter and a colon, including a trailing backslash or a digit, is a bad device.
    for (const auto& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.local));
        WCHAR buffer[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        EXPECT_EQ(win::WNetGetConnectionW(c.local, buffer, &size), c.result);
        EXPECT_EQ(::GetLastError(), c.result);
        if (c.name) {
            EXPECT_EQ(std::u16string(buffer), c.name);
        }
    }
    WCHAR small[4] = {};
    DWORD size = 4;
    // "\\server\share" is 14 units, so with its terminator it needs 15; the four-unit buffer gets
    // no text and size reports the 15 needed.
    EXPECT_EQ(win::WNetGetConnectionW(u"Z:", small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(small[0], 0);
    // Without a buffer and a size the call reports an invalid parameter rather than a size.
    EXPECT_EQ(win::WNetGetConnectionW(u"Z:", nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// Joins the two halves of a FILETIME into one count of 100-nanosecond ticks since 1601; FromTicks
// splits it again.
ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

FILETIME FromTicks(ULONGLONG t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }

// The second row sets only the high half: 2^32 ticks are 429.4967296 seconds, that is 7 minutes, 9
// seconds and 496 milliseconds into 1601. Day of week counts Sunday as 0, so 1601-01-01 gives 1
// and 1970-01-01 gives 4, and the largest signed value is the last time accepted.
TEST(FileTimeToSystemTime, KnownDates) {
    struct {
        ULONGLONG ticks;
        WORD year, month, day, dow, hour, minute, second, ms;
    } cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},
        {ULONGLONG{1} << 32, 1601, 1, 1, 1, 0, 7, 9, 496},  // high half 1, low half 0
        {116444736000000000ULL, 1970, 1, 1, 4, 0, 0, 0, 0},
        {129433893000000000ULL, 2011, 2, 28, 1, 17, 55, 0, 0},
        {125911584000000000ULL, 2000, 1, 1, 6, 0, 0, 0, 0},
        {125962560000000000ULL, 2000, 2, 29, 2, 0, 0, 0, 0},
        {0x7FFFFFFFFFFFFFFFULL, 30828, 9, 14, 4, 2, 48, 5, 477},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        const FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(win::FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, c.year);
        EXPECT_EQ(st.wMonth, c.month);
        EXPECT_EQ(st.wDay, c.day);
        EXPECT_EQ(st.wDayOfWeek, c.dow);
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(st.wMilliseconds, c.ms);
    }
    // With the top bit set the tick count is out of range, so the call fails and sets an invalid
    // parameter.
    const FILETIME tooLarge = FromTicks(0x8000000000000000ULL);
    SYSTEMTIME st{};
    ::SetLastError(0);
    EXPECT_FALSE(win::FileTimeToSystemTime(&tooLarge, &st));
    EXPECT_EQ(::GetLastError(), ERROR_INVALID_PARAMETER);
}

// 146097 days are one full 400-year Gregorian cycle, and 400 more days carry the walk past its
// end.
TEST(FileTimeToSystemTime, InverseOfSystemTimeToFileTime) {
    // Every day of four centuries, at a time of day that moves along.
    for (ULONGLONG day = 0; day < 146097 * 1 + 400; day += 1) {
        // The offset, day % 86400 seconds plus day % 1000 milliseconds, stays below one day, so
        // each pass lands on its own date; for day 5 the time is 00:00:05.005.
        const ULONGLONG t = (day * 86400 + day % 86400) * 10000000ULL + (day % 1000) * 10000ULL;
        const FILETIME ft = FromTicks(t);
        SYSTEMTIME st{};
        ASSERT_TRUE(win::FileTimeToSystemTime(&ft, &st));
        FILETIME back{};
        ASSERT_TRUE(win::SystemTimeToFileTime(&st, &back)) << day;
        ASSERT_EQ(Ticks(back), t) << day;
    }
}

// Reads the whole file as bytes, so a replaced file's content can be compared exactly.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MoveFileEx, ReplacesAnExistingFileOnly) {
    TempMachine m;
    m.WriteFile("new.tmp", "new");
    m.WriteFile("old.lnk", "old");
    // Without flags an existing target is refused with ERROR_ALREADY_EXISTS and nothing moves.
    EXPECT_FALSE(win::MoveFileExW(u"C:\\new.tmp", u"C:\\old.lnk", 0));
    EXPECT_EQ(::GetLastError(), ERROR_ALREADY_EXISTS);
    // The target is spelled in upper case yet finds old.lnk, and the file keeps the lowercase name
    // already on disk.
    ASSERT_TRUE(win::MoveFileExW(u"C:\\new.tmp", u"C:\\OLD.LNK", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(m.DriveC() / "old.lnk"), "new");  // replaced under its existing name
    EXPECT_FALSE(fs::exists(m.DriveC() / "new.tmp"));

    m.WriteFile("a.tmp", "a");
    // The replace flag also lets a move go to a name that does not exist yet.
    ASSERT_TRUE(win::MoveFileExW(u"C:\\a.tmp", u"C:\\fresh.lnk", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(m.DriveC() / "fresh.lnk"), "a");

    m.WriteFile("b.tmp", "b");
    m.MakeDir("folder");
    // A folder is not replaced by a file; the move fails with access denied.
    EXPECT_FALSE(win::MoveFileExW(u"C:\\b.tmp", u"C:\\folder", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    m.WriteFile("ro.lnk", "ro");
    // The host file is made readable only by its owner, so replacing it is refused and its content
    // stays.
    fs::permissions(m.DriveC() / "ro.lnk", fs::perms::owner_read);
    EXPECT_FALSE(win::MoveFileExW(u"C:\\b.tmp", u"C:\\ro.lnk", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(m.DriveC() / "ro.lnk"), "ro");
    EXPECT_FALSE(win::MoveFileExW(u"C:\\missing", u"C:\\x", win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
    // An unknown flag value fails the call with invalid parameter.
    EXPECT_FALSE(win::MoveFileExW(u"C:\\b.tmp", u"C:\\x", 0x8));
    EXPECT_EQ(::GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
