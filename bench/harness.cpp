/*
 * Runs each command as a fresh child with posix_spawnp and times it from spawn to exit, taking CPU
 * time and peak memory from the rusage that wait4 returns. The child's environment is ours with
 * the command's entries laid over it, and its standard output goes into a pipe read to the end or
 * to /dev/null. Compare alternates the two sides and keeps medians of time but maxima of peak
 * memory. The remaining helpers read settings from the environment with defaults, parse runner
 * output and map host paths to C: paths.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bench.h"

extern char** environ;

namespace bench {

namespace {

// Sorts its own copy and averages the two middle values for an even count: {3,1,4,2} sorts to
// 1,2,3,4 and gives (2+3)/2 = 2.5; no values give 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

Outcome Run(const Command& command, bool captureOutput, bool quietErrors) {
    std::vector<std::string> envText;
    // An entry without "=" removes that variable.
    const auto nameOf = [](const std::string& s) {
        // Both forms reduce to "NAME=": "PATH=/x" gives "PATH=" and a bare "PATH" gives "PATH="
        // too, so a removal matches an assignment, and "A=" never matches "AB=".
        return s.find('=') == std::string::npos ? s + "=" : s.substr(0, s.find('=') + 1);
    };
    // Drops every inherited entry that the command names in either form; only the assignments are
    // added back below, so a bare name just removes the variable.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(command.env.begin(), command.env.end(), [&](const std::string& s) {
            return nameOf(s) == nameOf(entry);
        });
        if (!replaced) envText.push_back(entry);
    }
    for (const auto& s : command.env)
        if (s.find('=') != std::string::npos) envText.push_back(s);
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp takes non-const char*, so pointers are taken into these local copies, which
    // live until the spawn is done.
    std::vector<std::string> args = command.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps the child from inheriting the read end; the write end reaches the child only
    // through the dup2 onto 1. A failed pipe returns an Outcome with status -1.
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or read would never see end of file after the child
    // exits.
    if (captureOutput) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (captureOutput) ::close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return outcome;
    }
    // Reading everything before waiting keeps a child that writes more than the pipe holds from
    // blocking forever.
    if (captureOutput) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            outcome.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto secondsOf = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    outcome.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    // ru_maxrss is in KiB on Linux, so 204800 becomes 200 MiB.
    outcome.peakMiB = usage.ru_maxrss / 1024.0;
    // A child ended by a signal gets -1, which Compare counts as a failure.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The first failure of either side stops the whole comparison and returns ok false with zero
// medians. The peer's output is thrown away and its errors silenced, while ours is captured so
// that its last run's values can be read.
Result Compare(const Command& ours, const Command& peer, int runs) {
    std::vector<double> a, b;
    Result result;
    result.ok = true;
    for (int i = 0; i < runs; ++i) {
        const Outcome o = Run(ours, true, false);
        const Outcome p = Run(peer, false, true);
        if (o.status != 0 || p.status != 0) {
            if (o.status != 0) std::printf("  failed (%d): %s\n", o.status, ours.argv[1].c_str());
            if (p.status != 0) std::printf("  failed (%d): %s\n", p.status, peer.argv[0].c_str());
            result.ok = false;
            return result;
        }
        a.push_back(o.seconds);
        b.push_back(p.seconds);
        result.oursPeakMiB = std::max(result.oursPeakMiB, o.peakMiB);
        result.theirsPeakMiB = std::max(result.theirsPeakMiB, p.peakMiB);
        result.oursOutput = o.output;
    }
    result.ours = Median(a);
    result.theirs = Median(b);
    return result;
}

void Report(const std::string& name, const Result& r, const std::string& peer, double goalRatio,
            const std::string& goal) {
    if (!r.ok) {
        std::printf("%-36s FAILED\n", name.c_str());
        return;
    }
    // 0.5 s against 2.5 s gives 0.2, which meets a goal ratio of 0.2 ("5x faster").
    const double ratio = r.ours / r.theirs;
    std::printf("%-36s ours %7.3f s %6.1f MiB | %-22s %7.3f s %6.1f MiB | %6.2fx  %s (goal %s)\n",
                name.c_str(), r.ours, r.oursPeakMiB, peer.c_str(), r.theirs, r.theirsPeakMiB, ratio,
                ratio <= goalRatio ? "met" : "NOT met", goal.c_str());
    std::fflush(stdout);
}

double DriverPeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

int Runs() {
    const char* v = std::getenv("HALVARD_BENCH_RUNS");
    // An unset, unparsable, zero or negative value falls back to 5.
    return v && std::atoi(v) > 0 ? std::atoi(v) : 5;
}

long EntryCount() {
    const char* v = std::getenv("HALVARD_BENCH_ENTRIES");
    return v && std::atol(v) > 0 ? std::atol(v) : 100000;
}

std::string RunnerPath() {
    // Reads the Linux /proc link to this executable, so the runner must sit in the same folder as
    // the driver.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "halvard_bench_run")
        .string();
}

double ValueOf(const std::string& output, const std::string& key) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Prefix test: with key "items", the line "items 1234" gives 1234 and "itemsx 5" does not
        // match; the first matching line wins.
        if (line.rfind(key + " ", 0) == 0) return std::atof(line.c_str() + key.size() + 1);
    }
    return -1;
}

std::u16string WindowsPath(const std::string& host) {
    // "/tmp/a" becomes "C:\tmp\a".
    std::u16string out = u"C:";
    for (char16_t c : std::filesystem::path(host).generic_u16string())
        out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

}  // namespace bench
