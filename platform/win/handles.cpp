#include "handles.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace win {

namespace {

// Handle value layout (64 bits):
//   bits 58..63  tag (so pointers and small integers are never taken for handles)
//   bits 26..57  generation of the slot
//   bits  2..25  slot number + 1
//   bits  0..1   zero, as Windows handles are multiples of 4
constexpr std::uintptr_t kTag = 0x2D;
constexpr int kTagShift = 58;
constexpr int kGenerationShift = 26;
constexpr std::uintptr_t kGenerationMask = 0xFFFFFFFF;
constexpr std::uintptr_t kSlotMask = (1u << 24) - 1;
// Far more than the library ever holds; a leak shows up as error 4, not as
// an unbounded table.
constexpr std::size_t kMaxSlots = 1 << 16;

static_assert(sizeof(std::uintptr_t) == 8, "the handle layout needs 64-bit pointers");

struct Slot {
    std::shared_ptr<HandleObject> object;
    std::uint32_t generation = 1;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<std::size_t> freeSlots;
};

// The table lives from its first use until its last holder lets it go: the
// parts that close handles while the process ends or the library unloads
// (the trace log above all) hold it, so that it outlives them in whatever
// order the program linked them, and is still freed at unload. Neither
// variable has a destructor of its own.
std::mutex holdMutex;
Table* table = nullptr;
int holders = 0;

Table& TheTable() {
    std::lock_guard lock(holdMutex);
    if (!table) table = new Table;
    return *table;
}

// The library's own hold, for as long as its globals live.
const HandleTableHold libraryHold;

HANDLE Encode(std::size_t slot, std::uint32_t generation) {
    const std::uintptr_t value = (kTag << kTagShift) |
                                 (static_cast<std::uintptr_t>(generation) << kGenerationShift) |
                                 (static_cast<std::uintptr_t>(slot + 1) << 2);
    return reinterpret_cast<HANDLE>(value);
}

// The slot of a handle value that is open and of `kind`; null otherwise.
// Called with the table locked.
Slot* Find(std::vector<Slot>& slots, HANDLE handle, HandleKind kind) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if ((value & 3) != 0 || (value >> kTagShift) != kTag) return nullptr;
    const std::uintptr_t number = (value >> 2) & kSlotMask;
    if (number == 0 || number > slots.size()) return nullptr;
    Slot& slot = slots[number - 1];
    if (!slot.object || slot.generation != ((value >> kGenerationShift) & kGenerationMask) ||
        slot.object->Kind() != kind) {
        return nullptr;
    }
    return &slot;
}

}  // namespace

HandleTableHold::HandleTableHold() {
    std::lock_guard lock(holdMutex);
    ++holders;
    if (!table) table = new Table;
}

HandleTableHold::~HandleTableHold() {
    Table* released = nullptr;
    {
        std::lock_guard lock(holdMutex);
        if (--holders == 0) std::swap(released, table);
    }
    delete released;  // closes what is still open
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    auto& slots = table.slots;
    auto& freeSlots = table.freeSlots;
    std::size_t index;
    if (!freeSlots.empty()) {
        index = freeSlots.back();
        freeSlots.pop_back();
    } else if (slots.size() < kMaxSlots) {
        index = slots.size();
        slots.emplace_back();
    } else {
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    slots[index].object = std::move(object);
    return Encode(index, slots[index].generation);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle, HandleKind kind) {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    if (Slot* slot = Find(table.slots, handle, kind)) return slot->object;
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL RemoveHandle(HANDLE handle, HandleKind kind) {
    std::shared_ptr<HandleObject> released;  // destroyed after the lock is dropped
    {
        Table& table = TheTable();
        std::lock_guard lock(table.mutex);
        Slot* slot = Find(table.slots, handle, kind);
        if (!slot) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        released = std::move(slot->object);
        ++slot->generation;
        table.freeSlots.push_back(static_cast<std::size_t>(slot - table.slots.data()));
    }
    return TRUE;
}

}  // namespace win
