// The benchmark harness: each case times our code and a peer tool on the
// same input in the same run and prints both with their ratio.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace bench {

// Best of `runs` wall-clock times of `fn`, in seconds.
double BestOf(int runs, const std::function<void()>& fn);

// Runs a shell command, returning its wall-clock time in seconds (best of
// `runs`); throws when it fails.
double TimeCommand(const std::string& command, int runs);

// Prints one result line.
void Report(const std::string& name, double ours, const std::string& peer, double theirs,
            const std::string& goal);

// Peak resident memory of this process so far, in MiB.
double PeakMemoryMiB();

// Size of the generated inputs: 100k entries by default, HALVARD_BENCH_ENTRIES to change.
long EntryCount();

}  // namespace bench

// Cases.
void RunWalkBench(const std::string& workDir);
void RunIndexBench(const std::string& workDir);
void RunSearchBench(const std::string& workDir);
void RunFatBench(const std::string& workDir);
void RunNtfsBench(const std::string& workDir);
// `jobProgram`: the program that runs one backup job (halvard_backup_job).
void RunBackupBench(const std::string& workDir, const std::string& jobProgram);
