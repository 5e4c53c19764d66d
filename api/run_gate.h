// Keeping a backup run apart from the other exports. A run (MakeFileList)
// goes through the selection, the lists and the options from its first step
// (the exclusion rebuild) to its last (the clearing of its list), and calls
// the front end's callback meanwhile. A front end may call the library from
// that callback, or from another thread (its window thread while a worker
// runs the backup): any export that reads or changes what the run uses is
// refused with 170 for the whole run, whichever thread calls it, and a run
// waits until such exports already under way on other threads are over.
#pragma once

#include <cstddef>
#include <utility>

#include "PXWinTypes.h"
#include "api/guard.h"

// Held by an export for its length; refused while a run goes on.
class PXExportPass {
public:
    PXExportPass() noexcept;
    ~PXExportPass();
    PXExportPass(const PXExportPass&) = delete;
    PXExportPass& operator=(const PXExportPass&) = delete;

    bool Refused() const { return !admitted_; }

private:
    bool admitted_ = false;
};

// Held by MakeFileList for the whole run; refused while another run goes
// on. Exports of this thread that are under way (the run was started from
// their callback) do not hold it back.
class PXRunPass {
public:
    PXRunPass() noexcept;
    ~PXRunPass();
    PXRunPass(const PXRunPass&) = delete;
    PXRunPass& operator=(const PXRunPass&) = delete;

    bool Refused() const { return !admitted_; }

private:
    bool admitted_ = false;
};

// The refusal of an export during a run: one error line, "<name> refused:
// a backup is running" (`what` is the export's name, or its failure line
// "<name> () -> Failed."), 170 left as the last error, `result` returned.
// Nothing else is touched: the run's own log stack stays as it is.
DWORD PXRefusedDuringRun(LPCWSTR what, DWORD result) noexcept;

// PXGuard for an export that reads or changes the selection, the lists or
// the options: refused with 170 while a run goes on.
template <class Body>
DWORD PXGuardOutsideRun(LPCWSTR failedLine, DWORD failure, Body&& body) noexcept {
    const PXExportPass pass;
    if (pass.Refused()) return PXRefusedDuringRun(failedLine, ERROR_BUSY);
    return PXGuard(failedLine, failure, std::forward<Body>(body));
}
