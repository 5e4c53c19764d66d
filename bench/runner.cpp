// halvard_bench_run CASE ARGS...: one run of one benchmark case of ours in a
// process of its own, linked to libhalvard.so as a front end is. It prints
// what it found as "key value" lines for the driver to check.
//
//   ntfs-load X            LoadVolume of drive X (the machine map names its image)
//   ntfs-raw X             OpenDrive, AddNTFSVolume2
//   fat-load X             OpenDrive, LoadFATVolume, CloseDrive
//   walk DIR               AddDirectory of a Windows path
//   load FILE              LoadFromFile
//   save FILE OUT          LoadFromFile, then SaveToFile to OUT
//   read HOSTFILE          reads a host file into one buffer (the floor of a load)
//   search FILE [EXT]      LoadFromFile, then flat searches timed inside the process
//   compare FILE           two loads of FILE, CompareEntries of every pair, SubtractArray
//   build N OUT            builds an index of N described entries and saves it to OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PXFileArray.h"

namespace {

// Converts a narrow command-line string to UTF-16 through std::filesystem::path, which decodes it
// in the native narrow encoding; every path and pattern handed to the library goes through here.
std::u16string Text(const char* s) { return std::filesystem::path(s).u16string(); }

// Seconds on the monotonic clock as a double. The epoch is arbitrary, so only the difference
// between two calls means anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Turns a library result into this process's exit code. Only a result of exactly 1 counts as
// success and prints the "items" line. Any other result prints the failed step and its
// GetLastError code to stderr, returns 1 and prints no items line.
int Items(CPXFileArray& index, int result, const char* what) {
    if (result != 1) {
        std::fprintf(stderr, "%s failed (error %u)\n", what, GetLastError());
        return 1;
    }
    std::printf("items %u\n", index.GetItemCount(1));
    return 0;
}

// Opens the file for reading through the library's CreateFileW and hands the handle to
// LoadFromFile. The handle is closed whether or not the load worked. A file that cannot be opened
// gives false before any load is tried.
bool Load(CPXFileArray& index, const char* file) {
    const std::u16string path = Text(file);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const int ok = index.LoadFromFile(h);
    CloseHandle(h);
    return ok == 1;
}

// The floor case: reads the host file with plain POSIX calls into one heap buffer sized by fstat.
// It loops because read may return fewer bytes than asked; a zero or negative read stops the case
// with exit 1.
int ReadWhole(const char* file) {
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> buffer(new char[size]);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer.get() + done, size - done);
        if (n <= 0) return 1;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::printf("bytes %zu\n", done);
    return 0;
}

// Loads the index once, then times five complete find walks. With no extension argument the filter
// pointer is null, so the walk is unfiltered. The pattern string must live through the loop
// because the filter keeps only its pointer.
int Search(const char* file, const char* extension) {
    CPXFileArray index;
    if (!Load(index, file)) return 1;
    const std::u16string pattern = extension ? Text(extension) : u"";
    // Value-initialized, so every field except the pattern is zero.
    PX_FINDFILTER filter{};
    filter.lpszExtensionPattern = pattern.c_str();
    std::vector<double> times;
    long found = 0;
    for (int run = 0; run < 5; ++run) {
        const double start = Now();
        // Reset on each run, so the printed count belongs to the last run and is not a sum of
        // five.
        found = 0;
        DWORD at = 0;
        // A null handle means nothing matched; the run still records its time.
        HANDLE find = index.FindFirstFileW(at, extension ? &filter : nullptr);
        if (find) {
            do ++found;
            while (index.FindNextFileW(find, at));
            index.FindClose(find);
        }
        times.push_back(Now() - start);
    }
    // With five sorted samples, index 2 is the median.
    std::sort(times.begin(), times.end());
    std::printf("entries %u\nfound %ld\nseconds %.9f\n", index.GetItemCount(1), found, times[2]);
    return 0;
}

// Loads the same file twice, so both arrays hold the same entries at the same offsets, and one
// offset can address both in CompareEntries.
int Compare(const char* file) {
    CPXFileArray a, b;
    if (!Load(a, file) || !Load(b, file)) return 1;
    DWORD size = 0;
    const BYTE* raw = static_cast<const BYTE*>(a.GetRawData(&size));
    double start = Now();
    long same = 0;
    // Walks a's raw buffer: the two bytes at each offset give the distance to the next entry, and
    // a zero distance ends the walk. The first comparison therefore happens after the first step,
    // not at offset 0; a first WORD of 40 puts it at offset 40.
    for (DWORD at = 0;;) {
        WORD step;
        // Copied with memcpy because the offset need not be aligned for a WORD read.
        std::memcpy(&step, raw + at, 2);
        if (!step) break;
        at += step;
        same += a.CompareEntries(at, b, at, PXFA_CMP_NAME | PXFA_CMP_SIZE_EQUAL | PXFA_CMP_TIME_EQUAL);
    }
    std::printf("pairs %u\nequal %ld\ncompare %.9f\n", a.GetItemCount(1), same, Now() - start);
    start = Now();
    // Timed separately from the compare loop; the count printed after it is what remains in a.
    a.SubtractArray(b, PXFA_CMP_NAME | PXFA_CMP_PARENT);
    std::printf("left %u\nsubtract %.9f\n", a.GetItemCount(1), Now() - start);
    return 0;
}

// The digits are ASCII, so widening each char gives the UTF-16 text without any conversion.
std::u16string Num(long v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Adds one entry described only by data, with no real file behind it. Its write time is a fixed
// base plus its size, so entries differ in time as they do in size. The name is copied with its
// terminating zero, two bytes per character, so it must fit cFileName.
void AddDescribed(CPXFileArray& a, const std::u16string& path, DWORD attributes, ULONGLONG size) {
    _tagPXFA_FILEINFO info{};
    info.dwFileAttributes = attributes;
    info.qwFileSize = size;
    info.qwLastWriteTime = 0x01DA000000000000ULL + size;
    std::memcpy(info.cFileName, path.c_str(), 2 * (path.size() + 1));
    a.Add(nullptr, &info, 0, 0, nullptr);
}

// Folders of 100 folders of 100 files; one file in ten is a ".txt".
int Build(long entries, const char* file) {
    // Cycled by f % 10, so in each folder file0, file10 and so on take ".txt": one file in ten.
    static const char16_t* const kExtensions[] = {u".txt", u".doc", u".jpg", u".dll", u".exe",
                                                  u".dat", u".log", u".ini", u".xml", u".png"};
    CPXFileArray a;
    AddDescribed(a, u"V:", FILE_ATTRIBUTE_DIRECTORY, 0);
    long made = 1;
    // made counts every entry including the root, and every level checks it, so the tree stops at
    // exactly N entries. Each top folder holds 1 + 100 × (1 + 100) = 10101 entries, so N =
    // 1,000,000 gives the root plus exactly 99 full top folders.
    for (long top = 0; made < entries; ++top) {
        const std::u16string t = u"V:\\top" + Num(top);
        AddDescribed(a, t, FILE_ATTRIBUTE_DIRECTORY, 0);
        ++made;
        for (long mid = 0; mid < 100 && made < entries; ++mid) {
            const std::u16string m = t + u"\\folder" + Num(mid);
            AddDescribed(a, m, FILE_ATTRIBUTE_DIRECTORY, 0);
            ++made;
            // A file's size is the running count made, so every file gets a distinct size and
            // therefore a distinct write time.
            for (long f = 0; f < 100 && made < entries; ++f, ++made)
                AddDescribed(a, m + u"\\file" + Num(f) + kExtensions[f % 10], FILE_ATTRIBUTE_ARCHIVE,
                             static_cast<ULONGLONG>(made));
        }
    }
    const std::u16string out = Text(file);
    HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Passing 0 makes Items report "CreateFileW failed" and return 1.
    if (h == INVALID_HANDLE_VALUE) return Items(a, 0, "CreateFileW");
    const int ok = a.SaveToFile(h);
    CloseHandle(h);
    return Items(a, ok, "SaveToFile");
}

// Dispatches on the case name. A case runs only when its arguments are present; otherwise control
// reaches the usage message and exit 2, which is kept apart from the failure exit 1.
int Main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const char* arg = argc > 2 ? argv[2] : nullptr;
    CPXFileArray index;
    if (what == "ntfs-load" && arg) {
        const std::u16string path = Text(arg);
        return Items(index, index.LoadVolume(path.c_str(), nullptr, 0), "LoadVolume");
    }
    if (what == "ntfs-raw" && arg) {
        // The drive letter is the first byte of the argument ("N:" gives 'N') widened to WCHAR;
        // the whole argument is then passed as the volume path.
        if (!index.OpenDrive(static_cast<WCHAR>(arg[0]))) return Items(index, 0, "OpenDrive");
        const std::u16string path = Text(arg);
        return Items(index, index.AddNTFSVolume2(path.c_str(), nullptr, 0), "AddNTFSVolume2");
    }
    if (what == "fat-load" && arg) {
        if (!index.OpenDrive(static_cast<WCHAR>(arg[0]))) return Items(index, 0, "OpenDrive");
        const std::u16string path = Text(arg);
        const int ok = index.LoadFATVolume(path.c_str());
        // The result is kept in ok before CloseDrive, so the item count is printed after the drive
        // is closed.
        index.CloseDrive();
        return Items(index, ok, "LoadFATVolume");
    }
    if (what == "walk" && arg) {
        const std::u16string path = Text(arg);
        return Items(index, index.AddDirectory(path.c_str(), 0, 0, nullptr, 0), "AddDirectory");
    }
    // Maps the bool back to the library's 1-or-0 convention that Items expects.
    if (what == "load" && arg) return Items(index, Load(index, arg) ? 1 : 0, "LoadFromFile");
    if (what == "save" && arg && argc > 3) {
        if (!Load(index, arg)) return Items(index, 0, "LoadFromFile");
        const std::u16string out = Text(argv[3]);
        HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Items(index, 0, "CreateFileW");
        const int ok = index.SaveToFile(h);
        CloseHandle(h);
        return Items(index, ok, "SaveToFile");
    }
    if (what == "read" && arg) return ReadWhole(arg);
    if (what == "search" && arg) return Search(arg, argc > 3 ? argv[3] : nullptr);
    if (what == "compare" && arg) return Compare(arg);
    if (what == "build" && arg && argc > 3) return Build(std::atol(arg), argv[3]);
    std::fprintf(stderr, "usage: halvard_bench_run CASE ARGS (see the source)\n");
    return 2;
}

}  // namespace

// Any std::exception, such as one from a std::filesystem conversion, ends the run with its message
// and exit 1 instead of terminating.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
