// The whole backup run (MakeFileList through the exports: exclusion lists,
// the other users' folders, the list, the archive, the list of backups) of
// the sample PC's user alice, against bsdtar writing the same files as a ZIP.
#include <filesystem>
#include <string>

#include "backup_bench.h"
#include "bench.h"

namespace fs = std::filesystem;

void RunRunBench(const std::string& workDir) {
    const fs::path pc = bench::SamplePc(workDir);
    std::uintmax_t bytes = 0;
    long files = 0;
    for (const auto& e : fs::recursive_directory_iterator(pc / "c/Users/alice")) {
        if (e.is_regular_file()) {
            bytes += e.file_size();
            ++files;
        }
    }
    const std::string run = (fs::path(bench::RunnerPath()).parent_path() / "halvard_backup_run").string();
    const bench::Command ours{{run}, {"HALVARD_MACHINE=" + (pc / "machine.ini").string()}};
    const bench::Result r = bench::Compare(ours, bench::BsdtarZip(pc, "", "Users/alice"), bench::Runs());
    bench::Report("MakeFileList " + std::to_string(files) + " files " + std::to_string(bytes >> 20) + " MiB", r,
                  "bsdtar --format zip", 1.1, "within 1.1x of bsdtar");
}
