// Shell commands of tests: the peers (7z, bsdtar, fls), the tools that
// make and mount file systems.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace halvard::testing {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs `command` through the shell (stderr joined to stdout) in the UTF-8
// C locale, so that the peers read and write Unicode names.
inline CommandResult Shell(const std::string& command) {
    CommandResult result;
    const std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace halvard::testing
