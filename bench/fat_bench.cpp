// OpenDrive and LoadFATVolume on a FAT32 image of EntryCount() files in
// folders of 200, made by mkfs.fat and mtools, against `fls -r -p`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

void RunFatBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path dir = fs::path(workDir) / ("fat32-" + std::to_string(files));
    const fs::path image = dir / "volume.img", root = dir / "root", done = dir / "complete";
    if (!fs::exists(done)) {
        fs::create_directories(dir);
        const std::string make = std::string("sh '") + HALVARD_SOURCE_DIR +
                                 "/tests/fixtures/make_fat_image.sh' 32 '" + image.string() +
                                 "' '" + root.string() + "' " + std::to_string(files) + " > /dev/null";
        if (std::system(make.c_str()) != 0) {
            std::printf("FAT bench: the image could not be made (mkfs.fat, mtools)\n");
            return;
        }
        std::ofstream(done) << "ok";
    }
    // Drive F: is the image, its files the tree extracted from it.
    const fs::path ini = dir / "machine.ini";
    std::ofstream(ini) << "[machine]\n[drive F]\ntype = fixed\nroot = root\ndevice = volume.img\n";
    const bench::Command ours{{bench::RunnerPath(), "fat-load", "F:"},
                              {"HALVARD_MACHINE=" + ini.string(), "TZ=UTC"}};
    const bench::Command fls{{"fls", "-r", "-p", image.string()}, {}};
    const bench::Result r = bench::Compare(ours, fls, bench::Runs());
    const double items = bench::ValueOf(r.oursOutput, "items");
    if (r.ok && items < files) std::printf("  LoadFATVolume indexed only %.0f entries\n", items);
    bench::Report("FAT32 LoadFATVolume " + std::to_string(static_cast<long>(items)), r, "fls -r -p",
                  0.2, "5x faster");
}
