// Files and folders through handles: dispositions, access, data and the
// handle table's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "child_process.h"
#include "temp_machine.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

// Read and write together, the access most opens here use.
constexpr DWORD kRW = win::GENERIC_READ | win::GENERIC_WRITE;

// Reads the bytes straight from the host file, so checks see what reached the disk and not what
// the handle layer reports.
std::string ReadHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Shares reading only, with no security attributes and no template file.
HANDLE Open(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return win::CreateFileW(path, access, win::FILE_SHARE_READ, nullptr, disposition, flags,
                            nullptr);
}

// Joins the two halves into one count of 100 ns ticks, so times compare as numbers.
std::uint64_t Ticks(FILETIME t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

TEST(Handles, RefusesHandlesThatAreNotOpen) {
    TempMachine m;
    m.WriteFile("a.txt", "abc");
    HANDLE first = Open(u"C:\\a.txt", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::CloseHandle(first));

    SetLastError(0);
    // 6 is the Win32 invalid-handle code; a handle that was already closed is refused, not closed
    // again.
    EXPECT_FALSE(win::CloseHandle(first));  // closed twice
    EXPECT_EQ(GetLastError(), 6u);

    // The freed slot is reused: the old value must not reach the new file.
    HANDLE second = Open(u"C:\\a.txt", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The slot is reused but the value differs, so the stale value cannot reach the new file.
    EXPECT_NE(second, first);
    char buf[4];
    // got starts at 99 to prove that a refused read still writes 0 to it.
    DWORD got = 99;
    SetLastError(0);
    EXPECT_FALSE(win::ReadFile(first, buf, 3, &got, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(got, 0u);
    ASSERT_TRUE(win::ReadFile(second, buf, 3, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), "abc");

    // A file handle is not a listing, and a listing is not a file.
    SetLastError(0);
    win::WIN32_FIND_DATAW data;
    // A file handle passed to the listing calls, and below a listing handle passed to the file
    // calls, are each refused with 6; each is closed only by its own kind of close.
    EXPECT_FALSE(win::FindNextFileW(second, &data));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(win::FindClose(second));
    EXPECT_EQ(GetLastError(), 6u);
    HANDLE find = win::FindFirstFileW(u"C:\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(win::ReadFile(find, buf, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(win::CloseHandle(find));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_TRUE(win::FindClose(find));
    EXPECT_TRUE(win::CloseHandle(second));

    // Values never issued: the invalid value, null, a descriptor number, a pointer.
    int local = 0;
    // Each value was never issued: the invalid value, null, a small integer and a stack address;
    // all must be refused without touching the host.
    for (HANDLE bogus : {INVALID_HANDLE_VALUE, HANDLE{}, reinterpret_cast<HANDLE>(3),
                         static_cast<HANDLE>(&local)}) {
        SetLastError(0);
        EXPECT_FALSE(win::CloseHandle(bogus));
        EXPECT_EQ(GetLastError(), 6u);
        win::LARGE_INTEGER size{};
        EXPECT_FALSE(win::GetFileSizeEx(bogus, &size));
        EXPECT_EQ(GetLastError(), 6u);
    }
}

// 80 reports that CREATE_NEW found the file, 183 that CREATE_ALWAYS or OPEN_ALWAYS succeeded on an
// existing one, and 2 that the file was missing.
TEST(CreateFile, Dispositions) {
    struct Case {
        const char* name;
        DWORD disposition;
        bool existed;
        DWORD error;  // last error after the call
        bool opens;
        const char* content;  // content afterwards; null: file absent
    } cases[] = {
        {"CREATE_NEW new", win::CREATE_NEW, false, 0, true, ""},
        {"CREATE_NEW existing", win::CREATE_NEW, true, 80, false, "old"},
        {"CREATE_ALWAYS new", win::CREATE_ALWAYS, false, 0, true, ""},
        {"CREATE_ALWAYS existing", win::CREATE_ALWAYS, true, 183, true, ""},
        {"OPEN_EXISTING new", win::OPEN_EXISTING, false, 2, false, nullptr},
        {"OPEN_EXISTING existing", win::OPEN_EXISTING, true, 0, true, "old"},
        {"OPEN_ALWAYS new", win::OPEN_ALWAYS, false, 0, true, ""},
        {"OPEN_ALWAYS existing", win::OPEN_ALWAYS, true, 183, true, "old"},
        {"TRUNCATE_EXISTING new", win::TRUNCATE_EXISTING, false, 2, false, nullptr},
        {"TRUNCATE_EXISTING existing", win::TRUNCATE_EXISTING, true, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine m;
        if (c.existed) m.WriteFile("f.txt", "old");
        // The sentinel 12345 proves that a successful call writes the last error, setting 0 or 183
        // rather than leaving an old value.
        SetLastError(12345);
        // The path is upper case while the host file is "f.txt", so an existing file is found
        // regardless of case.
        HANDLE h = Open(u"C:\\F.TXT", kRW, c.disposition);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(win::CloseHandle(h));
        }
        // The other case of the name found the existing file: no second one.
        if (c.existed) {
            EXPECT_FALSE(fs::exists(m.DriveC() / "F.TXT"));
        }
        // An existing file keeps its host name "f.txt"; a new file takes the name as given,
        // "F.TXT".
        const fs::path file = m.DriveC() / (c.existed ? "f.txt" : "F.TXT");
        if (c.content) {
            EXPECT_EQ(ReadHost(file), c.content);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

// 3 means the folder is missing, 123 a character a Windows name refuses, and 87 a bad parameter:
// TRUNCATE_EXISTING without write access, or a disposition outside 1..5.
TEST(CreateFile, PathAndParameterErrors) {
    TempMachine m;
    m.WriteFile("f.txt", "keep");
    struct {
        LPCWSTR path;
        DWORD access, disposition, error;
    } cases[] = {
        {u"C:\\nofolder\\f.txt", kRW, win::CREATE_ALWAYS, 3},
        {u"C:\\bad|name.txt", kRW, win::CREATE_ALWAYS, 123},
        {u"C:\\new*.txt", kRW, win::CREATE_NEW, 123},
        {u"C:\\f.txt", win::GENERIC_READ, win::TRUNCATE_EXISTING, 87},
        {u"C:\\f.txt", kRW, 0, 87},
        {u"C:\\f.txt", kRW, 6, 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        SetLastError(0);
        EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // No failed call may create, truncate or change the existing file.
    EXPECT_EQ(ReadHost(m.DriveC() / "f.txt"), "keep");
}

TEST(CreateFile, FoldersNeedBackupSemantics) {
    TempMachine m;
    m.MakeDir("Dir");
    SetLastError(0);
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened and gives 5; with it,
    // CREATE_NEW on an existing folder still gives 80.
    EXPECT_EQ(Open(u"C:\\Dir", win::GENERIC_READ, win::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(Open(u"C:\\Dir", 0, win::CREATE_NEW, win::FILE_FLAG_BACKUP_SEMANTICS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 80u);

    // With the flag, the folder opens under another case and the root opens too, with access 0 or
    // read; each reports only the directory attribute, size 0, and refuses a read.
    for (DWORD access : {DWORD{0}, win::GENERIC_READ}) {
        for (LPCWSTR path : {u"C:\\dir", u"C:\\"}) {
            HANDLE h = Open(path, access, win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            win::BY_HANDLE_FILE_INFORMATION info{};
            ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
            EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
            EXPECT_EQ(info.nFileSizeLow, 0u);
            char byte;
            DWORD got;
            EXPECT_FALSE(win::ReadFile(h, &byte, 1, &got, nullptr));
            EXPECT_TRUE(win::CloseHandle(h));
        }
    }
}

TEST(CreateFile, ReadOnlyFileRefusesWriting) {
    TempMachine m;
    m.WriteFile("ro.txt", "keep");
    // Mode 0444 marks the host file read-only for the layer.
    ASSERT_EQ(::chmod((m.DriveC() / "ro.txt").c_str(), 0444), 0);
    // Every disposition asking for write access is refused with 5 before anything happens, so even
    // CREATE_ALWAYS and TRUNCATE_EXISTING leave "keep" intact.
    for (DWORD disposition :
         {win::OPEN_EXISTING, win::OPEN_ALWAYS, win::CREATE_ALWAYS, win::TRUNCATE_EXISTING}) {
        SetLastError(0);
        EXPECT_EQ(Open(u"C:\\ro.txt", kRW, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), 5u);
    }
    EXPECT_EQ(ReadHost(m.DriveC() / "ro.txt"), "keep");
    HANDLE h = Open(u"C:\\ro.txt", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    win::BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    // The read-only file reports that attribute alone, without the archive bit a writable file
    // shows.
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
    win::CloseHandle(h);
}

TEST(CreateFile, LinkOutOfTheDriveIsRefused) {
    TempMachine m;
    // The link points at machine.ini in the machine's folder, outside drive C's root, so opening
    // through it gives 5.
    fs::create_symlink(m.Folder() / "machine.ini", m.DriveC() / "escape");
    SetLastError(0);
    EXPECT_EQ(Open(u"C:\\escape", win::GENERIC_READ, win::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(CreateFile, PipesAreNotFiles) {
    TempMachine m;
    // A named pipe on the host opens as no file and gives 5, so no open waits on it.
    ASSERT_EQ(::mkfifo((m.DriveC() / "pipe").c_str(), 0666), 0);
    SetLastError(0);
    EXPECT_EQ(Open(u"C:\\pipe", win::GENERIC_READ, win::OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
}

// A pipe put in a file's place after its path was looked at, and before
// it is opened, is refused on the opened item, for every access: the open
// never waits for a writer or a reader. In a child, so that a wait ends as
// a failure of the test, not a hang.
fs::path swapped;
// The hook takes no arguments, so the path reaches it through the global swapped; it replaces the
// file with a pipe between the path check and the open.
void PutAPipeInItsPlace() {
    fs::remove(swapped);
    ::mkfifo(swapped.c_str(), 0666);
}

TEST(CreateFile, APipeSwappedInBeforeTheOpenIsRefusedWithoutWaiting) {
    TempMachine m;
    swapped = m.DriveC() / "listed.txt";
    for (const DWORD access : {DWORD{win::GENERIC_READ}, DWORD{win::GENERIC_WRITE}, kRW}) {
        SCOPED_TRACE(access);
        m.WriteFile("listed.txt", "a file when listed");
        const int status = halvard::testing::InChild([access] {
            ::alarm(5);
            win::SetBeforeOpenHookForTesting(PutAPipeInItsPlace);
            SetLastError(0);
            const bool refused =
                Open(u"C:\\listed.txt", access, win::OPEN_EXISTING) == INVALID_HANDLE_VALUE;
            return refused && GetLastError() == 5 ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        fs::remove(swapped);
    }
}

// Opened exactly (as a backup reads a listed file): by the exact names only,
// through no link even inside the drive, the last component included.
TEST(CreateFile, OpenedExactlyTakesNoOtherCaseAndNoLink) {
    TempMachine m;
    m.WriteFile("Dir/CS.TXT", "upper");
    m.WriteFile("data/real.txt", "behind a link");
    fs::create_symlink(m.DriveC() / "data/real.txt", m.DriveC() / "Dir/link.txt");
    fs::create_symlink(m.DriveC() / "data", m.DriveC() / "Linked");
    // POSIX semantics stop case folding and opening the reparse point stops link following;
    // together they give the exact opening.
    const DWORD exactly = win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;
    const struct {
        LPCWSTR path;
        DWORD error;  // 0: opens
    } cases[] = {
        {u"C:\\Dir\\CS.TXT", 0},    {u"C:\\Dir\\cs.txt", 2},      {u"C:\\dir\\CS.TXT", 2},
        {u"C:\\Dir\\link.txt", 5},  {u"C:\\Linked\\real.txt", 5}, {u"C:\\data\\real.txt", 0},
        {u"C:\\Dir\\CS.TXT\\x", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        SetLastError(0);
        HANDLE h = Open(c.path, win::GENERIC_READ, win::OPEN_EXISTING, exactly);
        if (c.error == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            win::CloseHandle(h);
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
        // Without the flags, the other case and the links inside the drive still open.
        HANDLE loose = Open(c.path, win::GENERIC_READ, win::OPEN_EXISTING);
        // Without the flags, every path opens except the one through a file.
        EXPECT_EQ(loose != INVALID_HANDLE_VALUE, c.error != 3);
        if (loose != INVALID_HANDLE_VALUE) win::CloseHandle(loose);
    }
}

// Opened by one exact name through a folder's handle (as a backup reads
// the files of one folder): what the exact opening by path gives, in one
// look at the item, and nothing but a file or a folder, never waiting on a
// pipe. In a child, so that a wait ends as a failure, not a hang.
TEST(CreateFile, OpenedExactlyInAFolderTakesOneNameAndOnlyAFileOrFolder) {
    TempMachine m;
    m.WriteFile("Dir/CS.TXT", "upper");
    m.WriteFile("Dir/Sub/x.txt", "below");
    m.WriteFile("data/real.txt", "behind a link");
    fs::create_symlink(m.DriveC() / "data/real.txt", m.DriveC() / "Dir/link.txt");
    fs::create_symlink(m.DriveC() / "data", m.DriveC() / "Dir/Linked");
    ASSERT_EQ(::mkfifo((m.DriveC() / "Dir/pipe").c_str(), 0666), 0);
    const struct {
        std::u16string name;
        DWORD error;  // 0: opens
    } cases[] = {
        {u"CS.TXT", 0},   {u"Sub", 0},         {u"cs.txt", 2}, {u"missing", 2},
        {u"link.txt", 5}, {u"Linked", 5},      {u"pipe", 5},   {u"..", 123},
        {u".", 123},      {u"Sub/x.txt", 123}, {u"a:b", 123},  {std::u16string(256, u'n'), 206},
    };
    // The child's return codes 1 to 7 name the check that failed, and the alarm turns a wait on
    // the pipe into a failure.
    const int status = halvard::testing::InChild([&] {
        ::alarm(5);
        // The folder handle has access 0; POSIX semantics with backup semantics opens the folder
        // by its exact name.
        HANDLE folder = Open(u"C:\\Dir", 0, win::OPEN_EXISTING,
                             win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_BACKUP_SEMANTICS);
        if (folder == INVALID_HANDLE_VALUE) return 1;
        for (const auto& c : cases) {
            for (const DWORD access : {DWORD{0}, DWORD{win::GENERIC_READ}}) {
                SetLastError(0);
                win::BY_HANDLE_FILE_INFORMATION info{};
                // "..", ".", a name with a separator or colon give 123, a 256-character name gives
                // 206, and a link or pipe gives 5, for both access 0 and read.
                HANDLE h = win::OpenExactlyInFolder(folder, c.name, access, info);
                if (c.error != 0) {
                    if (h != INVALID_HANDLE_VALUE || GetLastError() != c.error) return 2;
                    continue;
                }
                if (h == INVALID_HANDLE_VALUE) return 3;
                win::BY_HANDLE_FILE_INFORMATION again{};
                // The information filled in by the open must equal a separate query on the handle
                // it returned.
                if (!win::GetFileInformationByHandle(h, &again) ||
                    std::memcmp(&info, &again, sizeof info) != 0)
                    return 4;
                const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                char bytes[8] = {};
                DWORD got = 0;
                const bool read = win::ReadFile(h, bytes, sizeof bytes, &got, nullptr);
                win::CloseHandle(h);
                // Among the names that open, only Sub is a folder, so it alone must report the
                // directory attribute.
                if (isFolder != (c.name == u"Sub")) return 5;
                // A read succeeds only with read access on a file, and the only readable file
                // here, CS.TXT, holds "upper".
                const bool readable = access != 0 && !isFolder;
                if (read != readable || (readable && std::string(bytes, got) != "upper")) return 6;
            }
        }
        // Through a file's handle nothing opens.
        HANDLE file =
            Open(u"C:\\Dir\\CS.TXT", 0, win::OPEN_EXISTING, win::FILE_FLAG_BACKUP_SEMANTICS);
        win::BY_HANDLE_FILE_INFORMATION info{};
        SetLastError(0);
        // A file's handle cannot serve as the folder, and the refusal is 3.
        if (win::OpenExactlyInFolder(file, u"x", win::GENERIC_READ, info) != INVALID_HANDLE_VALUE ||
            GetLastError() != 3)
            return 7;
        win::CloseHandle(file);
        win::CloseHandle(folder);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(Files, ReadWriteAndFilePointer) {
    TempMachine m;
    HANDLE h = Open(u"C:\\data.bin", kRW, win::CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(win::WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);

    win::LARGE_INTEGER pos{}, size{};
    pos.QuadPart = -5;
    win::LARGE_INTEGER now{};
    // After 11 bytes, 5 back from the end is position 6, where "world" starts.
    ASSERT_TRUE(win::SetFilePointerEx(h, pos, &now, win::FILE_END));
    EXPECT_EQ(now.QuadPart, 6);
    char buf[32] = {};
    ASSERT_TRUE(win::ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "world");
    // Reading at the end succeeds with zero bytes rather than failing.
    ASSERT_TRUE(win::ReadFile(h, buf, sizeof buf, &done, nullptr));  // at the end
    EXPECT_EQ(done, 0u);
    ASSERT_TRUE(win::GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);

    struct {
        LONGLONG distance;
        DWORD method;
        DWORD error;
        LONGLONG position;
    } seeks[] = {
        {3, win::FILE_BEGIN, 0, 3},   {2, win::FILE_CURRENT, 0, 5}, {-6, win::FILE_CURRENT, 131, 5},
        {-12, win::FILE_END, 131, 5}, {100, win::FILE_END, 0, 111}, {0, 7, 87, 111},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.distance);
        pos.QuadPart = s.distance;
        SetLastError(0);
        EXPECT_EQ(win::SetFilePointerEx(h, pos, nullptr, s.method), s.error == 0);
        EXPECT_EQ(GetLastError(), s.error);
        pos.QuadPart = 0;
        // A zero move from FILE_CURRENT reads the position back without changing it.
        ASSERT_TRUE(win::SetFilePointerEx(h, pos, &now, win::FILE_CURRENT));
        EXPECT_EQ(now.QuadPart, s.position);
    }
    EXPECT_TRUE(win::CloseHandle(h));
    EXPECT_EQ(ReadHost(m.DriveC() / "data.bin"), "hello world");
}

// A volume handle reads its device from the map's offset on: at the
// largest file position nothing lies there, and the sum of offset and
// position must not overflow into another place of the device.
TEST(Files, VolumeReadAtTheLargestPositionReadsNothing) {
    // Drive D's volume maps the 8192-byte image from byte 4096, so 4096 bytes are visible through
    // its handle.
    TempMachine m("[drive D]\ntype = fixed\nroot = d\ndevice = d.img\noffset = 4096\n");
    fs::create_directories(m.Folder() / "d");
    std::ofstream(m.Folder() / "d.img", std::ios::binary) << std::string(8192, 'v');
    HANDLE h = Open(u"\\\\.\\D:", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[512];
    DWORD read = 1;
    // Each of these positions plus the 4096 offset would exceed the largest signed 64-bit value,
    // so each read must return zero bytes.
    for (LONGLONG position : {std::numeric_limits<LONGLONG>::max(), std::numeric_limits<LONGLONG>::max() - 4096,
                              std::numeric_limits<LONGLONG>::max() - 100}) {
        win::LARGE_INTEGER to{};
        to.QuadPart = position;
        ASSERT_TRUE(win::SetFilePointerEx(h, to, nullptr, win::FILE_BEGIN));
        EXPECT_TRUE(win::ReadFile(h, buffer, sizeof buffer, &read, nullptr)) << position;
        EXPECT_EQ(read, 0u) << position;
    }
    win::LARGE_INTEGER to{};
    // 4096 + 4086 = 8182, which leaves 8192 - 8182 = 10 bytes of the image to read.
    to.QuadPart = 4096 - 10;
    ASSERT_TRUE(win::SetFilePointerEx(h, to, nullptr, win::FILE_BEGIN));
    ASSERT_TRUE(win::ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 10u);
    win::CloseHandle(h);
}

TEST(Files, AccessIsChecked) {
    TempMachine m;
    m.WriteFile("a.txt", "abc");
    struct {
        DWORD access;
        bool read, write;
    } cases[] = {{0, false, false},
                 {win::GENERIC_READ, true, false},
                 {win::GENERIC_WRITE, false, true},
                 {kRW, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access);
        HANDLE h = Open(u"C:\\a.txt", c.access, win::OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buf[3];
        DWORD done;
        SetLastError(0);
        EXPECT_EQ(win::ReadFile(h, buf, 3, &done, nullptr), c.read);
        EXPECT_EQ(GetLastError(), c.read ? 0u : 5u);
        SetLastError(0);
        EXPECT_EQ(win::WriteFile(h, "xyz", 3, &done, nullptr), c.write);
        EXPECT_EQ(GetLastError(), c.write ? 0u : 5u);
        win::BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(win::GetFileInformationByHandle(h, &info));  // query works with any access
        EXPECT_TRUE(win::CloseHandle(h));
    }
}

TEST(Files, InformationByHandle) {
    TempMachine m;
    m.WriteFile("Dir/five.txt", "12345");
    m.WriteFile("Dir/.hidden", "");
    const fs::path host = m.DriveC() / "Dir" / "five.txt";
    // A second hard link makes the link count 2.
    ASSERT_EQ(::link(host.c_str(), (m.DriveC() / "Dir" / "second").c_str()), 0);
    // Last access 2002-02-03 02:05:06.1234567 UTC, last write 2001-02-03 04:05:06.789 UTC.
    const timespec times[2] = {{1012701906, 123456700}, {981173106, 789000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);

    HANDLE h = Open(u"C:\\dir\\FIVE.txt", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    win::BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    // The file index is the host inode number split into two halves.
    EXPECT_EQ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, st.st_ino);
    EXPECT_EQ(info.dwVolumeSerialNumber, 0x1234ABCDu);
    // 981173106 s after 1970 plus the 11644473600 s from 1601, in 100 ns units.
    EXPECT_EQ(Ticks(info.ftLastWriteTime), (981173106ull + 11644473600ull) * 10000000 + 7890000);
    EXPECT_EQ(Ticks(info.ftLastAccessTime), (1012701906ull + 11644473600ull) * 10000000 + 1234567);
    // The creation time is only checked as set, since the host does not let the test choose it.
    EXPECT_NE(Ticks(info.ftCreationTime), 0u);
    win::CloseHandle(h);

    h = Open(u"C:\\Dir\\.hidden", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(win::GetFileInformationByHandle(h, &info));
    // A name starting with a dot reports only the hidden attribute.
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    win::CloseHandle(h);
}

TEST(Files, AttributesOfPaths) {
    TempMachine m;
    m.WriteFile("Dir/file.txt", "x");
    m.WriteFile("ro.txt", "x");
    m.WriteFile(".hid", "x");
    ASSERT_EQ(::chmod((m.DriveC() / "ro.txt").c_str(), 0444), 0);
    fs::create_symlink("Dir", m.DriveC() / "dirlink");
    fs::create_symlink("Dir/file.txt", m.DriveC() / "filelink");
    fs::create_symlink(m.Folder(), m.DriveC() / "outlink");
    struct {
        LPCWSTR path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {u"C:\\dir\\file.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
        {u"C:\\Dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY, 0},
        {u"C:\\.hid", FILE_ATTRIBUTE_HIDDEN, 0},
        {u"C:\\dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"C:\\filelink", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {u"C:\\outlink", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {u"C:\\missing", INVALID_FILE_ATTRIBUTES, 2},
        {u"C:\\missing\\x", INVALID_FILE_ATTRIBUTES, 3},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(win::GetFileAttributesW(c.path), c.attributes);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(Files, FileTimeFromUnix) {
    struct {
        std::int64_t seconds, nanoseconds;
        std::uint64_t ticks;
    } cases[] = {
        {0, 0, 116444736000000000ull},
        {1, 550, 116444736010000005ull},
        {-11644473600, 0, 0},
        {-11644473601, 0, 0},  // before 1601
        {-1, 999999999, 116444735999999999ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Ticks(win::FileTimeFromUnix(c.seconds, c.nanoseconds)), c.ticks);
    }
}

}  // namespace
