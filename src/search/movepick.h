#pragma once

#include "board/types.h"

namespace vexmir {

struct Position;
struct PlyState;

// Picker stages kept in PlyState::pickStage; each picker kind is a run of stages.
enum PickStage : std::uint8_t {
    STAGE_MAIN_TT,
    STAGE_CAPTURE_INIT,
    STAGE_GOOD_CAPTURES,
    STAGE_KILLER0,
    STAGE_KILLER1,
    STAGE_COUNTER,
    STAGE_QUIETS,
    STAGE_BAD_CAPTURES,
    STAGE_EVASION_TT,
    STAGE_EVASION_INIT,
    STAGE_EVASIONS,
    STAGE_QSEARCH_TT,
    STAGE_QCAPTURE_INIT,
    STAGE_QCAPTURES,
    STAGE_QCHECKS,
    STAGE_PROBCUT_TT,
    STAGE_PROBCUT_INIT,
    STAGE_PROBCUT_CAPTURES,
};

// Picker set-ups. Each requires (ss - 1)->pickEnd to be the start of this ply's list.
void pick_init_main(Position& pos, PlyState* ss, Move ttMove, Depth depth, Move counterMove);
void pick_init_qsearch(Position& pos, PlyState* ss, Move ttMove, Depth depth);
void pick_init_probcut(Position& pos, PlyState* ss, Move ttMove, Value threshold);

// The next pseudo-legal move of the node at pos.st, or 0 when exhausted. noQuiets skips the quiet
// moves (main picker only). Legality is the caller's test.
Move next_move(Position& pos, bool noQuiets);

} // namespace vexmir
