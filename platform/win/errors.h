// Internal: turning host failures into Windows error numbers.
#pragma once

#include "PXWinTypes.h"

namespace win {

// The Windows error number closest to a host errno value.
DWORD ErrorFromErrno(int error);

// Sets the last-error code from a host errno value.
void SetLastErrorFromErrno(int error);

// TRUE when `error`, of a call given a path, says that nothing is there: 2,
// 3 (a folder on the way missing or a file, no such drive), 123 and 206 (a
// name no file can have). FALSE for a failure to look (4 for no descriptor
// left, 5, 8 ...), which says nothing of whether the path is there.
bool NamesNothing(DWORD error);

// "An internal error occurred.": what an unexpected exception is reported as.
constexpr DWORD ERROR_INTERNAL_ERROR = 1359;

// For the catch (...) handler of an exported function, so that no exception
// leaves the library: sets the last-error code of the exception being
// handled (8 when memory ran out, 1359 for any other) and gives it.
DWORD SetLastErrorFromException() noexcept;

// The same, giving `failure`: the function's documented failure value.
template <class T>
T FailedByException(T failure) noexcept {
    SetLastErrorFromException();
    return failure;
}

}  // namespace win
