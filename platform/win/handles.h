// Internal: the process-wide handle table.
//
// A HANDLE is never a host descriptor or a pointer: it encodes a slot of the
// table and the slot's generation, so a handle that was closed (even when its
// slot has been reused since), a handle of another kind, or a value that was
// never issued is recognised and refused with error 6.
#pragma once

#include <memory>

#include "PXWinTypes.h"

namespace win {

// What an entry stands for. Calls check the kind, so a listing handle given
// to ReadFile fails like a closed one. Add kinds at the end.
enum class HandleKind { File, Find, Token, RegistryKey };

// An open object. Its resources are released by its destructor, which runs
// when the handle is closed and no call is still using the object.
class HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual HandleKind Kind() const = 0;
};

// Keeps the table alive while it exists: an object that closes handles in
// its destructor holds one, so that the table outlives it whatever the order
// in which the process's objects are destroyed. The table, and whatever is
// still open in it, goes with its last hold.
class HandleTableHold {
public:
    HandleTableHold();
    ~HandleTableHold();
    HandleTableHold(const HandleTableHold&) = delete;
    HandleTableHold& operator=(const HandleTableHold&) = delete;
};

// Enters `object` in the table. INVALID_HANDLE_VALUE and 4 when the table is full.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object of an open handle of `kind`; null and 6 otherwise.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, HandleKind kind);

// The object of an open handle, cast to its class (which names its kind as
// `static constexpr HandleKind kKind`); null and 6 otherwise.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::static_pointer_cast<T>(LookupHandle(handle, T::kKind));
}

// Removes an open handle of `kind` from the table. FALSE and 6 when it is not one.
BOOL RemoveHandle(HANDLE handle, HandleKind kind);

}  // namespace win
