#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// Everything that depends only on the pawns (plus the cached king shelter), per pawn key, in one
// cache line: what is cheap to compute from the pawns themselves, such as the squares they attack,
// is left out.
struct alignas(64) PawnHashEntry {
    Key key = 0;
    Bitboard passers[2] = {};
    Bitboard pawnReach[2] = {}; // squares the pawns attack now or after advancing
    Score shelterScore[2] = {};
    Score score = 0;                      // White minus Black
    std::uint8_t shelterKingSq[2] = {};   // 64 = shelterScore not computed
    std::uint8_t shelterCastling[2] = {}; // castling rights of that side when it was computed
    std::uint8_t halfOpenFiles[2] = {};   // bit f set when the side has no pawn on file f
    std::uint8_t pawnsByShade[2][2] = {}; // [side][0] light squares, [side][1] dark squares
    std::uint8_t blockedPawnCount = 0;
    std::uint8_t passerCount = 0;
};
static_assert(sizeof(PawnHashEntry) == 64, "a pawn entry is one cache line");

inline constexpr int PAWN_TABLE_SIZE = 16384;

inline constexpr unsigned pawn_index(Key pawnHash) {
    return unsigned(pawnHash & (PAWN_TABLE_SIZE - 1));
}

// A zeroed table of PAWN_TABLE_SIZE entries, each on its own cache line; freed with std::free, null
// when memory runs out.
PawnHashEntry* pawn_table_alloc();

// The calling thread's entry (pos.pawnTable) for the current pawn key, computed first when the
// slot holds another key.
PawnHashEntry* probe_pawn_table(const Position& pos);

// Computes the pawn-structure part of an entry for the position's pawns into *e.
void pawn_compute(const Position& pos, PawnHashEntry* e);

// King shelter of one side for king square ksq, recording ksq and the side's castling rights in
// the entry; the caller stores the result in shelterScore[side].
Score do_king_safety_white(PawnHashEntry* e, const Position& pos, Square ksq);
Score do_king_safety_black(PawnHashEntry* e, const Position& pos, Square ksq);

} // namespace vexmir
