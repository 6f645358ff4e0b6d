#pragma once

#include "board/types.h"

namespace vexmir {

struct Position;

// Table look-ups without capture resolution, and the capture search they share. Success codes as in
// tbprobe.h; probe_dtz_table also reports -1 when the table stores the other side to move.
int probe_wdl_table(Position& pos, int* success);
int probe_dtz_table(Position& pos, int wdl, int* success);
// Distance-to-mate table value t of a losing position (mate value -32000 + 2t).
int probe_dtm_table(Position& pos, int* success);
int probe_ab(Position& pos, int alpha, int beta, int* success);

// The capture list: evasions in check, otherwise the captures with the under-promotions added to each
// capturing queen promotion. Returns the end; list needs MAX_MOVES entries.
ScoredMove* tb_generate_captures(const Position& pos, ScoredMove* list);

} // namespace vexmir
