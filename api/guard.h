// Keeping exceptions inside the library: every exported function (and the
// engine callback) runs its body through PXGuard, so that whatever its
// callees throw (allocation failures, the string classes, the XML service,
// the machine map) ends as an error line and a failure value instead of
// crossing into a caller that cannot catch it.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

#include "support/PX_LOG.h"
#include "mfc/exceptions.h"

// Why an export failed, taken in its catch handler: the last error is set
// from the exception (AfxSetLastErrorFromException), and a machine map (or
// a file it names) that cannot be read keeps its own text, "file:line:
// reason", which the user must see: without it every export fails and
// nothing says where the map is wrong.
class PXFailure {
public:
    // In a catch handler only.
    static PXFailure Caught() noexcept;
    // Writes the machine map's text, if any: an error line of the trace log
    // (when one is open) and, each text once, a line on standard error. The
    // last error is left as the exception set it.
    void Tell() const noexcept;

private:
    std::string machine_;
};

// Pops the log's function stack back to `depth` levels, so that the lines
// after a failure are not indented below the functions that were left by
// the exception.
inline void PXUnwindLogTo(std::size_t depth) noexcept {
    try {
        if (PXLog.stackFunctions.size() <= depth) return;
        while (PXLog.stackFunctions.size() > depth) PXLog.stackFunctions.pop_back();
        PXLog.strPrefix =
            PXLog.stackFunctions.empty() ? CString() : PXLog.stackFunctions.back() + u" : ";
    } catch (...) {
    }
}

// Runs `body` and gives its result. When it throws: the error line
// `failedLine`, the log leaves the function that `body` entered (with
// "RETURNED" and `failure`), and the result is `failure`.
template <class Body>
DWORD PXGuard(LPCWSTR failedLine, DWORD failure, Body&& body) noexcept {
    const std::size_t depth = PXLog.stackFunctions.size();
    PXFailure why;
    try {
        return body();
    } catch (...) {
        // The failure line carries the exception's own reason, never what
        // an earlier call left in the last error.
        why = PXFailure::Caught();
    }
    try {
        const bool entered = PXLog.stackFunctions.size() > depth;
        PXUnwindLogTo(depth + 1);
        PXLog.Error(failedLine);
        why.Tell();
        if (entered) PXLog.Return(failure);
    } catch (...) {
        // Nothing more can be done without a log.
    }
    return failure;
}
