#include "board/bitboard.h"

namespace vexmir {

Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
Bitboard ForwardRanksBB[2][8];
Bitboard ForwardFileBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnSpan[2][64];
std::uint8_t SquareDistance[64][64];
Bitboard DistanceRingBB[64][8];
Bitboard PawnAttacks[2][64];
Bitboard PseudoAttacks[8][64];
Bitboard LineBB[64][64];
Bitboard BetweenBB[64][64];
Bitboard RookMasks[64];
Bitboard BishopMasks[64];
std::uint64_t RookMagics[64];
std::uint64_t BishopMagics[64];
Bitboard* RookAttacks[64];
Bitboard* BishopAttacks[64];
Bitboard AttacksTable[ATTACKS_TABLE_SIZE];

const MagicInit rook_init[64] = {};
const MagicInit bishop_init[64] = {};

Bitboard sliding_attack(const int dirs[4], int s, Bitboard occ) {
    (void)dirs;
    (void)s;
    (void)occ;
    return 0;
}

void bitboards_init() {}

} // namespace vexmir
