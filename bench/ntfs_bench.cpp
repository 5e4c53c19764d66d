// NTFS volume loads on an image of EntryCount() files (default 100k) in
// folders of 1000, made by mkntfs and filled through an ntfs-3g mount:
// LoadVolume (the control-call scan) and AddNTFSVolume2 (the raw reader),
// each against `fls -r -p` on the same image.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "PXFileArray.h"
#include "bench.h"
#include "win/machine.h"

namespace fs = std::filesystem;

void RunNtfsBench(const std::string& workDir) {
    const long files = bench::EntryCount();
    const fs::path dir = fs::absolute(fs::path(workDir) / ("ntfs-" + std::to_string(files)));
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
    const char* previous = std::getenv("HALVARD_MACHINE");
    const std::string saved = previous ? previous : "";
    setenv("HALVARD_MACHINE", ini.c_str(), 1);
    win::ResetMachineForTesting();

    const double peer = bench::TimeCommand("fls -r -p '" + image.string() + "' > /dev/null", 3);
    DWORD items = 0, used = 0;
    int result = 0;
    const double scan = bench::BestOf(3, [&] {
        CPXFileArray index;
        result = index.LoadVolume(u"N:", nullptr, 0);
        items = index.GetItemCount(1);
        index.GetRawData(&used);
    });
    if (result != 1 || items < static_cast<DWORD>(files)) {
        std::printf("NTFS bench: LoadVolume gave %d with %u items\n", result, items);
    }
    bench::Report("NTFS LoadVolume, " + std::to_string(items) + " entries", scan, "fls -r -p", peer,
                  "ratio <= 0.33 (3x faster)");
    std::printf("    %.0f entries/s (goal 500k), block %.1f bytes an entry (goal <= 200)\n",
                items / scan, static_cast<double>(used) / std::max<DWORD>(items, 1));

    const double raw = bench::BestOf(3, [&] {
        CPXFileArray index;
        index.OpenDrive(u'N');
        result = index.AddNTFSVolume2(u"N:", nullptr, 0);
        items = index.GetItemCount(1);
    });
    if (result != 1) std::printf("NTFS bench: AddNTFSVolume2 gave %d\n", result);
    bench::Report("NTFS AddNTFSVolume2, " + std::to_string(items) + " entries", raw, "fls -r -p",
                  peer, "ratio <= 0.33 (3x faster)");
    std::printf("    %.0f entries/s (goal 500k)\n", items / raw);

    if (previous)
        setenv("HALVARD_MACHINE", saved.c_str(), 1);
    else
        unsetenv("HALVARD_MACHINE");
    win::ResetMachineForTesting();
}
