// Allocation failures on demand, for tests that no exception leaves an
// exported function. A binary that links failing_allocations.cpp has its
// allocation functions replaced: each run of a call can make any one of its
// allocations fail. Such a binary holds only these tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace halvard::testing {

// The allocation that fails next: the n-th from now (0 the next one), or
// none (-1). Failing one sets `failureInjected`.
extern thread_local long allocationsBeforeFailure;
extern thread_local bool failureInjected;

// Runs `call` once for every allocation it makes, with that allocation
// failing: no run may let an exception out. NOTHROW_WHAT and NOTHROW_ONLY
// in the environment narrow it to one call and one allocation, to follow it
// in a debugger.
template <class F>
void NeverThrows(const char* what, F call) {
    const char* only = std::getenv("NOTHROW_ONLY");
    if (const char* which = std::getenv("NOTHROW_WHAT"); which && std::string(which) != what) return;
    for (long n = only ? std::atol(only) : 0; n < 20000; ++n) {
        failureInjected = false;
        allocationsBeforeFailure = n;
        try {
            call();
        } catch (...) {
            allocationsBeforeFailure = -1;
            ADD_FAILURE() << what << ": an exception left the library when allocation " << n << " failed";
            return;
        }
        allocationsBeforeFailure = -1;
        if (!failureInjected) return;  // it made fewer than n + 1 allocations: all were tried
    }
    ADD_FAILURE() << what << ": too many allocations to try";
}

// Work of the test itself inside a run: its allocations are not counted.
template <class F>
auto Unarmed(F work) {
    const long saved = allocationsBeforeFailure;
    allocationsBeforeFailure = -1;
    auto result = work();
    allocationsBeforeFailure = saved;
    return result;
}

}  // namespace halvard::testing
