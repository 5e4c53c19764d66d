// A small front end of the file index: walks a folder tree into a
// CPXFileArray and prints what it found.
//
//   halvard_demo [host-folder]     (default: the current folder)
//
// It runs on the default machine, where C: is the host's "/", so a host
// folder /a/b is the Windows path C:\a\b.

#include <unistd.h>

#include <chrono>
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
};

std::int64_t OnItem(DWORD phase, std::uint64_t context, std::uint64_t, std::int64_t offset) {
    auto* p = reinterpret_cast<Progress*>(context);
    if (phase != 2) return 0;
    if (++p->added % 1000 == 0) {
        std::fprintf(stderr, "\rindexed %llu items", static_cast<unsigned long long>(p->added));
    }
    if (p->samples.size() < 5 || p->added % 997 == 0) {
        if (p->samples.size() < 10) p->samples.push_back(static_cast<DWORD>(offset));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path host =
        std::filesystem::absolute(argc > 1 ? argv[1] : std::filesystem::current_path().string());
    const std::u16string dir = ToWindowsPath(host.lexically_normal());
    std::printf("Indexing %s (as %s)\n", host.c_str(), ToUtf8(dir).c_str());

    CPXFileArray index;
    Progress progress;
    const auto start = std::chrono::steady_clock::now();
    const int ok = index.AddDirectory(dir.c_str(), 0, 0, &OnItem,
                                      reinterpret_cast<std::uint64_t>(&progress));
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "\rindexed %llu items\n", static_cast<unsigned long long>(progress.added));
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
    return 0;
}
