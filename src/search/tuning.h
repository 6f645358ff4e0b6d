#pragma once

#include "board/types.h"

// Margins, limits and scales of the main and quiescence search, in one place for a tuner. Values are
// in internal units (a pawn is PAWN_VALUE_EG), depths in plies. A bound written "depth < X" or
// "depth > X" keeps that comparison at the use.

namespace vexmir {

// Tablebase and mate scores start here; the search neither prunes nor fails soft across it.
inline constexpr Value TB_SCORE_MIN = TB_WIN_BOUND + 1; // 31508

// The move into a node near the root gets an early-ply history update in deep PV searches.
inline constexpr Depth EARLY_PLY_MIN_DEPTH = 12; // depth > this
inline constexpr int EARLY_PLY_MAX_PLY = 4;
inline constexpr Depth EARLY_PLY_BONUS_DEPTH_CUT = 5;

// The transposition-table hit rate is a running average: each node keeps 4095/4096 of it and adds
// TT_HIT_WEIGHT on a hit, so a rate of 100 % reads 4096 * TT_HIT_WEIGHT.
inline constexpr int TT_HIT_WEIGHT = 1024;
inline constexpr int TT_HIT_RATE_LOW = 26;         // (rate >> 16) at or below: reduce every move
inline constexpr int TT_HIT_RATE_HIGH = 2199552;   // above: reduce one ply less
inline constexpr int TT_CUTOFF_MAX_HALFMOVES = 90; // no table cut-off from here on (rule-50 drift)

// Tablebase results are stored this much deeper than the node, up to a limit the entry can hold.
inline constexpr Depth TB_STORE_DEPTH_BONUS = 6;
inline constexpr Depth TB_STORE_DEPTH_MAX = 245;

// Static-value history: the sum of the two static values before and after a quiet move, scaled by
// depth, corrects the move's history within this limit.
inline constexpr int EVAL_HISTORY_SCALE = 4;
inline constexpr int EVAL_HISTORY_LIMIT = 1000;

// Child futility.
inline constexpr Depth FUTILITY_MAX_DEPTH = 9; // depth < this
inline constexpr Value FUTILITY_MARGIN_PER_DEPTH = 234;

// Null move: tried when the static value clears beta - margin, with the margin
// PER_DEPTH * depth + IMPROVING * improving - PV * onPvLine - BASE.
inline constexpr int NULL_MOVE_MAX_PREV_HISTORY = 22976;
inline constexpr Value NULL_MOVE_MARGIN_PER_DEPTH = 30;
inline constexpr Value NULL_MOVE_MARGIN_IMPROVING = 28;
inline constexpr Value NULL_MOVE_MARGIN_PV = 84;
inline constexpr Value NULL_MOVE_MARGIN_BASE = 168;
// Reduction (BASE + PER_DEPTH * depth) / 256 plies, plus one per GAIN_DIVISOR of eval - beta up to
// GAIN_CAP.
inline constexpr int NULL_MOVE_R_BASE = 1015;
inline constexpr int NULL_MOVE_R_PER_DEPTH = 85;
inline constexpr Value NULL_MOVE_GAIN_DIVISOR = 191;
inline constexpr int NULL_MOVE_GAIN_CAP = 3;
inline constexpr Depth NULL_MOVE_VERIFY_DEPTH = 14; // from here on a fail-high is verified

// Probcut.
inline constexpr Depth PROBCUT_MIN_DEPTH = 4; // depth > this
inline constexpr Value PROBCUT_MARGIN = 194;
inline constexpr Value PROBCUT_MARGIN_IMPROVING = 49;
inline constexpr Depth PROBCUT_DEPTH_CUT = 4;    // the verifying search's reduction
inline constexpr Depth PROBCUT_TT_DEPTH_CUT = 3; // a table entry this much shallower still decides
inline constexpr int PROBCUT_CAPTURES = 2;       // tried at most, twice as many at a cut node

// Internal iterative reduction.
inline constexpr Depth IIR_MIN_DEPTH = 6;
inline constexpr Depth IIR_REDUCTION = 2;

// Nodes this near the root mark themselves so that other threads searching them reduce more.
inline constexpr int BREADCRUMB_MAX_PLY = 7;

// Late-move pruning skips quiets after LATE_MOVE_BASE + depth^2 moves (half that when not improving).
inline constexpr int LATE_MOVE_BASE = 3;

// Shallow-depth pruning of captures and checks, and of quiet moves.
inline constexpr Value SEE_CAPTURE_MARGIN_PER_DEPTH = 218;
inline constexpr Depth CONTINUATION_PRUNE_DEPTH = 4; // one more after a good previous move
inline constexpr Depth QUIET_FUTILITY_MAX_DEPTH = 7; // reduced depth < this
inline constexpr Value QUIET_FUTILITY_MARGIN = 254;
inline constexpr Value QUIET_FUTILITY_MARGIN_PER_DEPTH = 159;
inline constexpr int QUIET_FUTILITY_HISTORY_LIMIT = 26394;
inline constexpr Depth SEE_QUIET_DEPTH_CAP = 18;
inline constexpr int SEE_QUIET_SCALE = 30;

// Singular extension of the table move.
inline constexpr Depth SINGULAR_MIN_DEPTH = 7;
inline constexpr Depth SINGULAR_TT_DEPTH_CUT = 3; // the entry may be this much shallower
// Extension for recapturing into an ending: at most this much non-pawn material left.
inline constexpr int ENDGAME_EXTENSION_MAX_NPM = 2552;

// Late-move reductions.
inline constexpr Depth LMR_MIN_DEPTH = 3;
inline constexpr int LMR_CAPTURE_HISTORY_LIMIT = 4506;
inline constexpr Depth LMR_LATE_ITERATION = 11;  // from here on a stable best move reduces more
inline constexpr int LMR_STABLE_SWITCHES = 3;    // fewer best-move changes count as stable
inline constexpr int LMR_PARENT_MOVE_COUNT = 13; // after this many moves at the parent, reduce less
inline constexpr Value LMR_CAPTURE_FUTILITY_PER_DEPTH = 210;
inline constexpr int LMR_ROOT_FAIL_HIGH_DIVISOR = 512;
inline constexpr int LMR_HISTORY_OFFSET = 5287;
inline constexpr int LMR_HISTORY_GOOD = -105;      // this move's history at or above ...
inline constexpr int LMR_PREV_HISTORY_BAD = -103;  // ... the parent's below: reduce less
inline constexpr int LMR_PREV_HISTORY_GOOD = -122; // the parent's at or above ...
inline constexpr int LMR_HISTORY_BAD = -129;       // ... this move's below: reduce more
inline constexpr int LMR_HISTORY_DIVISOR = 14884;  // one ply per this much history

// A best move that beats beta by this much gets the next depth's history bonus.
inline constexpr Value HISTORY_BIG_CUT_MARGIN = 126;

// Moves remembered per node for the history penalties of the moves that did not cut.
inline constexpr int MAX_QUIETS_SEARCHED = 64;
inline constexpr int MAX_CAPTURES_SEARCHED = 32;

// The root reports the move it is searching once a search runs this long.
inline constexpr int CURRMOVE_AFTER_MS = 3000;

// Quiescence: captures whose gain cannot lift the static value this far above alpha are skipped.
inline constexpr Value QSEARCH_FUTILITY_MARGIN = 155;

} // namespace vexmir
