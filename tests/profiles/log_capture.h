// Opens the process's trace log into a file on C: with every line kind on,
// and reads its lines back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "read_utf16.h"
#include "support/PX_LOG.h"
#include "temp_machine.h"

namespace halvard::testing {

class LogCapture {
public:
    explicit LogCapture(const TempMachine& m) : file_(m.DriveC() / "trace.log") {
        PXLog.LogLevel = 0x2D;
        PXLog.Open(u"C:\\trace.log");
    }
    // Closed here: the Windows layer's handles are gone by the time the
    // global log is destroyed at exit.
    ~LogCapture() {
        if (PXLog.bOpen) {
            PXLog.bOpen = FALSE;
            PXLog.fileLog.Abort();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::u16string> Lines() const {
        PXLog.Flush();
        return ReadUtf16Lines(file_);
    }
    // The whole log as one text, to look for what must not be there.
    std::u16string Text() const {
        std::u16string all;
        for (const auto& l : Lines()) all += l + u"\n";
        return all;
    }

private:
    std::filesystem::path file_;
};

}  // namespace halvard::testing
