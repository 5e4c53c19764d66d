// The burn list (KRBackupForBurning.xml), which drives deletion, read by
// DeleteBackupFiles in a folder of volumes and decoys. The volumes may go;
// every decoy (a file no list may name as a volume, a folder and a link
// named as volumes, files named as volumes outside every drive) must stay
// as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Halvard.h"
#include "fuzz_front_end.h"
#include "fuzz_machine.h"

namespace {

namespace fs = std::filesystem;

// Host paths relative to the machine's folder.
const char* const kVolumes[] = {"c/Work/Arch.1.exe", "c/Work/Arch.2.lmx", "c/Work/Arch.3.lmx",
                                "c/Other/Arch.1.exe", "c/Other/Arch.2.lmx", "c/Work/x.1.exe"};
const char* const kDecoys[] = {"c/Work/keep.txt",   "c/Work/Arch.txt",     "c/Work/Arch.exe",
                               "c/Work/Arch.1.lmx", "c/Work/Arch.2.exe",   "c/Work/Arch.02.lmx",
                               "c/Windows/system.ini", "c/Work/Arch.5.lmx/inner.txt",
                               "outside.1.exe",     "outside.2.lmx",       "c/Lumidor/Arch.1.exe.keep"};

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using halvard::fuzz::Fail;
    halvard::fuzz::FrontEnd();
    const fs::path machine = halvard::fuzz::MachineFolder();
    static const bool made = [&] {
        for (const char* decoy : kDecoys) {
            fs::create_directories((machine / decoy).parent_path());
            std::ofstream(machine / decoy) << decoy;
        }
        // A link named as volume 6, to a decoy.
        fs::create_symlink(machine / "c/Work/keep.txt", machine / "c/Work/Arch.6.lmx");
        return true;
    }();
    (void)made;
    for (const char* volume : kVolumes) {
        fs::create_directories((machine / volume).parent_path());
        std::ofstream(machine / volume) << "volume";
    }
    halvard::fuzz::WriteHostFile("c/Lumidor/KRBackupForBurning.xml", data, size);

    DeleteBackupFiles();

    for (const char* decoy : kDecoys)
        if (Read(machine / decoy) != decoy) Fail("a decoy was deleted or changed");
    if (!fs::is_symlink(machine / "c/Work/Arch.6.lmx")) Fail("a link named as a volume was deleted");
    return 0;
}
