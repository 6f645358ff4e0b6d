#pragma once

#include "board/position.h"
#include "board/types.h"

namespace vexmir {

// Each generator writes only the move word of consecutive entries from list on and returns the end.
// The caller supplies room for MAX_MOVES entries. Order within a list is part of the contract.

// Not in check: captures, queen promotions and checking knight promotions.
ScoredMove* generate_captures(const Position& pos, ScoredMove* list);
// Not in check: quiet moves, the other promotions, castling with an empty path.
ScoredMove* generate_quiets(const Position& pos, ScoredMove* list);
// Not in check: every pseudo-legal move.
ScoredMove* generate_non_evasions(const Position& pos, ScoredMove* list);
// Not in check: quiet moves that give check (no promotions).
ScoredMove* generate_quiet_checks(const Position& pos, ScoredMove* list);
// In check: pseudo-legal evasions.
ScoredMove* generate_evasions(const Position& pos, ScoredMove* list);
// Fully legal moves; illegal ones are overwritten by the last entry of the list.
ScoredMove* generate_legal(const Position& pos, ScoredMove* list);
// The side to move is in check and has no legal move.
bool is_checkmate(const Position& pos);

} // namespace vexmir
