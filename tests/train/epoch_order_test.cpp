// An epoch's order is exactly the one a fresh shuffle of the set order draws from the epoch's seed,
// whatever the epochs before it drew: the order every earlier network was trained in, and what lets
// a resumed run draw what a straight one would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "train/dataset.h"
#include "train/epoch_order.h"

namespace vexmir {
namespace {

std::vector<std::uint32_t> fresh_order(const TrainingSet& set, std::uint64_t visited, std::uint64_t seed) {
    std::vector<std::uint32_t> order;
    set.fill_codes(order);
    std::mt19937_64 rng(seed);
    if (visited >= order.size()) {
        std::shuffle(order.begin(), order.end(), rng);
        return order;
    }
    for (std::size_t i = 0; i < visited; ++i) {
        std::uniform_int_distribution<std::size_t> pick(i, order.size() - 1);
        std::swap(order[i], order[pick(rng)]);
    }
    return order;
}

TrainingSet set_with_mirrors(int positions) {
    TrainingSet set;
    for (int i = 0; i < positions; ++i)
        set.add(PackedPosition{}, i % 3 != 0);
    return set;
}

TEST(EpochOrder, EveryDrawIsAFreshShuffleOfTheSetOrder) {
    const TrainingSet set = set_with_mirrors(700);
    ASSERT_EQ(set.size(), 700u + 466u);
    struct Epoch {
        std::uint64_t visited, seed;
    };
    // Partial draws of many and of few places, a whole shuffle between them, and draws as long as
    // the set and one short of it.
    const Epoch epochs[] = {{300, 1}, {300, 2}, {5, 3}, {1166, 4}, {1165, 5}, {2000, 6}, {64, 7}, {1, 8}};
    EpochOrder order;
    for (const Epoch& e : epochs) {
        order.draw(set, e.visited, e.seed);
        EXPECT_EQ(order.codes(), fresh_order(set, e.visited, e.seed)) << "visited " << e.visited;
    }
    // Another set starts from its own order.
    const TrainingSet other = set_with_mirrors(90);
    order.draw(other, 40, 9);
    EXPECT_EQ(order.codes(), fresh_order(other, 40, 9));
}

} // namespace
} // namespace vexmir
