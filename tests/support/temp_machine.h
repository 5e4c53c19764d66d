// A machine map of the test's own in a temporary folder: drive C: is the
// folder "c" below it. Building one points HALVARD_MACHINE at it and makes
// the stand-in read it again.
#pragma once

#include <filesystem>
#include <string>

namespace halvard::testing {

class TempMachine {
public:
    // `extraIni` is appended to the INI file after the [machine] section and
    // the [drive C] section (for more drives or settings).
    explicit TempMachine(const std::string& extraIni = "");
    // `machineKeys` ("registry = hklm.reg\n" style) go into the [machine] section.
    TempMachine(const std::string& extraIni, const std::string& machineKeys);
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // Host folder behind C:.
    std::filesystem::path DriveC() const { return folder_ / "c"; }

    // Creates a file (and its folders) below C:'s host folder, "a/b.txt" style.
    void WriteFile(const std::string& relative, const std::string& content = "") const;
    // Creates folders below C:'s host folder.
    void MakeDir(const std::string& relative) const;

private:
    std::filesystem::path folder_;
};

}  // namespace halvard::testing
