#pragma once

#include "board/types.h"

namespace vexmir {

// Shorthand for the tables of evaluation terms: a midgame and an endgame value in one Score.
inline constexpr Score S(int mg, int eg) {
    return pack_score(mg, eg);
}

} // namespace vexmir
