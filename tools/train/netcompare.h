#pragma once

#include <cstddef>
#include <vector>

#include "train/network.h"
#include "train/packed.h"

namespace vexmir {

struct NetComparison {
    bool loaded = false;
    std::size_t positions = 0;
    double meanRawCp = 0, maxRawCp = 0, meanSignedRawCp = 0;     // raw output: engine integer vs 600 y of the float pass
    double meanValueCp = 0, maxValueCp = 0; // after the evaluation entry's material factor and tempo
};

// Exports net, loads the image into the engine's network and evaluates every position both ways.
// The engine's loaded network is replaced.
NetComparison compare_with_engine(const FloatNet& net, const std::vector<PackedPosition>& positions);

} // namespace vexmir
