#pragma once

#include "board/types.h"

namespace vexmir {

// Writes the UCI text of m into buf (at least 6 bytes) and returns it, or a constant text for NO_MOVE
// ("(none)") and NULL_MOVE ("0000"). Castling is king-to-rook with chess960, else king-to-destination.
const char* uci_move(char* buf, Move m, bool chess960);

// Writes the protocol's text of value v into buf (at least 24 bytes) and returns it: "mate N" (in
// moves, negative when mated) beyond the tablebase-win value, else "cp N" in hundredths of a pawn.
const char* uci_value(char* buf, Value v);

} // namespace vexmir
