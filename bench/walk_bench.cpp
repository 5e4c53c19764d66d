// AddDirectory over a generated tree of files in 1000 folders, against
// `find <dir> | wc -l` on the same tree.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "PXFileArray.h"
#include "bench.h"

namespace fs = std::filesystem;

namespace {

void MakeTree(const fs::path& root, long files, long folders) {
    const fs::path marker = root.string() + ".complete";
    if (fs::exists(marker)) return;
    fs::remove_all(root);
    for (long d = 0; d < folders; ++d) {
        const fs::path dir = root / ("folder" + std::to_string(d));
        fs::create_directories(dir);
        for (long f = d; f < files; f += folders) {
            const fs::path file = dir / ("file" + std::to_string(f) + ".dat");
            int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    std::FILE* m = std::fopen(marker.c_str(), "w");
    if (m) std::fclose(m);
}

std::u16string ToWindowsPath(const fs::path& host) {
    std::u16string out = u"C:";
    for (char16_t c : host.generic_u16string()) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

}  // namespace

void RunWalkBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path root = fs::absolute(fs::path(workDir) / ("tree-" + std::to_string(files)));
    MakeTree(root, files, 1000);
    const std::u16string dir = ToWindowsPath(root);

    std::uint64_t added = 0;
    const double ours = bench::BestOf(3, [&] {
        CPXFileArray index;
        added = 0;
        index.AddDirectory(dir.c_str(), 0, 0,
                           [](DWORD phase, std::uint64_t ctx, std::uint64_t, std::int64_t) -> std::int64_t {
                               if (phase == 2) ++*reinterpret_cast<std::uint64_t*>(ctx);
                               return 0;
                           },
                           reinterpret_cast<std::uint64_t>(&added));
    });
    if (added != static_cast<std::uint64_t>(files)) {
        std::printf("walk: indexed %llu files, expected %ld\n", static_cast<unsigned long long>(added), files);
    }
    const double theirs = bench::TimeCommand("find '" + root.string() + "' | wc -l > /dev/null", 3);
    bench::Report("walk " + std::to_string(files) + " files", ours, "find | wc -l", theirs,
                  "within 1.5x of find");
    // find alone reads no file data; the index keeps sizes and times, so the
    // fair peer also reads them.
    const double withData = bench::TimeCommand(
        "find '" + root.string() + "' -printf '%s %T@ %A@ %y\\n' | wc -l > /dev/null", 3);
    bench::Report("walk " + std::to_string(files) + " files", ours, "find -printf size,times",
                  withData, "within 1.5x of find");
}
