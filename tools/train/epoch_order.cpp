/*
 * Shuffles only the front of the set's entry codes, as far as the epoch visits, and keeps the
 * swaps so the next draw can undo them instead of refilling. Each draw starts from set order, so
 * earlier draws don't affect it.
 */
#include "train/epoch_order.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <utility>

namespace vexmir {

namespace {

// Far enough ahead for the fetches to overlap, near enough that the lines are still there.
constexpr std::size_t PREFETCH_AHEAD = 16;

} // namespace

void EpochOrder::draw(const TrainingSet& train, std::uint64_t visited, std::uint64_t seed) {
    if (setOrder_ && order_.size() == train.size()) {
        // Last swap first: picks 2, 2 turned a b c into c a b, which goes back through c b a.
        for (std::size_t i = picks_.size(); i-- > 0;) {
            if (i >= PREFETCH_AHEAD)
                __builtin_prefetch(&order_[picks_[i - PREFETCH_AHEAD]], 1);
            std::swap(order_[i], order_[picks_[i]]);
        }
    } else {
        train.fill_codes(order_);
    }
    picks_.clear();
    setOrder_ = true;

    std::mt19937_64 rng(seed);
    // An empty set also ends here, so size() - 1 below cannot wrap.
    if (visited >= order_.size()) {
        std::shuffle(order_.begin(), order_.end(), rng);
        setOrder_ = false;
        return;
    }
    picks_.resize(visited);
    // Drawn before any swap, so the prefetches below know their targets.
    for (std::size_t i = 0; i < visited; ++i) {
        std::uniform_int_distribution<std::size_t> pick(i, order_.size() - 1);
        picks_[i] = std::uint32_t(pick(rng));
    }
    for (std::size_t i = 0; i < visited; ++i) {
        if (i + PREFETCH_AHEAD < visited)
            __builtin_prefetch(&order_[picks_[i + PREFETCH_AHEAD]], 1);
        std::swap(order_[i], order_[picks_[i]]);
    }
}

} // namespace vexmir
