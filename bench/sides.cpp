/*
 * Runs the sides of a backup case round-robin, collecting each run's wall and CPU time, peak
 * memory and archive size. It then prints medians for each side, the ratios of the first side to
 * each of the others, and a goal verdict against the second side. MedianOf summarizes every set of
 * times. SizeOf and VolumesOf size archive files on disk.
 */
#include "sides.h"

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;

namespace bench {

// Takes the vector by value, so sorting leaves the caller's samples untouched. An empty vector
// gives 0; an even count averages the two middle values, so {3,1,4,2} gives (2+3)/2 = 2.5.
double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void CompareSides(const std::string& name, std::vector<Side>& sides, double timeGoal,
                  double sizeGoal, GoalClock clock) {
    // Rounds are the outer loop and sides the inner one, so each round runs every side once before
    // the next round starts.
    for (int round = 0; round < bench::Runs(); ++round) {
        for (auto& side : sides) {
            if (!side.ok) continue;
            // The last argument is false only for the first side, ours.
            const bench::Outcome o = Run(side.command, false, &side != &sides.front());
            // A side that fails once is skipped for all later rounds and printed as FAILED, even
            // though its earlier samples remain.
            if (o.status != 0) {
                std::printf("  %s failed (%d)\n", side.label.c_str(), o.status);
                side.ok = false;
                continue;
            }
            side.seconds.push_back(o.seconds);
            side.cpuSeconds.push_back(o.cpuSeconds);
            side.peakMiB = std::max(side.peakMiB, o.peakMiB);
            // Re-measured after each successful run, so bytes holds the archive size after the
            // last one.
            if (side.archiveBytes) side.bytes = side.archiveBytes();
        }
    }
    std::printf("%s\n", name.c_str());
    const Side& ours = sides.front();
    const double oursSeconds = MedianOf(ours.seconds);
    const double oursCpu = MedianOf(ours.cpuSeconds);
    for (const auto& side : sides) {
        if (!side.ok) {
            std::printf("  %-34s FAILED\n", side.label.c_str());
            continue;
        }
        const double seconds = MedianOf(side.seconds);
        const double cpu = MedianOf(side.cpuSeconds);
        std::printf("  %-34s %8.3f s (CPU %8.3f s) %7.1f MiB", side.label.c_str(), seconds, cpu,
                    side.peakMiB);
        if (side.archiveBytes)
            std::printf("  archive %9.2f MiB", side.bytes / 1048576.0);
        else
            std::printf("  %-18s", "");
        // Ratios are printed only for peers, and only while ours is still ok; a ratio above 1
        // means ours took longer or wrote more.
        if (&side != &ours && ours.ok) {
            std::printf("  ours %5.2fx the time (CPU %5.2fx)", oursSeconds / seconds,
                        oursCpu / cpu);
            if (side.archiveBytes)
                std::printf(", %6.4fx the size", static_cast<double>(ours.bytes) / side.bytes);
        }
        std::printf("\n");
    }
    // The verdict always uses sides[1], so the caller must pass at least two sides.
    const Side& goal = sides[1];
    if (ours.ok && goal.ok) {
        const bool onCpu = clock == GoalClock::Cpu;
        const double timeRatio =
            onCpu ? oursCpu / MedianOf(goal.cpuSeconds) : oursSeconds / MedianOf(goal.seconds);
        const char* const what = onCpu ? "CPU time" : "time";
        // Computed even when sizeGoal is 0, where it is then left unused.
        const double sizeRatio = static_cast<double>(ours.bytes) / goal.bytes;
        if (sizeGoal > 0)
            std::printf("  goal: at most %.1fx %s's %s and %.3fx its archive: %s\n", timeGoal,
                        goal.label.c_str(), what, sizeGoal,
                        timeRatio <= timeGoal && sizeRatio <= sizeGoal ? "met" : "NOT met");
        else
            std::printf("  goal: at most %.1fx %s's %s: %s\n", timeGoal, goal.label.c_str(), what,
                        timeRatio <= timeGoal ? "met" : "NOT met");
    }
    std::fflush(stdout);
}

std::uintmax_t SizeOf(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // Any error, such as a missing file, becomes 0 instead of an exception.
    return error ? 0 : size;
}

std::uintmax_t VolumesOf(const fs::path& d) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(d))
        if (e.path().filename().string().rfind("Run.", 0) == 0) total += SizeOf(e.path());
    return total;
}

}  // namespace bench
