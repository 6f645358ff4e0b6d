#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

// [MG or EG][piece]. The white entries are fixed data; the black ones (piece + 8) are copied by
// psqt_init, so the table is only complete after start-up.
extern Value PieceValue[2][16];

// Material plus positional bonus of a piece on a square, White's point of view (black pieces
// carry negated values), so summing over the board gives PlyState::psq directly.
extern Score psqt[16][64];

// Midgame value of each non-pawn piece, white in the low 16 bits and black shifted into the high
// 16 bits: summing over the pieces gives both sides' non-pawn material in one word.
extern std::uint32_t NonPawnPieceValue[16];

// First step of the start-up table initialisation; needs nothing else.
void psqt_init();

} // namespace vexmir
