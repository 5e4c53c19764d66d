// The benchmark harness. Every case runs our side and the peer tool the same
// way: each run a fresh process, timed from its start to its end, the same
// number of runs for both sides taken in turn, and the median reported with
// the peak memory of each side.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One command: its arguments and the environment entries ("NAME=value") it
// gets on top of ours; an entry "NAME" without a value removes that variable.
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// One finished process.
struct Outcome {
    double seconds = 0;    // wall clock, from spawn to exit
    double cpuSeconds = 0;  // user and system time of the process and what it waited for
    double peakMiB = 0;    // peak resident memory (the process and what it waited for)
    int status = -1;       // exit status, -1 when it did not exit normally
    std::string output;    // standard output, when captured
};

// Runs a command to its end. Standard output is captured or thrown away;
// standard error goes to ours or is thrown away.
Outcome Run(const Command& command, bool captureOutput, bool quietErrors);

// Medians of `runs` runs of each side.
struct Result {
    double ours = 0, theirs = 0;
    double oursPeakMiB = 0, theirsPeakMiB = 0;
    std::string oursOutput;  // of the last run of ours
    bool ok = false;         // every run of both sides succeeded
};

// Runs both sides `runs` times, in turn (ours, peer, ours, peer...), so that
// the load of the machine weighs on both alike.
Result Compare(const Command& ours, const Command& peer, int runs);

// Prints one result line: both medians, both peaks, the ratio and the goal
// (a ratio at or below `goalRatio` meets it).
void Report(const std::string& name, const Result& result, const std::string& peer,
            double goalRatio, const std::string& goal);

// How many runs each side gets: HALVARD_BENCH_RUNS, default 5.
int Runs();

// Size of the generated inputs: 100k entries by default, HALVARD_BENCH_ENTRIES to change.
long EntryCount();

// The driver's own peak resident memory so far, in MiB.
double DriverPeakMiB();

// The case runner binary (halvard_bench_run, beside the driver).
std::string RunnerPath();

// A value printed by the runner as "key value" on a line of its own; -1 when missing.
double ValueOf(const std::string& output, const std::string& key);

// "C:\..." for a host path on the default machine (C: is "/").
std::u16string WindowsPath(const std::string& host);

}  // namespace bench

// Cases.
void RunWalkBench(const std::string& workDir);
void RunIndexBench(const std::string& workDir);
void RunSearchBench(const std::string& workDir);
void RunFatBench(const std::string& workDir);
void RunNtfsBench(const std::string& workDir);
void RunBackupBench(const std::string& workDir);
void RunRunBench(const std::string& workDir);
void RunManyBench(const std::string& workDir);
// One of the larger trees of many files by its case name (many_bench.cpp).
void RunManyLargeBench(const std::string& workDir, const std::string& name);
