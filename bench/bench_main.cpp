#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bench.h"

namespace bench {

double BestOf(int runs, const std::function<void()>& fn) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double TimeCommand(const std::string& command, int runs) {
    return BestOf(runs, [&] {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    });
}

void Report(const std::string& name, double ours, const std::string& peer, double theirs,
            const std::string& goal) {
    std::printf("%-34s ours %8.3f s   %-22s %8.3f s   ratio %5.2fx   (goal: %s)\n", name.c_str(),
                ours, peer.c_str(), theirs, ours / theirs, goal.c_str());
    std::fflush(stdout);
}

double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

long EntryCount() {
    const char* v = std::getenv("HALVARD_BENCH_ENTRIES");
    return v ? std::atol(v) : 100000;
}

}  // namespace bench

// halvard_bench [work folder [case ...]]: cases walk, index, search, fat, ntfs, backup
// (all by default).
int main(int argc, char** argv) {
    const std::filesystem::path work =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path() / "halvard-bench";
    std::filesystem::create_directories(work);
    const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
    const auto wanted = [&](const char* name) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
    };
    std::printf("Halvard benchmarks in %s, %ld entries\n", work.c_str(), bench::EntryCount());
    if (wanted("walk")) RunWalkBench(work.string());
    if (wanted("index")) RunIndexBench(work.string());
    if (wanted("search")) RunSearchBench(work.string());
    if (wanted("fat")) RunFatBench(work.string());
    if (wanted("ntfs")) RunNtfsBench(work.string());
    if (wanted("backup"))
        RunBackupBench(work.string(), (std::filesystem::path(argv[0]).parent_path() / "halvard_backup_job").string());
    std::printf("peak memory: %.1f MiB\n", bench::PeakMemoryMiB());
    return 0;
}
