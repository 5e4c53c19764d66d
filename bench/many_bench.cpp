// What a backup costs for each file and folder: trees of many small files
// (1-4 KiB of text) or empty files, laid out in folders of a given size, and
// many empty folders, backed up through the exports against bsdtar writing
// the same ZIP at the same level (given the malloc padding without which it
// spends its time in brk). Each file tree's peak memory against that of the
// 20,000-file tree gives the bytes each further file costs.
//
// Cases: "many" (20,000 and 80,000 small files, 20,000 empty folders), and
// the larger trees one by one: "many-320k" (320,000 small files),
// "one-folder" (100,000 small files in one folder), "folders-of-20" (5,000
// folders of 20 small files) and "empty-files" (1,000,000 empty files), or
// "many-large" for all four.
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

// A generated tree below drive c's Users\alice.
struct Shape {
    const char* kind;  // "small" (1-4 KiB of text), "empty" (empty files) or "folders"
    long count;        // files, or empty folders
    long perFolder;    // files (or empty folders) a folder
};

std::string NameOf(const Shape& shape) {
    return std::string(shape.kind) + "-pc-v2-" + std::to_string(shape.count) + "-by-" +
           std::to_string(shape.perFolder);
}

fs::path MakeTree(const fs::path& work, const Shape& shape) {
    const fs::path pc = work / NameOf(shape);
    const fs::path marker = pc.string() + ".complete";
    if (fs::exists(marker)) return pc;
    fs::remove_all(pc);
    const std::string kind = shape.kind;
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
    for (long i = 0; i < shape.count; ++i) {
        const fs::path folder =
            pc / "c/Users/alice" / ("set" + std::to_string(i / shape.perFolder));
        if (kind == "folders") {
            fs::create_directories(folder / ("empty" + std::to_string(i)));
            continue;
        }
        if (i % shape.perFolder == 0) fs::create_directories(folder);
        std::string text;
        if (kind == "small") {
            const std::size_t size = 1024 + next() % 3072;
            while (text.size() < size) {
                text += kWords[next() % (sizeof kWords / sizeof *kWords)];
                text += next() % 12 == 0 ? '\n' : ' ';
            }
            text.resize(size);
        }
        std::ofstream(folder / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    }
    bench::WriteMachine(pc);
    std::ofstream{marker};
    return pc;
}

// Ours and bsdtar on one tree, the goal judged on CPU time; our peak memory
// in MiB (0 when a side failed).
double Case(const fs::path& work, const Shape& shape, const std::string& label, double timeGoal) {
    const fs::path pc = MakeTree(work, shape);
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
    bench::CompareSides(label, sides, timeGoal, 0, bench::GoalClock::Cpu);
    return sides[0].ok && sides[1].ok ? sides[0].peakMiB : 0;
}

long Count(const char* variable, long fallback) {
    const char* v = std::getenv(variable);
    return v && std::atol(v) > 0 ? std::atol(v) : fallback;
}

// The tree every file tree's memory growth is measured from.
Shape Reference() { return {"small", Count("HALVARD_BENCH_SMALL_FEW", 20000), 100}; }

std::string FilesLabel(const Shape& shape) {
    std::string label = "backup of " + std::to_string(shape.count) +
                        (std::string(shape.kind) == "small" ? " files of 1-4 KiB" : " empty files");
    if (shape.perFolder >= shape.count) return label + " in one folder";
    if (shape.perFolder != 100)
        label += " in " + std::to_string(shape.count / shape.perFolder) + " folders of " +
                 std::to_string(shape.perFolder);
    return label;
}

// Our peak on the reference tree, measured once.
double referencePeak = 0;

double ReferencePeak(const fs::path& work) {
    if (referencePeak == 0) {
        const Shape shape = Reference();
        referencePeak =
            Case(work, shape, FilesLabel(shape) + " (the reference of memory growth)", 1.0);
    }
    return referencePeak;
}

// A file tree: its comparison, then the bytes each file costs beyond the
// reference tree's (goal: at most 250).
double FilesCase(const fs::path& work, const Shape& shape, double timeGoal) {
    const Shape reference = Reference();
    const bool isReference = shape.kind == std::string(reference.kind) &&
                             shape.count == reference.count &&
                             shape.perFolder == reference.perFolder;
    const double base = isReference ? 0 : ReferencePeak(work);
    const double peak = Case(work, shape, FilesLabel(shape), timeGoal);
    if (isReference) referencePeak = peak;
    if (base > 0 && peak > 0 && shape.count > reference.count) {
        const double perFile =
            (peak - base) * 1048576.0 / static_cast<double>(shape.count - reference.count);
        std::printf(
            "  peak memory of ours from %ld to %ld files: %.0f bytes a file more; goal: at most "
            "250: %s\n",
            reference.count, shape.count, perFile, perFile <= 250 ? "met" : "NOT met");
    }
    std::fflush(stdout);
    return peak;
}

}  // namespace

void RunManyBench(const std::string& workDir) {
    const fs::path work = fs::absolute(workDir);
    FilesCase(work, Reference(), 1.0);
    FilesCase(work, {"small", Count("HALVARD_BENCH_SMALL_MANY", 80000), 100}, 0.9);
    const long folders = Count("HALVARD_BENCH_EMPTY_FOLDERS", 20000);
    Case(work, {"folders", folders, 100}, "backup of " + std::to_string(folders) + " empty folders",
         1.0);
    std::fflush(stdout);
}

void RunManyLargeBench(const std::string& workDir, const std::string& name) {
    const fs::path work = fs::absolute(workDir);
    if (name == "many-large") {
        for (const char* each : {"many-320k", "one-folder", "folders-of-20", "empty-files"})
            RunManyLargeBench(workDir, each);
        return;
    }
    if (name == "many-320k") FilesCase(work, {"small", 320000, 100}, 1.0);
    if (name == "one-folder") FilesCase(work, {"small", 100000, 100000}, 1.0);
    if (name == "folders-of-20") FilesCase(work, {"small", 100000, 20}, 1.0);
    if (name == "empty-files") {
        const double peak = FilesCase(work, {"empty", 1000000, 100}, 1.2);
        if (peak > 0)
            std::printf("  peak memory of ours %.1f MiB; goal: at most 250 MiB: %s\n", peak,
                        peak <= 250 ? "met" : "NOT met");
    }
    std::fflush(stdout);
}
