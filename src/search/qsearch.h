#pragma once

#include "board/types.h"
#include "search/tuning.h"

namespace vexmir {

struct Position;
struct PlyState;

// Mate and tablebase scores are stored relative to the node, not to the root.
inline constexpr Value toStoredValue(Value v, int ply) {
    return v >= TB_SCORE_MIN ? v + ply : v <= -TB_SCORE_MIN ? v - ply : v;
}

// Back from the table at this ply; a mate that cannot be reached before the fifty-move rule with
// rule-50 counter r is downgraded to a tablebase-win score, which the search treats as "winning"
// without claiming a distance.
inline constexpr Value fromStoredValue(Value v, int ply, int r) {
    if (v == NO_VALUE)
        return NO_VALUE;
    if (v >= TB_SCORE_MIN)
        return v >= MATE_BOUND && MATE_VALUE - v > 99 - r ? TB_WIN_VALUE : v - ply;
    if (v <= -TB_SCORE_MIN)
        return v <= -MATE_BOUND && MATE_VALUE + v > 99 - r ? -TB_WIN_VALUE : v + ply;
    return v;
}

// Writes m and then the child's line (ended by NO_MOVE, or none when childPv is null) into pv, ended
// by NO_MOVE: the principal variation of a node whose move m raised alpha.
inline void update_pv(Move* pv, Move m, const Move* childPv) {
    *pv++ = m;
    if (childPv)
        while (*childPv)
            *pv++ = *childPv++;
    *pv = NO_MOVE;
}

// Quiescence search at depth <= 0. The _true variants are for a side to move in check.
Value qsearch_PV_true(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth);
Value qsearch_PV_false(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth);
Value qsearch_NonPV_true(Position& pos, PlyState* ss, Value alpha, Depth depth);
Value qsearch_NonPV_false(Position& pos, PlyState* ss, Value alpha, Depth depth);

} // namespace vexmir
