// Names another user can plant in a shared folder: a symbolic link at a name
// that is created, truncated or removed is never followed, and removing one
// name of a read-only file leaves the file's mode to its other names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_machine.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;

// Reads a file on the host directly, not through the win layer, to see what the calls did.
std::string ReadHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens with read and delete sharing, so callers vary only the access and the disposition.
HANDLE Open(LPCWSTR path, DWORD access, DWORD disposition) {
    return win::CreateFileW(path, access, win::FILE_SHARE_READ | win::FILE_SHARE_DELETE, nullptr,
                            disposition, 0, nullptr);
}

TEST(PlantedLink, CreatingNeverFollowsALinkAtTheName) {
    TempMachine m;
    m.MakeDir("Shared");
    m.MakeDir("Elsewhere");
    m.WriteFile("Elsewhere/kept.txt", "kept");
    // The dangling link's target lies inside the drive, so a create that followed the link would
    // make made.txt there.
    const fs::path dangling = m.DriveC() / "Elsewhere/made.txt";
    fs::create_symlink(dangling, m.DriveC() / "Shared/dangling");
    fs::create_symlink(m.DriveC() / "Elsewhere/kept.txt", m.DriveC() / "Shared/existing");
    struct Case {
        DWORD access;
        DWORD disposition;
        DWORD error;
    } const cases[] = {
        {win::GENERIC_WRITE, win::CREATE_NEW, ERROR_FILE_EXISTS},
        {win::GENERIC_WRITE, win::CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {0, win::OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {win::DELETE, win::OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    // Each opening that would create, truncate or remove through the link is refused with access
    // denied, and CREATE_NEW sees the name as taken. The upper-case name checks that a
    // case-insensitive match reaches the link too.
    for (const Case& c : cases) {
        for (LPCWSTR name :
             {u"C:\\Shared\\dangling", u"C:\\Shared\\DANGLING", u"C:\\Shared\\existing"}) {
            SetLastError(0);
            EXPECT_EQ(Open(name, c.access, c.disposition), INVALID_HANDLE_VALUE) << c.disposition;
            EXPECT_EQ(GetLastError(), c.error) << c.disposition;
        }
    }
    // After all cases, the link's target was never made, kept.txt is unchanged, and the link
    // itself is still in place.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
    EXPECT_EQ(ReadHost(m.DriveC() / "Elsewhere/kept.txt"), "kept");
    EXPECT_TRUE(fs::is_symlink(m.DriveC() / "Shared/dangling"));

    // Reading still goes through a link inside the drive.
    HANDLE h = Open(u"C:\\Shared\\existing", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    win::CloseHandle(h);
}

TEST(PlantedLink, RemovingOneNameOfAReadOnlyFileKeepsItsMode) {
    TempMachine m;
    m.WriteFile("Backups/v.bin", "volume");
    const fs::path host = m.DriveC() / "Backups/v.bin";
    const fs::path other = m.DriveC() / "Snapshot.bin";
    // A second hard link is made, then read-only mode is set on the shared inode, so both names
    // see 0444.
    ASSERT_EQ(::link(host.c_str(), other.c_str()), 0);
    ASSERT_EQ(::chmod(host.c_str(), 0444), 0);
    constexpr DWORD kRemove =
        win::FILE_DISPOSITION_FLAG_DELETE | win::FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;

    HANDLE h = Open(u"C:\\Backups\\v.bin", win::DELETE, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // With POSIX semantics, a read-only file gives access denied; without them, the flags are
    // refused as invalid. Adding the flag that ignores the read-only attribute removes the name.
    win::FILE_DISPOSITION_INFO_EX info{kRemove};
    SetLastError(0);
    EXPECT_FALSE(
        win::SetFileInformationByHandle(h, win::FileDispositionInfoEx, &info, sizeof info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // read-only, as DeleteFileW says
    info.Flags = win::FILE_DISPOSITION_FLAG_DELETE;
    EXPECT_FALSE(
        win::SetFileInformationByHandle(h, win::FileDispositionInfoEx, &info, sizeof info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    info.Flags = kRemove | win::FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    EXPECT_TRUE(win::SetFileInformationByHandle(h, win::FileDispositionInfoEx, &info, sizeof info));
    EXPECT_FALSE(fs::exists(host));
    struct stat st {};
    // The other name keeps mode 0444 and is now the only link, so removing one name left the
    // inode's mode unchanged.
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_nlink, 1u);
    // The name is gone: a second removal finds nothing.
    EXPECT_FALSE(
        win::SetFileInformationByHandle(h, win::FileDispositionInfoEx, &info, sizeof info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    win::CloseHandle(h);

    // Without DELETE access the name stays.
    h = Open(u"C:\\Snapshot.bin", win::GENERIC_READ, win::OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(
        win::SetFileInformationByHandle(h, win::FileDispositionInfoEx, &info, sizeof info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    win::CloseHandle(h);
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
