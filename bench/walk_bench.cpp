// AddDirectory against `find -printf` of sizes, times and types: find alone
// reads no file data, while the index keeps sizes and times, so the fair peer
// reads them too. Two tree shapes: EntryCount() files in 1000 folders, and one
// folder of many subfolders (two in five of EntryCount(), each holding one
// file), the shape of a component store, where a cost per sibling shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& file) {
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
}

// `files` files spread over `folders` folders of `root`.
void MakeTree(const fs::path& root, long files, long folders) {
    const fs::path marker = root.string() + ".complete";
    if (fs::exists(marker)) return;
    fs::remove_all(root);
    for (long d = 0; d < folders; ++d) {
        const fs::path dir = root / ("folder" + std::to_string(d));
        fs::create_directories(dir);
        for (long f = d; f < files; f += folders) Touch(dir / ("file" + std::to_string(f) + ".dat"));
    }
    Touch(marker);
}

void Walk(const fs::path& root, const std::string& name, long expected) {
    const std::u16string dir = bench::WindowsPath(root.string());
    // The runner takes the path as UTF-8 and runs on the default machine (C: is "/").
    const bench::Command ours{{bench::RunnerPath(), "walk", fs::path(dir).string()}, {"HALVARD_MACHINE"}};
    const bench::Command find{{"find", root.string(), "-printf", "%s %T@ %A@ %y\\n"}, {}};
    const bench::Result r = bench::Compare(ours, find, bench::Runs());
    const double items = bench::ValueOf(r.oursOutput, "items");
    if (r.ok && items < expected) std::printf("  AddDirectory indexed only %.0f entries\n", items);
    bench::Report(name, r, "find -printf", 1.2, "within 1.2x");
}

}  // namespace

void RunWalkBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path tree = fs::path(workDir) / ("tree-" + std::to_string(files));
    MakeTree(tree, files, 1000);
    Walk(tree, "walk " + std::to_string(files) + " files", files);

    const long wide = 2 * files / 5;
    const fs::path flat = fs::path(workDir) / ("wide-" + std::to_string(wide));
    MakeTree(flat, wide, wide);
    Walk(flat, "walk one folder of " + std::to_string(wide) + " folders", 2 * wide);
}
