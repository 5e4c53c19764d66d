// LoadFATVolume on a FAT32 image of 20,000 files in folders of 200, made by
// mkfs.fat and mtools, against `fls -r -p` on the same image.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PXFileArray.h"
#include "bench.h"
#include "win/machine.h"

namespace fs = std::filesystem;

void RunFatBench(const std::string& workDir) {
    constexpr long kFiles = 20000;
    const fs::path dir = fs::absolute(fs::path(workDir) / "fat32-20000");
    const fs::path image = dir / "volume.img", root = dir / "root", done = dir / "complete";
    if (!fs::exists(done)) {
        fs::create_directories(dir);
        const std::string make = std::string("sh '") + HALVARD_SOURCE_DIR +
                                 "/tests/fixtures/make_fat_image.sh' 32 '" + image.string() +
                                 "' '" + root.string() + "' " + std::to_string(kFiles);
        if (std::system(make.c_str()) != 0) {
            std::printf("FAT bench: the image could not be made (mkfs.fat, mtools)\n");
            return;
        }
        std::ofstream(done) << "ok";
    }
    // The library reads the machine map named by HALVARD_MACHINE: drive F:
    // is the image, its files the tree extracted from it.
    const fs::path ini = dir / "machine.ini";
    std::ofstream(ini) << "[machine]\n[drive F]\ntype = fixed\nroot = root\ndevice = volume.img\n";
    const char* previous = std::getenv("HALVARD_MACHINE");
    const std::string saved = previous ? previous : "";
    setenv("HALVARD_MACHINE", ini.c_str(), 1);
    setenv("TZ", "UTC", 1);
    win::ResetMachineForTesting();

    DWORD items = 0;
    int result = 0;
    const double ours = bench::BestOf(3, [&] {
        CPXFileArray index;
        index.OpenDrive(u'F');
        result = index.LoadFATVolume(u"F:");
        index.CloseDrive();
        items = index.GetItemCount(1);
    });
    const double theirs = bench::TimeCommand("fls -r -p '" + image.string() + "' > /dev/null", 3);
    if (result != 1 || items < kFiles) {
        std::printf("FAT bench: the load gave %d with %u items\n", result, items);
    }
    bench::Report("FAT32 load, 20k files", ours, "fls -r -p", theirs, "ratio <= 0.33 (3x faster)");

    if (previous) setenv("HALVARD_MACHINE", saved.c_str(), 1); else unsetenv("HALVARD_MACHINE");
    win::ResetMachineForTesting();
}
