#pragma once

#include "board/position.h"
#include "board/types.h"

namespace vexmir {

// Does the exchange started by m win at least threshold (midgame piece values)? Non-normal moves give
// threshold <= 0.
[[nodiscard]] bool see_test(const Position& pos, Move m, Value threshold);

} // namespace vexmir
