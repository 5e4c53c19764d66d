// The sides of a backup case: ours and its peers, each a command run as a
// fresh process in turn, with its times, peak memory and archive size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"

namespace bench {

// One side of a backup case: a command, and where its archive is.
struct Side {
    Side(std::string label_, Command command_, std::function<std::uintmax_t()> archiveBytes_)
        : label(std::move(label_)),
          command(std::move(command_)),
          archiveBytes(std::move(archiveBytes_)) {}

    std::string label;
    Command command;
    std::function<std::uintmax_t()> archiveBytes;  // empty for the read floor
    std::vector<double> seconds;                   // wall clock
    std::vector<double> cpuSeconds;                // user and system time
    double peakMiB = 0;
    std::uintmax_t bytes = 0;
    bool ok = true;
};

double MedianOf(std::vector<double> v);

// Which time a goal is judged on: the wall clock, or the CPU time (user and
// system), which the load of a shared machine sways less.
enum class GoalClock { Wall, Cpu };

// Runs every side once a round, in turn, so that the load of the machine
// weighs on all alike; prints medians of wall-clock and CPU time, peaks,
// archive sizes and the ratios of ours (the first side) to each peer, and
// whether ours meets `timeGoal` on `clock` (and `sizeGoal`, unless it is 0)
// against the second side.
void CompareSides(const std::string& name, std::vector<Side>& sides, double timeGoal,
                  double sizeGoal, GoalClock clock = GoalClock::Wall);

// Size of a file; 0 when it cannot be read.
std::uintmax_t SizeOf(const std::filesystem::path& file);

// The volumes of the run's archive "Run" on drive d, joined.
std::uintmax_t VolumesOf(const std::filesystem::path& d);

}  // namespace bench
