// A front end's view for the option tests: a machine with the product's
// registry (install folder C:\Lumidor, user folder C:\Users\alice), the
// trace log open, SetCB called with the recording callback, and readers of
// the engine's filters and of the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Halvard.h"
#include "api/PXFBackup.h"
#include "api_machine.h"
#include "recorder.h"
#include "win/text.h"

namespace halvard::testing {

inline std::string ProductRegistry() {
    return RegFile(
        "[HKEY_LOCAL_MACHINE\\Software\\orvane\\lumidor]\r\n"
        "\"InstallPath\"=\"C:\\\\Lumidor\"\r\n"
        "\"UserPath\"=\"C:\\\\Users\\\\alice\"\r\n\r\n");
}

// One engine filter, as GetFilterInfos gives it back.
struct FilterInfo {
    std::u16string name, path, extension, file;
    bool operator==(const FilterInfo&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FilterInfo& f) {
    return out << "{" << win::Utf16ToUtf8(f.name) << ", " << win::Utf16ToUtf8(f.path) << ", "
               << win::Utf16ToUtf8(f.extension) << ", " << win::Utf16ToUtf8(f.file) << "}";
}

inline std::vector<FilterInfo> EngineFilters() {
    CPXBackupEngine& engine = PXFBackup.PXBackupEngine;
    int count = 0;
    engine.GetNbFilters(count);
    std::vector<FilterInfo> filters;
    for (int i = 0; i < count; ++i) {
        CPXString name, path, extension, file;
        engine.GetFilterInfos(i, name, path, extension, file);
        filters.push_back({name.str(), path.str(), extension.str(), file.str()});
    }
    return filters;
}

class OptionsTest : public ::testing::Test {
protected:
    // Builds the machine and registers the callback. `extraIni` adds drives.
    void Start(bool recovery = false, const std::string& extraIni = "",
               const std::string& machineKeys = "", DWORD logMask = 0x2D, bool registerCallback = true) {
        if (recovery) {
            setenv("USERPART", "C:", 1);
        } else {
            unsetenv("USERPART");
        }
        machine_ = std::make_unique<ApiMachine>(ProductRegistry(), recovery, extraIni, machineKeys);
        machine_->Machine().MakeDir("Users/alice");
        machine_->Machine().MakeDir("Lumidor/Components/Quenta");
        machine_->OpenLog(logMask);
        if (registerCallback) {
            ASSERT_EQ(SetCB(Recorder::Callback()), 0u);
        }
        Recorder::Get().Clear();
    }

    ApiMachine& M() { return *machine_; }
    std::filesystem::path C() const { return machine_->C(); }
    std::filesystem::path Host(const std::string& relative) const {
        return machine_->Machine().Folder() / relative;
    }
    std::vector<RecordedMessage>& Messages() { return Recorder::Get().messages; }

    // Writes the install folder's "GpExt.xml".
    void WriteGpExt(const std::string& xml) {
        std::ofstream(C() / "Lumidor/Components/Quenta/GpExt.xml", std::ios::binary) << xml;
    }

    // The log lines written since SetCB's, as UTF-8 with their indentation.
    std::vector<std::string> Log() {
        PXLog.Flush();
        std::vector<std::string> lines;
        for (const auto& l : machine_->LogLines()) lines.push_back(win::Utf16ToUtf8(l));
        return lines;
    }
    // How many log lines contain `text`.
    int LogCount(const std::string& text) {
        int n = 0;
        for (const auto& l : Log()) n += l.find(text) != std::string::npos;
        return n;
    }
    void ClearLog() {
        PXLog.Flush();
        logStart_ = machine_->LogLines().size();
    }
    // The lines written since ClearLog.
    std::vector<std::string> NewLog() {
        std::vector<std::string> all = Log();
        return std::vector<std::string>(all.begin() + std::min(all.size(), logStart_), all.end());
    }
    int NewLogCount(const std::string& text) {
        int n = 0;
        for (const auto& l : NewLog()) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::unique_ptr<ApiMachine> machine_;
    std::size_t logStart_ = 0;
};

}  // namespace halvard::testing
