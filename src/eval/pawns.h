#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// Everything that depends only on the pawns (plus the cached king shelter), per pawn key.
struct PawnHashEntry {
    Key key = 0;
    Bitboard passers[2] = {};
    Bitboard pawnHits[2] = {};  // squares attacked by each side's pawns
    Bitboard pawnReach[2] = {}; // squares the pawns attack now or after advancing
    Score shelterScore[2] = {};
    Score score = 0;                      // White minus Black
    std::uint8_t shelterKingSq[2] = {};   // 64 = shelterScore not computed
    std::uint8_t shelterCastling[2] = {}; // castling rights of that side when it was computed
    std::uint8_t halfOpenFiles[2] = {};   // bit f set when the side has no pawn on file f
    std::uint8_t pawnsByShade[2][2] = {}; // [side][0] light squares, [side][1] dark squares
    std::uint8_t blockedPawnCount = 0;
    std::uint8_t passerCount = 0;
    std::uint8_t openFileCount = 0;
};
static_assert(sizeof(PawnHashEntry) == 88, "the thread pool allocates 88-byte pawn entries");

inline constexpr int PAWN_TABLE_SIZE = 16384;

inline constexpr unsigned pawn_index(Key pawnHash) {
    return unsigned(pawnHash & (PAWN_TABLE_SIZE - 1));
}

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
