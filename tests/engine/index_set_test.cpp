// The set of positions found again by hash: every position added is found
// under its hash, however many share it, and no other is.
#include "index_set.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::set<std::size_t> Under(const pxengine::IndexSet& set, std::uint64_t hash) {
    std::set<std::size_t> found;
    set.Any(hash, [&](std::size_t position) {
        found.insert(position);
        return false;  // ask for every one
    });
    return found;
}

TEST(IndexSet, EveryPositionIsFoundUnderItsHashWhateverTheCollisions) {
    pxengine::IndexSet set;
    EXPECT_TRUE(Under(set, 7).empty());
    // Hashes that share their low bits, their 32-bit form, or all of it,
    // added past several growths of the table.
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i < 5000; ++i) {
        const std::uint64_t hash = i % 3 == 0 ? 42 : i % 3 == 1 ? (i << 32) ^ i : i << 20;
        hashes.push_back(hash);
        set.Add(hash, i);
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const std::set<std::size_t> found = Under(set, hashes[i]);
        EXPECT_EQ(found.count(i), 1u) << i;
        const auto short32 = [](std::uint64_t h) {
            return static_cast<std::uint32_t>(h ^ h >> 32);
        };
        for (std::size_t other : found) EXPECT_EQ(short32(hashes[other]), short32(hashes[i]));
    }
    EXPECT_EQ(Under(set, 42).size(), 1667u);
    // The answer stops at the first position the caller takes.
    int asked = 0;
    EXPECT_TRUE(set.Any(42, [&](std::size_t) { return ++asked == 2; }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(set.Any(43, [](std::size_t) { return true; }));
}

}  // namespace
