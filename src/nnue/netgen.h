#pragma once

#include <cstdint>

namespace vexmir {

// Writes a complete, valid network file image (NNUE_FILE_SIZE bytes) into out, with pseudo-random
// weights that depend only on seed. The value ranges make the accumulators wrap now and then and
// push every layer through both ends of its clamp, so the weights test the arithmetic rather than
// play chess.
void nnue_make_net(std::uint64_t seed, std::uint8_t* out);

} // namespace vexmir
