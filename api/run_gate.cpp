/*
 * Keeps a backup run apart from the exports through one process-wide gate under a mutex. An export
 * pass is admitted only while no run holds the gate, and counts itself both in total and for its
 * own thread. A run pass marks the gate running, so later exports are refused, then waits until
 * the only exports still under way are its own thread's. Each destructor undoes only what its
 * constructor admitted.
 */
#include "api/run_gate.h"

#include <condition_variable>
#include <mutex>
#include <string_view>

#include "support/PX_LOG.h"

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable quiet;  // an export ended
    bool running = false;
    std::size_t exports = 0;  // exports under way, every thread
};

Gate& TheGate() {
    static Gate gate;
    return gate;
}

// Exports under way on this thread.
thread_local std::size_t exportsHere = 0;

}  // namespace

PXExportPass::PXExportPass() noexcept {
    Gate& gate = TheGate();
    std::lock_guard lock(gate.mutex);
    if (gate.running) return;
    ++gate.exports;
    ++exportsHere;
    admitted_ = true;
}

PXExportPass::~PXExportPass() {
    if (!admitted_) return;
    Gate& gate = TheGate();
    {
        std::lock_guard lock(gate.mutex);
        --gate.exports;
        --exportsHere;
    }
    gate.quiet.notify_all();
}

PXRunPass::PXRunPass() noexcept {
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    if (gate.running) return;
    // From here on no export starts; those of other threads finish first.
    gate.running = true;
    // Exports on this thread are not waited for, because the run may start from inside one of
    // them, and that export cannot end while this thread blocks here.
    gate.quiet.wait(lock, [&] { return gate.exports == exportsHere; });
    admitted_ = true;
}

PXRunPass::~PXRunPass() {
    if (!admitted_) return;
    Gate& gate = TheGate();
    std::lock_guard lock(gate.mutex);
    gate.running = false;
}

DWORD PXRefusedDuringRun(LPCWSTR what, DWORD result) noexcept {
    try {
        std::u16string_view name(what ? what : u"");
        // For example, "Halvard::X () -> Failed." is logged as "Halvard::X refused: a backup is
        // running". Only the first ending that matches is removed.
        for (std::u16string_view tail : {u" () -> Failed.", u" -> Failed."}) {
            if (name.ends_with(tail)) {
                name.remove_suffix(tail.size());
                break;
            }
        }
        ::SetLastError(ERROR_BUSY);
        PXLog.Error(u"%s refused: a backup is running", CString(name));
    } catch (...) {
    }
    ::SetLastError(ERROR_BUSY);
    return result;
}
