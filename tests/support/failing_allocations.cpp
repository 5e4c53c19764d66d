/*
 * Replaces the global new and delete so a test can make one chosen allocation on its thread throw
 * std::bad_alloc; every other allocation comes from malloc and is released with free.
 */
#include "failing_allocations.h"

#include <cstdlib>
#include <new>

namespace halvard::testing {

thread_local long allocationsBeforeFailure = -1;
thread_local bool failureInjected = false;

}  // namespace halvard::testing

namespace {

void* Allocate(std::size_t size) {
    using halvard::testing::allocationsBeforeFailure;
    // A negative count means no failure is armed. The post-decrement turns 0 into -1, so each
    // arming fails exactly one allocation.
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
        halvard::testing::failureInjected = true;
        throw std::bad_alloc();
    }
    // A zero-byte request is given one byte, so new still returns a usable pointer rather than
    // whatever malloc(0) yields.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
