// A small front end of the file index: walks a folder tree into a
// CPXFileArray, prints what it found, and saves the index to a file and
// loads it back.
//
//   halvard_demo [host-folder]     (default: the current folder)
//   halvard_demo --ntfs <image>    indexes an NTFS image with LoadVolume and
//                                  searches it for "*.txt"
//
// It runs on the default machine, where C: is the host's "/", so a host
// folder /a/b is the Windows path C:\a\b.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "PXFileArray.h"

namespace {

std::u16string ToWindowsPath(const std::filesystem::path& host) {
    std::u16string out = u"C:";
    for (char16_t c : host.generic_u16string()) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    return std::filesystem::path(text).string();
}

struct Progress {
    std::uint64_t added = 0;
    std::vector<DWORD> samples;
    // On a terminal the count is redrawn in place; in a file or pipe each
    // count is a line of its own.
    bool inPlace = isatty(STDERR_FILENO) != 0;
};

void ShowProgress(const Progress& p, bool last) {
    std::fprintf(stderr, p.inPlace ? "\rindexed %llu items%s" : "indexed %llu items%s",
                 static_cast<unsigned long long>(p.added), p.inPlace && !last ? "" : "\n");
}

std::int64_t OnItem(DWORD phase, std::uint64_t context, std::uint64_t, std::int64_t offset) {
    auto* p = reinterpret_cast<Progress*>(context);
    if (phase != 2) return 0;
    if (++p->added % 1000 == 0) {
        ShowProgress(*p, false);
    }
    if (p->samples.size() < 5 || p->added % 997 == 0) {
        if (p->samples.size() < 10) p->samples.push_back(static_cast<DWORD>(offset));
    }
    return 0;
}

// The NTFS mode: the image becomes the device of drive N: of a machine map
// of its own. The map is read when the library loads, so the demo runs
// itself again with HALVARD_MACHINE naming it.
int NtfsDemo(char** argv) {
    const std::filesystem::path image = std::filesystem::absolute(argv[2]);
    if (!std::getenv("HALVARD_DEMO_NTFS")) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("halvard-demo-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "n");
        std::ofstream(dir / "machine.ini")
            << "[machine]\n[drive N]\ntype = fixed\nroot = n\ndevice = " << image.string() << "\n";
        setenv("HALVARD_MACHINE", (dir / "machine.ini").c_str(), 1);
        setenv("HALVARD_DEMO_NTFS", "1", 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = "'" + self + "' --ntfs '" + image.string() + "'";
        const int status = std::system(command.c_str());
        std::filesystem::remove_all(dir);
        return status == 0 ? 0 : 1;
    }
    std::printf("Indexing the NTFS image %s as drive N:\n", image.c_str());
    CPXFileArray index;
    const auto start = std::chrono::steady_clock::now();
    const int ok = index.LoadVolume(u"N:\\", nullptr, 0);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    if (!ok) {
        std::printf("LoadVolume failed (error %u)\n", GetLastError());
        return 1;
    }
    std::printf("Entries: %u, in %.3f s\n", index.GetItemCount(1), elapsed.count());

    PX_FINDFILTER filter{};
    filter.dwFlags = PXFA_FIND_SUBTREE | PXFA_FIND_NO_NTFS_METADATA;
    filter.lpszStartDirectory = u"";
    filter.lpszExtensionPattern = u"txt";
    DWORD entry = 0;
    HANDLE find = index.FindFirstFileW(entry, &filter);
    std::printf("Files named *.txt:\n");
    int shown = 0;
    for (int more = find != nullptr; more; more = index.FindNextFileW(find, entry)) {
        if (shown++ < 20) {
            std::printf("  %8llu bytes  %s\n", static_cast<unsigned long long>(index.GetSize(entry)),
                        ToUtf8(index.GetPathName(entry)).c_str());
        }
    }
    if (find) index.FindClose(find);
    std::printf("%d found\n", shown);
    return 0;
}

// The FAT mode: the image becomes the device of drive F: of a machine map of
// its own, and `root` (the image's tree as the file system shows it) the
// drive's folder; like the NTFS mode, the demo runs itself again with
// HALVARD_MACHINE naming the map.
int FatDemo(char** argv) {
    const std::filesystem::path image = std::filesystem::absolute(argv[2]);
    const std::filesystem::path root = std::filesystem::absolute(argv[3]);
    if (!std::getenv("HALVARD_DEMO_FAT")) {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("halvard-demo-fat-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "machine.ini") << "[machine]\n[drive F]\ntype = fixed\nroot = "
                                           << root.string() << "\ndevice = " << image.string()
                                           << "\n";
        setenv("HALVARD_MACHINE", (dir / "machine.ini").c_str(), 1);
        setenv("HALVARD_DEMO_FAT", "1", 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command =
            "'" + self + "' --fat '" + image.string() + "' '" + root.string() + "'";
        const int status = std::system(command.c_str());
        std::filesystem::remove_all(dir);
        return status == 0 ? 0 : 1;
    }
    std::printf("Indexing the FAT image %s as drive F:\n", image.c_str());
    CPXFileArray index;
    const auto start = std::chrono::steady_clock::now();
    if (!index.OpenDrive(u'F')) {
        std::printf("OpenDrive failed (error %u)\n", GetLastError());
        return 1;
    }
    const int type = index.GetFatSystem();
    const int ok = index.LoadFATVolume(u"F:");
    index.CloseDrive();
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::printf("FAT%d, LoadFATVolume gave %d: %u entries, in %.3f s\n", type, ok,
                index.GetItemCount(1), elapsed.count());
    // A few entries, found by a search with a name pattern.
    PX_FINDFILTER filter{};
    filter.dwFlags = PXFA_FIND_SUBTREE;
    filter.lpszStartDirectory = u"";
    filter.lpszNamePattern = u"*.txt";
    DWORD entry = 0;
    HANDLE find = index.FindFirstFileW(entry, &filter);
    std::printf("Files named *.txt:\n");
    int found = 0;
    for (int more = find != nullptr; more; more = index.FindNextFileW(find, entry)) {
        if (found++ < 12) {
            std::printf("  %8llu bytes  %s\n", static_cast<unsigned long long>(index.GetSize(entry)),
                        ToUtf8(index.GetPathName(entry)).c_str());
        }
    }
    if (find) index.FindClose(find);
    std::printf("%d found\n", found);
    return ok ? 0 : 1;
}

// Saves the index to a file through the library's own file functions, loads
// it into a second index and checks that both hold the same entries.
int SaveAndLoad(CPXFileArray& index) {
    const std::filesystem::path host =
        std::filesystem::temp_directory_path() / ("halvard-demo-" + std::to_string(getpid()) + ".idx");
    const std::u16string file = ToWindowsPath(host);
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        std::printf("Cannot create %s (error %u)\n", host.c_str(), GetLastError());
        return 1;
    }
    const int saved = index.SaveToFile(out);
    const DWORD saveError = GetLastError();
    CloseHandle(out);
    if (!saved) {
        std::printf("SaveToFile failed (error %u)\n", saveError);
        DeleteFileW(file.c_str());
        return 1;
    }
    CPXFileArray loaded;
    HANDLE in = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
    const int ok = in != INVALID_HANDLE_VALUE && loaded.LoadFromFile(in);
    const DWORD loadError = GetLastError();
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    DWORD size = 0;
    index.GetRawData(&size);
    std::printf("Saved to %s (%u bytes of entries) and loaded back: %s, %u entries\n", host.c_str(),
                size, ok ? "ok" : "FAILED", loaded.GetItemCount(1));
    if (!ok) std::printf("LoadFromFile failed (error %u)\n", loadError);
    DeleteFileW(file.c_str());
    return ok && loaded.GetItemCount(1) == index.GetItemCount(1) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--ntfs") return NtfsDemo(argv);
    if (argc > 3 && std::string(argv[1]) == "--fat") return FatDemo(argv);
    const std::filesystem::path host =
        std::filesystem::absolute(argc > 1 ? argv[1] : std::filesystem::current_path().string());
    const std::u16string dir = ToWindowsPath(host.lexically_normal());
    std::printf("Indexing %s (as %s)\n", host.c_str(), ToUtf8(dir).c_str());
    std::fflush(stdout);

    CPXFileArray index;
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    const int ok = index.AddDirectory(dir.c_str(), 0, 0, &OnItem,
                                      reinterpret_cast<std::uint64_t>(&progress));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    if (progress.inPlace || progress.added % 1000 != 0 || progress.added == 0) ShowProgress(progress, true);
    if (!ok) {
        std::printf("AddDirectory failed (error %u)\n", GetLastError());
        return 1;
    }

    std::printf("Items added: %llu, in %.3f s\n", static_cast<unsigned long long>(progress.added),
                elapsed.count());
    std::printf("A few entries, read back by offset:\n");
    for (DWORD offset : progress.samples) {
        std::printf("  %8u  %s\n", offset, ToUtf8(index.GetPathName(offset)).c_str());
    }
    return SaveAndLoad(index);
}
