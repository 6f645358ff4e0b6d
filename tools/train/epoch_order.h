#pragma once

#include <cstdint>
#include <vector>

#include "train/dataset.h"

namespace vexmir {

// The order of an epoch's entries (their codes), drawn afresh from the epoch's seed, so that a
// resumed run draws what a straight one would. An epoch that visits fewer places than there are
// entries draws only those places, by the first steps of a Fisher-Yates shuffle of the set order,
// uniform and without repeats.
//
// Writing out the set order for every epoch cost more than the epoch's own shuffle on a large set,
// on one thread while the others waited: a second or two of every eight. So the swaps of a partial
// shuffle are kept and undone, in reverse, before the next draw, which gives the set order back
// exactly, and the swaps' far ends, known from the generator before any is made, are fetched ahead.
class EpochOrder {
public:
    // Draws the order of an epoch that visits visited entries of train (all of them, shuffled,
    // when visited is at least train.size()).
    void draw(const TrainingSet& train, std::uint64_t visited, std::uint64_t seed);

    const std::vector<std::uint32_t>& codes() const { return order_; }

private:
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> picks_; // the partial shuffle's far ends; entries fit 32 bits as codes do
    bool setOrder_ = false;            // order_ is the set order once picks_ is undone
};

} // namespace vexmir
