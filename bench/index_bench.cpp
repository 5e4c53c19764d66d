// The saved form of a large index and what runs over it: LoadFromFile
// against reading the file into one buffer (the floor) and against cp; a
// load and a save against cp; flat searches; CompareEntries and SubtractArray.
// The index is built once from descriptions and kept in the work folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench.h"

namespace fs = std::filesystem;

namespace {

// The saved index of `entries` entries, made once.
fs::path IndexFile(const std::string& workDir, long entries) {
    // The entry count in the name keeps indexes of different sizes apart; an existing file is
    // reused as is.
    const fs::path file = fs::path(workDir) / ("index-" + std::to_string(entries) + ".idx");
    if (fs::exists(file)) return file;
    // The runner writes to ".part" and the rename follows only a successful build, so an
    // interrupted build never leaves a file that looks finished.
    const fs::path part = file.string() + ".part";
    // Built by the runner, so that the driver stays small: a process it
    // starts begins its peak memory from the driver's.
    const bench::Command build{{bench::RunnerPath(), "build", std::to_string(entries),
                                fs::path(bench::WindowsPath(part.string())).string()},
                               {"HALVARD_MACHINE"}};
    if (bench::Run(build, false, false).status != 0) {
        std::printf("index bench: the index could not be built\n");
        // An empty path tells both callers to skip their case.
        return {};
    }
    fs::rename(part, file);
    return file;
}

// Round-trips the UTF-16 result through fs::path to get a narrow argument for the runner.
std::string WindowsArg(const fs::path& host) { return fs::path(bench::WindowsPath(host.string())).string(); }

}  // namespace

void RunIndexBench(const std::string& workDir) {
    // Ten times the entry count: 1,000,000 entries with the default 100,000.
    const long entries = 10 * bench::EntryCount();
    const fs::path file = IndexFile(workDir, entries);
    if (file.empty()) return;
    const fs::path copy = file.string() + ".copy";
    const int runs = bench::Runs();
    // The bare name removes HALVARD_MACHINE, so the runner sees the default machine whose C: is
    // "/", the mapping WindowsArg relies on.
    const std::vector<std::string> env = {"HALVARD_MACHINE"};
    const double mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    const std::string name = std::to_string(entries) + " entries";

    const bench::Command load{{bench::RunnerPath(), "load", WindowsArg(file)}, env};
    const bench::Command floor{{bench::RunnerPath(), "read", file.string()}, env};
    const bench::Command cp{{"cp", file.string(), copy.string()}, {}};
    bench::Result r = bench::Compare(load, floor, runs);
    bench::Report("LoadFromFile " + name, r, "read into one buffer", 2.0, "within 2x");
    // Throughput from the medians: a 100 MiB file loaded in 0.5 s gives 200 MiB/s.
    std::printf("  %.1f MiB: LoadFromFile %.0f MiB/s, one read %.0f MiB/s\n", mib, mib / r.ours, mib / r.theirs);
    bench::Report("LoadFromFile " + name, bench::Compare(load, cp, runs), "cp", 2.0, "within 2x");
    // Writes to the same copy path that cp uses; the copy is removed once both comparisons have
    // used it.
    const bench::Command save{{bench::RunnerPath(), "save", WindowsArg(file), WindowsArg(copy)}, env};
    bench::Report("LoadFromFile+SaveToFile " + name, bench::Compare(save, cp, runs), "cp", 2.0,
                  "within 2x");
    fs::remove(copy);

    // One run with no peer; the times printed are the ones the runner reports itself.
    const bench::Outcome o = bench::Run({{bench::RunnerPath(), "compare", WindowsArg(file)}, env}, true, false);
    if (o.status == 0) {
        std::printf("%-36s ours %7.3f s (%.0f pairs, no peer tool)\n", "CompareEntries of every pair",
                    bench::ValueOf(o.output, "compare"), bench::ValueOf(o.output, "pairs"));
        std::printf("%-36s ours %7.3f s (%.0f entries left, no peer tool)\n", "SubtractArray of itself",
                    bench::ValueOf(o.output, "subtract"), bench::ValueOf(o.output, "left"));
    }
}

void RunSearchBench(const std::string& workDir) {
    const long entries = 10 * bench::EntryCount();
    const fs::path file = IndexFile(workDir, entries);
    if (file.empty()) return;
    // Two passes: nullptr searches every entry, "txt" is passed as an extra argument.
    for (const char* extension : {static_cast<const char*>(nullptr), "txt"}) {
        std::vector<double> seconds;
        double found = 0, total = 0;
        for (int run = 0; run < bench::Runs(); ++run) {
            bench::Command c{{bench::RunnerPath(), "search", WindowsArg(file)}, {"HALVARD_MACHINE"}};
            if (extension) c.argv.push_back(extension);
            const bench::Outcome o = bench::Run(c, true, false);
            if (o.status != 0) {
                std::printf("search failed\n");
                return;
            }
            // Timing comes from the runner's own "seconds" line, not from the wall clock Run
            // measures.
            seconds.push_back(bench::ValueOf(o.output, "seconds"));
            found = bench::ValueOf(o.output, "found");
            total = bench::ValueOf(o.output, "entries");
        }
        std::sort(seconds.begin(), seconds.end());
        // For an even count this takes the upper middle: four sorted runs a,b,c,d give c. Runs()
        // is at least 1, so the vector is never empty.
        const double median = seconds[seconds.size() / 2];
        // 1,000,000 entries in 0.02 s is 50M entries a second, which just meets the goal.
        const double rate = total / median;
        std::printf("%-36s ours %7.4f s  %5.1fM entries/s, %.0f found (inside the process; goal 50M: %s)\n",
                    (std::string("flat search ") + (extension ? "*.txt " : "every entry ") +
                     std::to_string(static_cast<long>(total)))
                        .c_str(),
                    median, rate / 1e6, found, rate >= 50e6 ? "met" : "NOT met");
        std::fflush(stdout);
    }
}
