#pragma once

#include <cstdint>
#include <string>

#include "board/types.h"

namespace vexmir {

struct Position;

// One training position in 32 bytes: the occupied squares, the piece codes in ascending square
// order (two per byte), the search score and game result from the side to move's view, and the
// evaluation entry's material factor, so the trainer never touches the board code.
struct PackedPosition {
    std::uint64_t occupied;
    std::uint8_t pieces[16]; // low nibble = lower square
    std::int16_t score;      // internal value units, side to move
    std::uint8_t stm;        // 0 white, 1 black
    std::uint8_t result;     // 0 loss, 1 draw, 2 win for the side to move
    std::uint16_t materialScale; // network_material_factor of the position
    std::uint16_t ply;
};
static_assert(sizeof(PackedPosition) == 32);

// Network input features, indexed exactly as the engine's network reads them.
inline constexpr int TRAIN_KING_BLOCK = 641;
inline constexpr int TRAIN_REAL_FEATURES = 64 * TRAIN_KING_BLOCK; // 41,024
// King-independent factor features share the 641-wide offset of a real feature; they are trained
// alongside and folded into every king block on export.
inline constexpr int TRAIN_FACTOR_FEATURES = TRAIN_KING_BLOCK;
inline constexpr int TRAIN_ALL_FEATURES = TRAIN_REAL_FEATURES + TRAIN_FACTOR_FEATURES;
inline constexpr int TRAIN_MAX_ACTIVE = 30; // pieces other than the two kings

// Fills pp from a position (the score and result are the caller's).
void pack_position(const Position& pos, PackedPosition& pp);

// The board of a packed position, NO_PIECE where empty, and back: pack_board sets only the occupancy
// and the piece nibbles (in ascending square order, at most 32 pieces). The forms with occupied take
// or give the board's occupied squares apart from the nibbles.
void unpack_board(const PackedPosition& pp, Piece board[64]);
void unpack_board(Bitboard occupied, const std::uint8_t pieces[16], Piece board[64]);
void pack_board(const Piece board[64], PackedPosition& pp);
void pack_board(const Piece board[64], Bitboard occupied, PackedPosition& pp);

// Real feature indices of both perspectives; [0] is the side to move's. Returns the count per
// perspective (the same for both).
int packed_features(const PackedPosition& pp, int features[2][TRAIN_MAX_ACTIVE]);

// The position with the a- and h-files exchanged (same score, result and material).
void mirror_packed(const PackedPosition& in, PackedPosition& out);

// FEN text of the board and side to move (no castling or en passant: the network does not see them).
std::string packed_fen(const PackedPosition& pp);

} // namespace vexmir
