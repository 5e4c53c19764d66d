// halvard_bench [work folder [case ...]]: cases ntfs, fat, walk, index,
// search, backup, run, many (all these by default), and the larger trees of
// many files, only when named: many-320k, one-folder, folders-of-20,
// empty-files, or many-large for all four. Inputs are made once in the work
// folder and kept.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"

int main(int argc, char** argv) {
    const std::filesystem::path work = std::filesystem::absolute(
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() / "halvard-bench");
    std::filesystem::create_directories(work);
    const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
    const auto wanted = [&](const char* name) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    std::printf("Halvard benchmarks in %s: %ld entries, %d runs a side, each run a fresh process;\n"
                "medians of wall-clock time, the highest peak resident memory; ratio = ours / peer\n",
                work.c_str(), bench::EntryCount(), bench::Runs());
    std::printf("A started process begins its peak memory from the driver's, %.1f MiB: peaks at that\n"
                "figure are a floor, not the process's own\n", bench::DriverPeakMiB());
    if (wanted("ntfs")) RunNtfsBench(work.string());
    if (wanted("fat")) RunFatBench(work.string());
    if (wanted("walk")) RunWalkBench(work.string());
    if (wanted("index")) RunIndexBench(work.string());
    if (wanted("search")) RunSearchBench(work.string());
    if (wanted("backup")) RunBackupBench(work.string());
    if (wanted("run")) RunRunBench(work.string());
    if (wanted("many")) RunManyBench(work.string());
    for (const char* large :
         {"many-large", "many-320k", "one-folder", "folders-of-20", "empty-files"})
        if (std::find(chosen.begin(), chosen.end(), large) != chosen.end())
            RunManyLargeBench(work.string(), large);
    return 0;
}
