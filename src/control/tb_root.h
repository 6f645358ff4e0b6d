#pragma once

namespace vexmir {

struct Position;
struct RootMove;

// Fixes the search's tablebase settings from tbOptions and, when the root is covered (few enough
// pieces, no castling rights), ranks the root moves by tablebase outcome: fills tbOrder and tbValue
// of moves[0..count-1] and sets TB_Cardinality to 0 unless the search should keep probing.
// Returns TB_RootInTB; when false every tbOrder is 0. The caller then stable-sorts the root moves
// (when this returned true) and counts `count` tablebase hits for the main thread.
bool TB_setup_search(Position& pos, RootMove* moves, int count);

// The root probes. Each makes and unmakes every root move and leaves pos unchanged; on failure
// they return false at once, with earlier moves' fields already written.
bool TB_root_probe_dtz(Position& pos, RootMove* moves, int count);
bool TB_root_probe_wdl(Position& pos, RootMove* moves, int count);
bool TB_root_probe_dtm(Position& pos, RootMove* moves, int count);

// Extends rm.pv, which ends in a tablebase mate of value rm.score, to the full mating line
// (at most 246 moves). Leaves pos unchanged.
void TB_expand_mate(Position& pos, RootMove& rm);

} // namespace vexmir
