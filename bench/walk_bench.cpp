// AddDirectory over a generated tree of EntryCount() files in 1000 folders,
// against `find -printf` of sizes, times and types: find alone reads no file
// data, while the index keeps sizes and times, so the fair peer reads them too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace

void RunWalkBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path root = fs::path(workDir) / ("tree-" + std::to_string(files));
    MakeTree(root, files, 1000);
    const std::u16string dir = bench::WindowsPath(root.string());
    // The runner takes the path as UTF-8 and runs on the default machine (C: is "/").
    const bench::Command ours{{bench::RunnerPath(), "walk", fs::path(dir).string()}, {"HALVARD_MACHINE"}};
    const bench::Command find{{"find", root.string(), "-printf", "%s %T@ %A@ %y\\n"}, {}};
    const bench::Result r = bench::Compare(ours, find, bench::Runs());
    const double items = bench::ValueOf(r.oursOutput, "items");
    if (r.ok && items < files) std::printf("  AddDirectory indexed only %.0f entries\n", items);
    bench::Report("walk " + std::to_string(files) + " files", r, "find -printf", 1.2, "within 1.2x");
}
