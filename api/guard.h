// Keeping exceptions inside the library: every exported function (and the
// engine callback) runs its body through PXGuard, so that whatever its
// callees throw (allocation failures, the string classes, the XML service,
// the machine map) ends as an error line and a failure value instead of
// crossing into a caller that cannot catch it.
#pragma once

#include <cstddef>
#include <exception>

#include "support/PX_LOG.h"
#include "mfc/exceptions.h"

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
    try {
        return body();
    } catch (...) {
        // The failure line carries the exception's own reason, never what
        // an earlier call left in the last error.
        AfxSetLastErrorFromException();
    }
    try {
        const bool entered = PXLog.stackFunctions.size() > depth;
        PXUnwindLogTo(depth + 1);
        PXLog.Error(failedLine);
        if (entered) PXLog.Return(failure);
    } catch (...) {
        // Nothing more can be done without a log.
    }
    return failure;
}
