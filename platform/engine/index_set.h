// A set of positions in a list, found again by a hash of their items' keys,
// for lists too long to keep a second copy of every key beside them: a slot
// holds 32 bits of the hash and the position, 8 bytes, and the caller tells
// whether the item at a position has the key looked for only when its hash
// matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace pxengine {

class IndexSet {
public:
    // Whether `same(position)` holds for a position added under `hash`;
    // `same` is asked of each such position in turn until it does.
    template <class Same>
    bool Any(std::uint64_t hash, Same&& same) const {
        if (slots_.empty()) return false;
        const std::uint32_t h = Short(hash);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask; slots_[i].position != 0; i = (i + 1) & mask)
            if (slots_[i].hash == h && same(std::size_t{slots_[i].position - 1})) return true;
        return false;
    }

    // Adds `position` under `hash` (a position may be added under several,
    // and several positions under one). std::bad_alloc past 2^32 - 2.
    void Add(std::uint64_t hash, std::size_t position) {
        if (position >= UINT32_MAX - 1) throw std::bad_alloc();
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        Place({Short(hash), static_cast<std::uint32_t>(position + 1)});
        ++count_;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0;  // the position + 1; 0 for an empty slot
    };

    static std::uint32_t Short(std::uint64_t hash) {
        return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }

    void Place(Slot slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = slot.hash & mask;
        while (slots_[i].position != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }

    // Twice the slots (at least 16), the positions placed again: at most
    // half of them are ever taken.
    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.position != 0) Place(slot);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace pxengine
