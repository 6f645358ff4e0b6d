#pragma once

#include "board/types.h"

namespace vexmir {

struct Position;
struct PlyState;

// Mate and tablebase scores are stored relative to the node, not to the root.
inline constexpr Value toStoredValue(Value v, int ply) {
    return v >= 31508 ? v + ply : v <= -31508 ? v - ply : v;
}

// Back from the table at this ply; a mate that cannot be reached before the fifty-move rule with
// rule-50 counter r is downgraded to a tablebase-win score, which the search treats as "winning"
// without claiming a distance.
inline constexpr Value fromStoredValue(Value v, int ply, int r) {
    if (v == 32002)
        return 32002;
    if (v >= 31508)
        return v >= 31754 && 32000 - v > 99 - r ? 31753 : v - ply;
    if (v <= -31508)
        return v <= -31754 && 32000 + v > 99 - r ? -31753 : v + ply;
    return v;
}

// Quiescence search at depth <= 0. The _true variants are for a side to move in check.
Value qsearch_PV_true(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth);
Value qsearch_PV_false(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth);
Value qsearch_NonPV_true(Position& pos, PlyState* ss, Value alpha, Depth depth);
Value qsearch_NonPV_false(Position& pos, PlyState* ss, Value alpha, Depth depth);

} // namespace vexmir
