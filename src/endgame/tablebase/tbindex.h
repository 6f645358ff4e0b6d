#pragma once

#include <cstdint>

namespace vexmir {

struct PairDecoder;
struct TBEntryHead;

inline constexpr int TB_PIECES = 7;

// Position encoding of one sub-table side of a table.
struct IndexCoder {
    PairDecoder* decoder = nullptr;       // null for side 1 of a file that stores one side
    std::uint64_t factor[TB_PIECES] = {}; // multiplier of the group starting at each position
    // Piece code (colour * 8 + type) of each position, as seen from the table's first side.
    std::uint8_t pieceOrder[TB_PIECES] = {};
    std::uint8_t groupSize[TB_PIECES] = {}; // size of the group starting at each position, else 0
};

// How a table's positions are numbered.
enum TBEncoding : int { ENC_PIECE = 0, ENC_FILE = 1, ENC_RANK = 2 };

extern std::int16_t KKIdx[10][64];
extern std::uint64_t Binomial[7][64];
extern std::uint64_t PawnIdx[2][6][24];
extern std::uint64_t PawnFactorFile[6][4];
extern std::uint64_t PawnFactorRank[6][6];

// clang-format off
inline constexpr std::int8_t Triangle[64] = {
    6, 0, 1, 2, 2, 1, 0, 6,
    0, 7, 3, 4, 4, 3, 7, 0,
    1, 3, 8, 5, 5, 8, 3, 1,
    2, 4, 5, 9, 9, 5, 4, 2,
    2, 4, 5, 9, 9, 5, 4, 2,
    1, 3, 8, 5, 5, 8, 3, 1,
    0, 7, 3, 4, 4, 3, 7, 0,
    6, 0, 1, 2, 2, 1, 0, 6,
};
inline constexpr std::uint8_t PawnTwist[2][64] = {
    { 0,  0,  0,  0,  0,  0,  0,  0,
     47, 35, 23, 11, 10, 22, 34, 46,
     45, 33, 21,  9,  8, 20, 32, 44,
     43, 31, 19,  7,  6, 18, 30, 42,
     41, 29, 17,  5,  4, 16, 28, 40,
     39, 27, 15,  3,  2, 14, 26, 38,
     37, 25, 13,  1,  0, 12, 24, 36,
      0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,
     47, 45, 43, 41, 40, 42, 44, 46,
     39, 37, 35, 33, 32, 34, 36, 38,
     31, 29, 27, 25, 24, 26, 28, 30,
     23, 21, 19, 17, 16, 18, 20, 22,
     15, 13, 11,  9,  8, 10, 12, 14,
      7,  5,  3,  1,  0,  2,  4,  6,
      0,  0,  0,  0,  0,  0,  0,  0},
};
// clang-format on
inline constexpr std::uint8_t FileToFile[8] = {0, 1, 2, 3, 3, 2, 1, 0};

// Leading-pawn order: [0] by file (then rank), [1] by rank (then file); 0 on ranks 1 and 8.
inline constexpr auto Flap = [] {
    struct T {
        std::uint8_t v[2][64];
    } t{};
    for (int s = 8; s < 56; ++s) {
        int f = FileToFile[s & 7], r = (s >> 3) - 1;
        t.v[0][s] = std::uint8_t(f * 6 + r);
        t.v[1][s] = std::uint8_t(r * 4 + f);
    }
    return t;
}();
static_assert(Flap.v[0][8 + 3] == 18 && Flap.v[1][48 + 4] == 23);

// Fills the computed index tables; idempotent.
void tb_index_init();

// Reads one sub-table side's piece bytes into ei. shift 0 = side 0, 4 = side 1; sub is the sub-table
// number (file or rank of the leading pawn). Returns the side's position count, or 0 when the bytes
// do not describe the entry's material (a damaged file).
std::uint64_t init_enc_info(IndexCoder& ei, const TBEntryHead& entry, const std::uint8_t* bytes, int shift,
                            int sub, TBEncoding enc);

// Index of a position given its squares in the table's piece order (pieceTotal of them, reordered
// in place). The placement must be legal.
std::uint64_t encode_piece(int* squares, const IndexCoder& ei, const TBEntryHead& entry);
std::uint64_t encode_pawn_f(int* squares, const IndexCoder& ei, const TBEntryHead& entry);
std::uint64_t encode_pawn_r(int* squares, const IndexCoder& ei, const TBEntryHead& entry);

} // namespace vexmir
