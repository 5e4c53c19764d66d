// A machine for the front-end interface's tests: a TempMachine with the
// product's registry, a history file and the trace log of the test process
// opened on C:\test.log with the mask the test asks for.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "read_utf16.h"
#include "support/PX_LOG.h"
#include "temp_machine.h"
#include "win/registry.h"

namespace halvard::testing {

// The .reg text of HKEY_LOCAL_MACHINE: `keys` holds "[key]" lines and
// values, with single backslashes; they are doubled where .reg needs it.
inline std::string RegFile(const std::string& body) {
    return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}

class ApiMachine {
public:
    // `extraIni` continues the [drive C] section (device = ...) and may add
    // sections; `reg` is the .reg file's text; `recovery` the environment.
    explicit ApiMachine(const std::string& reg = RegFile(""), bool recovery = false,
                        const std::string& extraIni = "", const std::string& machineKeys = "")
        : machine_(extraIni, Keys(recovery, machineKeys)) {
        std::ofstream(machine_.Folder() / "hklm.reg", std::ios::binary) << reg;
        win::ReloadRegistryForTesting();
    }

    // The log is closed with its machine (a test process's own objects may
    // be gone when the log would otherwise close at exit).
    ~ApiMachine() {
        if (PXLog.bOpen) {
            PXLog.WriteSummary();
            PXLog.bOpen = FALSE;
            PXLog.fileLog.Abort();
        }
        PXLog.stackFunctions.clear();
        PXLog.strPrefix.Empty();
    }
    ApiMachine(const ApiMachine&) = delete;
    ApiMachine& operator=(const ApiMachine&) = delete;

    TempMachine& Machine() { return machine_; }
    std::filesystem::path C() const { return machine_.DriveC(); }

    // Opens the process's trace log on C:\test.log with `mask`.
    void OpenLog(DWORD mask) {
        PXLog.LogLevel = mask;
        PXLog.Open(u"C:\\test.log");
    }
    // The lines written to the log since it was opened, without the version
    // line and the empty line after it.
    std::vector<std::u16string> LogLines() const {
        auto lines = ReadUtf16Lines(machine_.DriveC() / "test.log");
        if (lines.size() >= 2) lines.erase(lines.begin(), lines.begin() + 2);
        return lines;
    }
    std::vector<std::string> HistoryLines() const {
        std::ifstream in(machine_.Folder() / "history.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static std::string Keys(bool recovery, const std::string& more) {
        return std::string("registry = hklm.reg\nhistory = history.log\n") +
               (recovery ? "recovery = 1\n" : "") + more;
    }
    TempMachine machine_;
};

}  // namespace halvard::testing
