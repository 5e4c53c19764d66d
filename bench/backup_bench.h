// Shared by the backup benchmarks: the sample PC, and timing of fresh
// processes with their peak memory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a program (found on PATH) with the environment plus `extraEnv`,
// its output dropped; throws when it fails.
ChildRun RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv);

// The run of median time among `runs`; its peak memory the highest seen.
ChildRun MedianOf(int runs, const std::function<ChildRun()>& once);

// Runs per side: 3, HALVARD_BENCH_RUNS to change.
int BenchRuns();

// Files of the sample PC: 20,000, HALVARD_BENCH_BACKUP_FILES to change.
long BackupFileCount();

// The sample PC below `workDir` (made once): "c" holds Users\alice and
// Users\bob, "d" is an empty destination drive, "machine.ini" maps both.
std::filesystem::path SamplePc(const std::string& workDir);

// bsdtar writing the sample PC's Users folder as a ZIP on drive d.
ChildRun BsdtarZip(const std::filesystem::path& pc, const std::string& password);

}  // namespace bench
