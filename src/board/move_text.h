#pragma once

#include "board/types.h"

namespace vexmir {

// Writes the UCI text of m into buf (at least 6 bytes) and returns it, or a constant text for NO_MOVE
// ("(none)") and NULL_MOVE ("0000"). Castling is king-to-rook with chess960, else king-to-destination.
const char* uci_move(char* buf, Move m, bool chess960);

} // namespace vexmir
