// What a backup costs for each file and folder: many small files (1-4 KiB of
// text, 100 a folder) at two counts, and many empty folders, backed up
// through the exports against bsdtar writing the same ZIP at the same level
// (given the malloc padding without which it spends its time in brk). The
// peak memory of our runs at both file counts gives the bytes each further
// file costs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_bench.h"
#include "bench.h"
#include "sides.h"

namespace fs = std::filesystem;

namespace {

// Files 100 to a folder (small files) or folders 100 to a parent (empty
// folders), below drive c's Users\alice.
fs::path ManyTree(const fs::path& work, const char* kind, long count) {
    const fs::path pc = work / (std::string(kind) + "-pc-v1-" + std::to_string(count));
    const fs::path marker = pc.string() + ".complete";
    if (fs::exists(marker)) return pc;
    fs::remove_all(pc);
    const bool files = std::string(kind) == "small";
    static const char* const kWords[] = {"backup", "invoice", "holiday", "the",
                                         "and",    "report",  "budget",  "meeting",
                                         "family", "letter",  "notes",   "year"};
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (long i = 0; i < count; ++i) {
        const fs::path folder = pc / "c/Users/alice" / ("set" + std::to_string(i / 100));
        if (!files) {
            fs::create_directories(folder / ("empty" + std::to_string(i)));
            continue;
        }
        fs::create_directories(folder);
        const std::size_t size = 1024 + next() % 3072;
        std::string text;
        while (text.size() < size) {
            text += kWords[next() % (sizeof kWords / sizeof *kWords)];
            text += next() % 12 == 0 ? '\n' : ' ';
        }
        text.resize(size);
        std::ofstream(folder / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    }
    bench::WriteMachine(pc);
    std::ofstream{marker};
    return pc;
}

// Ours and bsdtar on one tree; our peak memory in MiB (0 when a side failed).
double Case(const fs::path& work, const char* kind, long count, const std::string& label,
            double timeGoal) {
    const fs::path pc = ManyTree(work, kind, count);
    const fs::path d = pc / "d";
    const std::string run =
        (fs::path(bench::RunnerPath()).parent_path() / "halvard_backup_run").string();
    bench::Command peer = bench::BsdtarZip(pc, "", "Users/alice");
    peer.env.push_back("MALLOC_TOP_PAD_=4194304");
    std::vector<bench::Side> sides;
    sides.emplace_back("ours, through the exports",
                       bench::Command{{run}, {"HALVARD_MACHINE=" + (pc / "machine.ini").string()}},
                       [d] { return bench::VolumesOf(d); });
    sides.emplace_back("bsdtar --format zip -6", peer,
                       [d] { return bench::SizeOf(d / "peer.zip"); });
    bench::CompareSides(label, sides, timeGoal, 0);
    return sides[0].ok && sides[1].ok ? sides[0].peakMiB : 0;
}

long Count(const char* variable, long fallback) {
    const char* v = std::getenv(variable);
    return v && std::atol(v) > 0 ? std::atol(v) : fallback;
}

}  // namespace

void RunManyBench(const std::string& workDir) {
    const fs::path work = fs::absolute(workDir);
    const long few = Count("HALVARD_BENCH_SMALL_FEW", 20000);
    const long many = Count("HALVARD_BENCH_SMALL_MANY", 80000);
    const long folders = Count("HALVARD_BENCH_EMPTY_FOLDERS", 20000);
    const auto files = [](long n) {
        return "backup of " + std::to_string(n) + " files of 1-4 KiB";
    };
    const double fewPeak = Case(work, "small", few, files(few), 1.0);
    const double manyPeak = Case(work, "small", many, files(many), 1.0);
    if (fewPeak > 0 && manyPeak > 0 && many > few) {
        const double perFile = (manyPeak - fewPeak) * 1048576.0 / static_cast<double>(many - few);
        std::printf(
            "peak memory of ours from %ld to %ld files: %.0f bytes a file more; goal: at most 400: "
            "%s\n",
            few, many, perFile, perFile <= 400 ? "met" : "NOT met");
    }
    Case(work, "empty", folders, "backup of " + std::to_string(folders) + " empty folders", 1.2);
    std::fflush(stdout);
}
