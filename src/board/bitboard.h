#pragma once

#include <bit>
#include <cstdint>

#include "board/types.h"

namespace vexmir {

inline constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
inline constexpr Bitboard FILE_H_BB = 0x8080808080808080ULL;
inline constexpr Bitboard RANK_1_BB = 0xFFULL;
inline constexpr Bitboard RANK_2_BB = RANK_1_BB << 8;
inline constexpr Bitboard RANK_3_BB = RANK_1_BB << 16;
inline constexpr Bitboard RANK_4_BB = RANK_1_BB << 24;
inline constexpr Bitboard RANK_5_BB = RANK_1_BB << 32;
inline constexpr Bitboard RANK_6_BB = RANK_1_BB << 40;
inline constexpr Bitboard RANK_7_BB = RANK_1_BB << 48;
inline constexpr Bitboard RANK_8_BB = 0xFF00000000000000ULL;
inline constexpr Bitboard LIGHT_SQUARES = 0x55AA55AA55AA55AAULL;
inline constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ULL;
inline constexpr Bitboard NOT_FILE_A_BB = 0xFEFEFEFEFEFEFEFEULL;
inline constexpr Bitboard NOT_FILE_H_BB = 0x7F7F7F7F7F7F7F7FULL;

// Filled once by bitboards_init(), read-only afterwards.
extern Bitboard SquareBB[64];
extern Bitboard FileBB[8];
extern Bitboard RankBB[8];
// [WHITE][r] = ranks above r, [BLACK][r] = ranks below r.
extern Bitboard ForwardRanksBB[2][8];
extern Bitboard ForwardFileBB[2][64];
extern Bitboard PawnAttackSpan[2][64];
extern Bitboard PassedPawnSpan[2][64];
extern std::uint8_t SquareDistance[64][64];
// [s][d]: squares at Chebyshev distance exactly d from s (index 0 empty).
extern Bitboard DistanceRingBB[64][8];
extern Bitboard PawnAttacks[2][64];
// By piece type: knight/king steps, bishop/rook/queen empty-board attacks.
extern Bitboard PseudoAttacks[8][64];
// Whole edge-to-edge line through two aligned squares, else empty; [s][s] empty. [64][64], like
// BetweenBB and AttacksTable in one block on a huge page (bitboards_init): the three are read at
// random all through the search.
extern Bitboard (*LineBB)[64];
// Squares strictly between two aligned squares, else empty. [64][64].
extern Bitboard (*BetweenBB)[64];

extern Bitboard RookMasks[64];
extern Bitboard BishopMasks[64];
extern std::uint64_t RookMagics[64];
extern std::uint64_t BishopMagics[64];
extern Bitboard* RookAttacks[64];
extern Bitboard* BishopAttacks[64];
inline constexpr int ATTACKS_TABLE_SIZE = 88772;
extern Bitboard* AttacksTable; // ATTACKS_TABLE_SIZE entries

inline constexpr int RookDirs[4] = {8, 1, -8, -1};
inline constexpr int BishopDirs[4] = {9, -7, -9, 7};

struct MagicInit {
    std::uint64_t magic;
    std::int32_t offset;
};
extern const MagicInit rook_init[64];
extern const MagicInit bishop_init[64];

void bitboards_init();

// Ray walk used to build the slider tables; a blocker in occ is included and ends its ray.
Bitboard sliding_attack(const int dirs[4], int s, Bitboard occ);

inline Bitboard rook_attacks(int s, Bitboard occ) {
    return RookAttacks[s][((occ & RookMasks[s]) * RookMagics[s]) >> 52];
}
inline Bitboard bishop_attacks(int s, Bitboard occ) {
    return BishopAttacks[s][((occ & BishopMasks[s]) * BishopMagics[s]) >> 55];
}
inline Bitboard queen_attacks(int s, Bitboard occ) {
    return rook_attacks(s, occ) | bishop_attacks(s, occ);
}

// Attacks of a non-pawn piece type from s with the given occupancy.
inline Bitboard piece_attacks(PieceType pt, int s, Bitboard occ) {
    switch (pt) {
    case BISHOP:
        return bishop_attacks(s, occ);
    case ROOK:
        return rook_attacks(s, occ);
    case QUEEN:
        return queen_attacks(s, occ);
    default:
        return PseudoAttacks[pt][s];
    }
}

constexpr Bitboard square_bb(int s) {
    return Bitboard(1) << s;
}

inline int popcount(Bitboard b) {
    return std::popcount(b);
}
// b must not be empty.
inline Square lsb(Bitboard b) {
    return Square(std::countr_zero(b));
}
inline Square msb(Bitboard b) {
    return Square(63 - std::countl_zero(b));
}
inline Square pop_lowest(Bitboard* b) {
    Square s = lsb(*b);
    *b &= *b - 1;
    return s;
}
constexpr bool several_set(Bitboard b) {
    return (b & (b - 1)) != 0;
}

// Pawn-set shifts; the masks stop wrap-around at the board edges.
constexpr Bitboard shift_up(Bitboard b) {
    return b << 8;
}
constexpr Bitboard shift_down(Bitboard b) {
    return b >> 8;
}
constexpr Bitboard shift_east(Bitboard b) {
    return (b << 1) & NOT_FILE_A_BB;
} // towards file h
constexpr Bitboard shift_west(Bitboard b) {
    return (b >> 1) & NOT_FILE_H_BB;
} // towards file a
constexpr Bitboard shift_up_east(Bitboard b) {
    return (b << 9) & NOT_FILE_A_BB;
}
constexpr Bitboard shift_up_west(Bitboard b) {
    return (b << 7) & NOT_FILE_H_BB;
}
constexpr Bitboard shift_down_east(Bitboard b) {
    return (b >> 7) & NOT_FILE_A_BB;
}
constexpr Bitboard shift_down_west(Bitboard b) {
    return (b >> 9) & NOT_FILE_H_BB;
}

// The same shifts from one side's point of view: forward is towards the opponent's back rank.
template <Color Us>
constexpr Bitboard push(Bitboard b) {
    return Us == WHITE ? shift_up(b) : shift_down(b);
}
template <Color Us>
constexpr Bitboard pull(Bitboard b) {
    return Us == WHITE ? shift_down(b) : shift_up(b);
}
template <Color Us>
constexpr Bitboard pawn_attacks_bb(Bitboard b) {
    return Us == WHITE ? shift_up_west(b) | shift_up_east(b) : shift_down_west(b) | shift_down_east(b);
}
// Squares attacked twice by the pawns in b.
template <Color Us>
constexpr Bitboard pawn_double_attacks_bb(Bitboard b) {
    return Us == WHITE ? shift_up_west(b) & shift_up_east(b) : shift_down_west(b) & shift_down_east(b);
}

inline int distance(int a, int b) {
    return SquareDistance[a][b];
}
inline bool aligned(int a, int b, int c) {
    return (LineBB[a][b] & square_bb(c)) != 0;
}

} // namespace vexmir
