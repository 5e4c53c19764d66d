// NTFS volume loads on an image of EntryCount() files in folders of 1000,
// made by mkntfs and filled through an ntfs-3g mount: LoadVolume (the
// control-call scan) against `fls -r -p` and against `ntfsls -R` (names
// only), and AddNTFSVolume2 (the raw reader) against `fls -r -p`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

void RunNtfsBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path dir = fs::path(workDir) / ("ntfs-" + std::to_string(files));
    const fs::path image = dir / "volume.img", done = dir / "complete";
    if (!fs::exists(done)) {
        fs::create_directories(dir);
        // About 4 KiB of volume per file: its record, its index entry, data.
        const long mib = 64 + files / 200;
        const std::string make = std::string("sh '") + HALVARD_SOURCE_DIR +
                                 "/tests/fixtures/make_ntfs_image.sh' '" + image.string() + "' " +
                                 std::to_string(mib) + " 4096 512 " + std::to_string(files) +
                                 " > /dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            std::printf("NTFS bench: the image could not be made (mkntfs, ntfs-3g and FUSE)\n");
            return;
        }
        std::ofstream(done) << "ok";
    }
    const fs::path ini = dir / "machine.ini";
    std::ofstream(ini) << "[machine]\n[drive N]\ntype = fixed\nroot = root\ndevice = volume.img\n";
    const std::vector<std::string> env = {"HALVARD_MACHINE=" + ini.string()};
    const int runs = bench::Runs();

    const bench::Command load{{bench::RunnerPath(), "ntfs-load", "N:"}, env};
    const bench::Command fls{{"fls", "-r", "-p", image.string()}, {}};
    const bench::Command ntfsls{{"ntfsls", "-R", "-f", image.string()}, {}};
    bench::Result r = bench::Compare(load, fls, runs);
    const double items = bench::ValueOf(r.oursOutput, "items");
    if (r.ok && items < files) std::printf("  LoadVolume indexed only %.0f entries\n", items);
    const std::string name = "NTFS LoadVolume " + std::to_string(static_cast<long>(items));
    bench::Report(name, r, "fls -r -p", 0.1, "10x faster");
    bench::Report(name, bench::Compare(load, ntfsls, runs), "ntfsls -R (names)", 2.0, "within 2x");

    const bench::Command raw{{bench::RunnerPath(), "ntfs-raw", "N:"}, env};
    r = bench::Compare(raw, fls, runs);
    bench::Report("NTFS AddNTFSVolume2 " + std::to_string(static_cast<long>(bench::ValueOf(r.oursOutput, "items"))),
                  r, "fls -r -p", 0.33, "3x faster");
}
