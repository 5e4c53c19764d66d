#include "api/guard.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "win/machine.h"
#include "win/text.h"

PXFailure PXFailure::Caught() noexcept {
    PXFailure failure;
    AfxSetLastErrorFromException();
    try {
        throw;
    } catch (const win::MachineError& e) {
        try {
            failure.machine_ = e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    return failure;
}

void PXFailure::Tell() const noexcept {
    if (machine_.empty()) return;
    const DWORD code = ::GetLastError();
    try {
        ::SetLastError(0);  // the text is the whole reason
        PXLog.Error(u"%s", CString(win::Utf8ToUtf16(machine_)));
        // A map that cannot be read fails every export: the terminal gets
        // each text once.
        static std::mutex mutex;
        static std::set<std::string> told;
        std::lock_guard lock(mutex);
        if (told.insert(machine_).second) std::fprintf(stderr, "halvard: %s\n", machine_.c_str());
    } catch (...) {
    }
    ::SetLastError(code);
}
