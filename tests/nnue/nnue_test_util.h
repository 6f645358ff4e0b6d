#pragma once

#include <cstdint>
#include <vector>

#include "control/startup.h"
#include "nnue/netgen.h"
#include "nnue/nnue.h"

namespace vexmir {

// A generated network file image, built once per seed and kept for the binary's lifetime.
inline const std::vector<std::uint8_t>& net_image(std::uint64_t seed) {
    static std::vector<std::uint8_t> images[4];
    static std::uint64_t seeds[4];
    for (int k = 0; k < 4; ++k) {
        if (!images[k].empty() && seeds[k] == seed)
            return images[k];
        if (images[k].empty()) {
            images[k].resize(NNUE_FILE_SIZE);
            nnue_make_net(seed, images[k].data());
            seeds[k] = seed;
            return images[k];
        }
    }
    static std::vector<std::uint8_t> spare;
    spare.assign(NNUE_FILE_SIZE, 0);
    nnue_make_net(seed, spare.data());
    return spare;
}

} // namespace vexmir
