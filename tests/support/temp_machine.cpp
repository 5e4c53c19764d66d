/*
 * Builds a fresh temporary folder, writes machine.ini there with drive C mapped to its "c"
 * subfolder, sets HALVARD_MACHINE to that file and calls win::ResetMachineForTesting. The
 * destructor removes the folder, unsets the variable and resets again. Because the variable is
 * process-wide, a second live TempMachine replaces the first one's setting.
 */
#include "temp_machine.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "win/machine.h"

namespace halvard::testing {

namespace fs = std::filesystem;

TempMachine::TempMachine(const std::string& extraIni) : TempMachine(extraIni, "") {}

TempMachine::TempMachine(const std::string& extraIni, const std::string& machineKeys) {
    std::string pattern = (fs::temp_directory_path() / "halvard-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::create_directories(DriveC());
    std::ofstream ini(folder_ / "machine.ini");
    // machineKeys lands inside [machine], before [drive C].
    ini << "[machine]\nrecovery = 0\n" << machineKeys << "\n[drive C]\ntype = fixed\nroot = c\nfilesystem = NTFS\n"
        << "label = SYSTEM\nserial = 1234ABCD\n\n"
        << extraIni;
    ini.close();
    setenv("HALVARD_MACHINE", (folder_ / "machine.ini").c_str(), 1);
    win::ResetMachineForTesting();
}

TempMachine::~TempMachine() {
    // The error_code overload keeps remove_all from throwing in the destructor.
    std::error_code ec;
    // Tests may leave read-only files or odd permissions behind; remove_all copes as root.
    fs::remove_all(folder_, ec);
    unsetenv("HALVARD_MACHINE");
    win::ResetMachineForTesting();
}

void TempMachine::WriteFile(const std::string& relative, const std::string& content) const {
    fs::path p = DriveC() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

void TempMachine::MakeDir(const std::string& relative) const {
    fs::create_directories(DriveC() / relative);
}

}  // namespace halvard::testing
