#pragma once

#include <cstdint>

#include "board/position.h"

namespace vexmir {

// Counts the leaves of the legal move tree to depth (depth <= 1 counts as 1) and prints one
// "<move>: <count>" line per root move. The move lists start at pickEnd of the record before pos.st.
std::uint64_t perft(Position& pos, int depth);
// The same count without printing; depth >= 2.
std::uint64_t perft_helper(Position& pos, int depth);

} // namespace vexmir
