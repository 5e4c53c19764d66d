// Where openat2 is refused as a call (a sandbox's filter answering EPERM, a
// kernel without it answering ENOSYS), files are opened one name at a time
// and every call answers as it does with openat2: the same items reached,
// the same errors, no link followed on the way or at the end, nothing
// reached outside the drive's root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "refused_call.h"
#include "temp_machine.h"
#include "win/beneath.h"
#include "win/text.h"
#include "win/volume.h"
#include "win/win.h"

namespace {

namespace fs = std::filesystem;
using halvard::testing::TempMachine;
using halvard::testing::WithCallRefused;

// The flags for an exact opening. In the expected results, such an opening is refused with 5 when
// a link lies on the way, at the end, or in a folder's handle.
constexpr DWORD kExactly = win::FILE_FLAG_POSIX_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

// Errors become text, so each case's outcome is a string that can be compared whole between runs.
std::string Error() { return "error " + std::to_string(GetLastError()); }

// What a handle reads, or the error of its opening.
std::string ReadAll(HANDLE h) {
    // A valid handle is closed after one read of at most 256 bytes.
    if (h == INVALID_HANDLE_VALUE) return Error();
    char buffer[256];
    DWORD read = 0;
    const BOOL ok = win::ReadFile(h, buffer, sizeof buffer, &read, nullptr);
    win::CloseHandle(h);
    return ok ? "read '" + std::string(buffer, read) + "'" : Error();
}

// Reads the content only when the access includes GENERIC_READ. Other openings report "opened" and
// are closed at once.
std::string Opened(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags) {
    SetLastError(0);
    HANDLE h = win::CreateFileW(path, access, kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error();
    if (access & win::GENERIC_READ) return ReadAll(h);
    win::CloseHandle(h);
    return "opened";
}

std::string Attributes(LPCWSTR path) {
    SetLastError(0);
    const DWORD a = win::GetFileAttributesW(path);
    return a == INVALID_FILE_ATTRIBUTES ? Error() : "attributes " + std::to_string(a);
}

std::string Listing(LPCWSTR pattern) {
    SetLastError(0);
    WIN32_FIND_DATAW data{};
    HANDLE find = win::FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return Error();
    std::string names;
    do {
        names += win::Utf16ToUtf8(data.cFileName) + " ";
    } while (win::FindNextFileW(find, &data));
    win::FindClose(find);
    return names;
}

std::string InFolder(LPCWSTR folder, std::u16string_view name) {
    SetLastError(0);
    // The folder itself is opened exactly, with backup semantics so that a folder can be opened.
    // The item is then opened by one name relative to that handle, and the folder handle is closed
    // before the read.
    HANDLE f = win::CreateFileW(folder, 0, kShareAll, nullptr, win::OPEN_EXISTING,
                                kExactly | win::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Error();
    win::BY_HANDLE_FILE_INFORMATION info{};
    HANDLE item = win::OpenExactlyInFolder(f, name, win::GENERIC_READ, info);
    win::CloseHandle(f);
    return ReadAll(item);
}

// A global, since Case::run is a plain function pointer and cannot capture. The test sets it
// before the first RunAll.
fs::path docsFolder;  // C:\Docs on the host

// A file created and deleted, a folder created (and removed again on the host).
std::string CreatedAndRemoved() {
    SetLastError(0);
    // new.txt is created and deleted through the calls, and NewDir is removed on the host. Each
    // run therefore starts from the same tree, and the outputs can be equal.
    const std::string made = Opened(u"C:\\Docs\\new.txt", win::GENERIC_WRITE, win::CREATE_NEW, 0);
    const std::string gone = win::DeleteFileW(u"C:\\Docs\\new.txt") ? "deleted" : Error();
    const std::string dir = win::CreateDirectoryW(u"C:\\Docs\\NewDir", nullptr) ? "made" : Error();
    fs::remove(docsFolder / "NewDir");
    return made + ", " + gone + ", " + dir;
}

struct Case {
    const char* what;
    std::string (*run)();
};

// C:\Docs holds a.txt, a link Inside to the folder C:\Real (which holds
// Sub\b.txt), a link Out to a folder outside the root, a link Dangling to
// nothing and, where the file system keeps the flag, an append-only file
// that the host refuses to open for writing (EPERM).
const Case kCases[] = {
    {"a folder's attributes", [] { return Attributes(u"C:\\Docs"); }},
    {"a file's attributes", [] { return Attributes(u"C:\\Docs\\a.txt"); }},
    {"a missing file's attributes", [] { return Attributes(u"C:\\Docs\\none.txt"); }},
    {"the root's attributes", [] { return Attributes(u"C:\\"); }},
    {"a file read",
     [] { return Opened(u"C:\\Docs\\a.txt", win::GENERIC_READ, win::OPEN_EXISTING, 0); }},
    {"a file read by another case",
     [] { return Opened(u"C:\\DOCS\\A.TXT", win::GENERIC_READ, win::OPEN_EXISTING, 0); }},
    {"a file read through a link inside",
     [] {
         return Opened(u"C:\\Docs\\Inside\\Sub\\b.txt", win::GENERIC_READ, win::OPEN_EXISTING, 0);
     }},
    {"a file through a link out of the root",
     [] { return Opened(u"C:\\Docs\\Out\\hostname", win::GENERIC_READ, win::OPEN_EXISTING, 0); }},
    {"a file read exactly",
     [] { return Opened(u"C:\\Docs\\a.txt", win::GENERIC_READ, win::OPEN_EXISTING, kExactly); }},
    {"exactly, another case",
     [] { return Opened(u"C:\\Docs\\A.TXT", win::GENERIC_READ, win::OPEN_EXISTING, kExactly); }},
    {"exactly, a link on the way",
     [] {
         return Opened(u"C:\\Docs\\Inside\\Sub\\b.txt", win::GENERIC_READ, win::OPEN_EXISTING,
                       kExactly);
     }},
    {"exactly, a link at the end",
     [] {
         return Opened(u"C:\\Docs\\Inside", 0, win::OPEN_EXISTING,
                       kExactly | win::FILE_FLAG_BACKUP_SEMANTICS);
     }},
    {"exactly, a file on the way",
     [] {
         return Opened(u"C:\\Docs\\a.txt\\b.txt", win::GENERIC_READ, win::OPEN_EXISTING, kExactly);
     }},
    {"exactly, a folder missing on the way",
     [] {
         return Opened(u"C:\\Docs\\none\\b.txt", win::GENERIC_READ, win::OPEN_EXISTING, kExactly);
     }},
    {"exactly, in a folder's handle", [] { return InFolder(u"C:\\Real\\Sub", u"b.txt"); }},
    {"exactly, a link in a folder's handle", [] { return InFolder(u"C:\\Docs", u"Inside"); }},
    {"created and removed", CreatedAndRemoved},
    {"created at a dangling link",
     [] { return Opened(u"C:\\Docs\\Dangling", win::GENERIC_WRITE, win::CREATE_NEW, 0); }},
    {"a listing", [] { return Listing(u"C:\\Docs\\*"); }},
    {"a listing through a link inside", [] { return Listing(u"C:\\Docs\\Inside\\Sub\\*"); }},
    {"a listing through a link out of the root", [] { return Listing(u"C:\\Docs\\Out\\*"); }},
    {"an append-only file opened for writing",
     [] { return Opened(u"C:\\Docs\\log.txt", win::GENERIC_WRITE, win::OPEN_EXISTING, 0); }},
};

std::string RunAll() {
    std::string out;
    // One line per case, "what: result", so a difference in any case shows in the compared text.
    for (const Case& c : kCases) out += std::string(c.what) + ": " + c.run() + "\n";
    return out;
}

TEST(RefusedOpenat2, EveryCallAnswersAsWithIt) {
    TempMachine m;
    m.WriteFile("Docs/a.txt", "alpha");
    m.WriteFile("Real/Sub/b.txt", "beta");
    m.WriteFile("Docs/log.txt", "appended");
    const fs::path docs = m.DriveC() / "Docs";
    docsFolder = docs;
    fs::create_directory_symlink(m.DriveC() / "Real", docs / "Inside");
    // Out points at /etc, so "C:\Docs\Out\hostname" would read /etc/hostname if the link were
    // followed out of the root.
    fs::create_directory_symlink("/etc", docs / "Out");
    fs::create_symlink(m.DriveC() / "nothing", docs / "Dangling");
    const fs::path appendOnly = docs / "log.txt";
    // chattr +a can fail where the file system lacks the flag or the process may not set it. Its
    // error output is discarded, and flagKept decides whether the append-only check and the
    // cleanup run.
    const bool flagKept =
        std::system(("chattr +a '" + appendOnly.string() + "' 2>/dev/null").c_str()) == 0;

    // The reference output, taken while openat2 is available. The lines checked below show links
    // refused in exact openings and a link out of the root refused, while a link inside is still
    // followed.
    const std::string withIt = RunAll();
    // What the rule asks of a few of them, with openat2.
    for (const char* line :
         {"exactly, a link on the way: error 5\n", "exactly, a link at the end: error 5\n",
          "exactly, a link in a folder's handle: error 5\n",
          "a file read through a link inside: read 'beta'\n",
          "a file through a link out of the root: error 5\n"})
        EXPECT_NE(withIt.find(line), std::string::npos) << line << "in\n" << withIt;
    // Error 5 for the append-only file is expected only where the flag was actually set.
    if (flagKept) {
        EXPECT_NE(withIt.find("append-only file opened for writing: error 5\n"), std::string::npos);
    }

    // WithCallRefused makes SYS_openat2 fail with the given errno while RunAll runs. The output
    // must match the reference line for line, so the name-by-name opening gives the same items and
    // errors.
    for (int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error == EPERM ? "openat2 refused with EPERM" : "openat2 refused with ENOSYS");
        EXPECT_EQ(WithCallRefused(SYS_openat2, error, RunAll), withIt);
    }
    // The flag is cleared so the file can be removed along with the temporary machine.
    if (flagKept) std::system(("chattr -a '" + appendOnly.string() + "'").c_str());
}

// Below a folder: for each path and set of open flags, what the opening
// gives (the kind of item opened, or the host's error).
std::string OpeningsBelow(int folder) {
    // The paths cover a real folder and file, a link to a folder and one to a file, a name below a
    // link, a file used as a folder, missing names, ".", an absolute path and a doubled slash.
    const char* const paths[] = {"real", "real/f", "link", "flink",  "link/f", "real/f/x",
                                 "none", "none/x", ".",    "real/.", "/etc",   "real//f"};
    const int flags[] = {O_PATH,
                         O_PATH | O_NOFOLLOW,
                         O_PATH | O_DIRECTORY,
                         O_PATH | O_DIRECTORY | O_NOFOLLOW,
                         O_RDONLY,
                         O_RDONLY | O_DIRECTORY,
                         O_RDONLY | O_NOFOLLOW,
                         O_RDONLY | O_NONBLOCK | O_NOCTTY,
                         O_WRONLY | O_CREAT | O_NOFOLLOW,
                         O_WRONLY | O_CREAT | O_EXCL};
    std::string out;
    for (const char* path : paths) {
        for (int f : flags) {
            // Nothing new is made: only existing names and links are opened to create.
            if ((f & O_CREAT) &&
                (std::strcmp(path, "none") == 0 || std::strcmp(path, "none/x") == 0))
                continue;
            const int fd = win::OpenBeneath(folder, path, f, 0600);
            // Flags are printed as a number and errors as strerror text, so two runs compare as
            // plain strings.
            std::string what = std::string(path) + " " + std::to_string(f) + ": ";
            struct stat st {};
            if (fd < 0) {
                what += std::strerror(errno);
            } else {
                ::fstat(fd, &st);
                // O_PATH with O_NOFOLLOW on a link gives a descriptor for the link itself, which
                // fstat reports as a link.
                what += S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "folder" : "file";
                ::close(fd);
            }
            out += what + "\n";
        }
    }
    return out;
}

TEST(RefusedOpenat2, OpeningBelowAFolderGivesWhatOpenat2Gives) {
    TempMachine m;
    m.WriteFile("below/real/f", "f");
    const fs::path below = m.DriveC() / "below";
    fs::create_directory_symlink(below / "real", below / "link");
    fs::create_symlink(below / "real/f", below / "flink");
    // An O_PATH descriptor of below is the base for every opening, and the same descriptor serves
    // all three runs.
    const int folder = ::open(below.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string withIt = OpeningsBelow(folder);
    for (int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error == EPERM ? "openat2 refused with EPERM" : "openat2 refused with ENOSYS");
        EXPECT_EQ(WithCallRefused(SYS_openat2, error, [&] { return OpeningsBelow(folder); }),
                  withIt);
    }
    ::close(folder);
}

}  // namespace
