#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace win {

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

BOOL IsProcessRunning(DWORD id) {
    if (id == 0 || id > 0x7FFFFFFF) return FALSE;
    const auto pid = static_cast<pid_t>(id);
    if (::kill(pid, 0) != 0 && errno != EPERM) return FALSE;
    // A process that has ended but not been collected still answers: its
    // state in /proc says so ("Z", or "X" while it goes).
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return TRUE;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return TRUE;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace win
