#pragma once

#include "board/types.h"

namespace vexmir {

struct Position;

// Rows of the "eval" table. Total-only rows have no per-side split in the evaluation.
enum TraceTerm : int {
    TERM_MATERIAL,
    TERM_IMBALANCE,
    TERM_CONTEMPT,
    TERM_PAWNS,
    TERM_KNIGHTS,
    TERM_BISHOPS,
    TERM_ROOKS,
    TERM_QUEENS,
    TERM_MOBILITY,
    TERM_KING_SAFETY,
    TERM_THREATS,
    TERM_PASSED,
    TERM_SPACE,
    TERM_WINNABLE,
    TERM_NB
};

// What the traced classical evaluation saw, White's point of view throughout.
struct EvalTrace {
    Score side[TERM_NB][2] = {}; // each side's own contribution (positive = good for that side)
    Score total[TERM_NB] = {};   // White minus Black
    bool totalOnly[TERM_NB] = {};
    int endgameFunction = 0; // endgame_funcs index that replaced the evaluation, 0 if none
    int lazyExit = 0;        // 0 = full evaluation, 1 or 2 = the lazy exit taken
    int phase = 0;
    int scaleFactor = 64;
    Value whiteValue = 0; // final classical value from White's point of view, tempo included
};

// The classical evaluation with every term recorded; same code as evaluate_classical.
Value evaluate_classical_traced(Position& pos, EvalTrace* trace);

} // namespace vexmir
