#pragma once

#include <cstdint>

namespace vexmir {

enum Color : std::uint8_t { WHITE, BLACK, COLOR_NB = 2 };

// 0 = none; index 0 of per-type bitboard arrays holds all pieces.
enum PieceType : std::uint8_t { NO_PIECE_TYPE, PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING, PIECE_TYPE_NB = 8 };

// Piece code = colour * 8 + type; 7, 8 and 15 are never used.
enum Piece : std::uint8_t {
    NO_PIECE,
    W_PAWN = 1,
    W_KNIGHT,
    W_BISHOP,
    W_ROOK,
    W_QUEEN,
    W_KING,
    B_PAWN = 9,
    B_KNIGHT,
    B_BISHOP,
    B_ROOK,
    B_QUEEN,
    B_KING,
    PIECE_NB = 16
};

// clang-format off
enum Square : std::uint8_t {
    A1, B1, C1, D1, E1, F1, G1, H1,
    A2, B2, C2, D2, E2, F2, G2, H2,
    A3, B3, C3, D3, E3, F3, G3, H3,
    A4, B4, C4, D4, E4, F4, G4, H4,
    A5, B5, C5, D5, E5, F5, G5, H5,
    A6, B6, C6, D6, E6, F6, G6, H6,
    A7, B7, C7, D7, E7, F7, G7, H7,
    A8, B8, C8, D8, E8, F8, G8, H8,
    NO_SQUARE, SQUARE_NB = 64
};
// clang-format on

// Phase index of the [2][16] value tables: 0 = midgame, 1 = endgame.
enum Phase : std::uint8_t { MG, EG };

// Castling rights, a 4-bit set; a king-side right has its rook on a higher file than the king.
enum CastlingRight : std::uint8_t {
    NO_CASTLING,
    WHITE_OO = 1,
    WHITE_OOO = 2,
    BLACK_OO = 4,
    BLACK_OOO = 8,
    ANY_CASTLING = 15
};

using Bitboard = std::uint64_t;
using Key = std::uint64_t;
using Value = std::int32_t;
using Depth = int;
// Packed midgame/endgame pair: mg + eg * 65536 in 32-bit two's complement.
using Score = std::int32_t;
// Running sums of packed scores add as unsigned: with enough promoted pieces the signed sum would
// overflow, and the modular result is exactly the packing.
constexpr Score score_add(Score a, Score b) {
    return Score(std::uint32_t(a) + std::uint32_t(b));
}
constexpr Score score_sub(Score a, Score b) {
    return Score(std::uint32_t(a) - std::uint32_t(b));
}

// Continuation-history table indexed [piece][to square]: scores a move by the piece it moves and its
// destination, in the context of an earlier move.
using PieceToTable = std::int16_t[16][64];

// Move word: bits 0-5 to, 6-11 from, 12-13 promotion type - 2, 14-15 move type. Castling is stored as
// "king takes own rook" in standard chess and Chess960 alike.
using Move = std::uint32_t;
inline constexpr Move NO_MOVE = 0;
inline constexpr Move NULL_MOVE = 65; // b1-b1: no real move has equal origin and destination

inline constexpr Move MOVE_NORMAL = 0;
inline constexpr Move MOVE_PROMOTION = 1u << 14;
inline constexpr Move MOVE_EN_PASSANT = 2u << 14;
inline constexpr Move MOVE_CASTLING = 3u << 14;

struct ScoredMove {
    Move move = NO_MOVE;
    std::int32_t score = 0;
};
static_assert(sizeof(ScoredMove) == 8);

inline constexpr int MAX_MOVES = 256; // room callers reserve for one position's move list

inline constexpr Value DRAW_VALUE = 0;
inline constexpr Value KNOWN_WIN_VALUE = 10000;
// A pawn in the endgame, and the unit of score output: "cp" shows value * 100 / PAWN_VALUE_EG.
inline constexpr Value PAWN_VALUE_EG = 208;
inline constexpr int PLY_LIMIT = 246;
inline constexpr Value MATE_VALUE = 32000;
inline constexpr Value INFINITE_VALUE = 32001;
inline constexpr Value NO_VALUE = 32002;
inline constexpr Value MATE_BOUND = MATE_VALUE - PLY_LIMIT;     // 31754
inline constexpr Value TB_WIN_VALUE = MATE_BOUND - 1;           // 31753
inline constexpr Value TB_WIN_BOUND = TB_WIN_VALUE - PLY_LIMIT; // 31507

// Display and FEN letters by piece code.
inline constexpr char PieceToChar[] = " PNBRQK  pnbrqk";
// Promotion letters by piece type.
inline constexpr char PromoChar[] = " pnbrqk";

inline constexpr Color operator~(Color c) {
    return Color(c ^ 1);
}

constexpr int file_of(int s) {
    return s & 7;
}
constexpr int rank_of(int s) {
    return s >> 3;
}
constexpr Square make_square(int file, int rank) {
    return Square(rank * 8 + file);
}
// The same square seen from Black's side.
constexpr Square flip(Square s) {
    return Square(s ^ 56);
}
// Rank as seen by colour c (0 = own back rank).
constexpr int relative_rank(Color c, int s) {
    return rank_of(s) ^ (c * 7);
}
constexpr Square relative_square(Color c, int s) {
    return Square(s ^ (c * 56));
}
constexpr bool is_square(int s) {
    return unsigned(s) < 64;
}

constexpr Piece make_piece(Color c, PieceType pt) {
    return Piece(c * 8 + pt);
}
constexpr PieceType type_of(Piece pc) {
    return PieceType(pc & 7);
}
constexpr Color color_of(Piece pc) {
    return Color(pc >> 3);
}

constexpr Square move_to(Move m) {
    return Square(m & 63);
}
constexpr Square move_from(Move m) {
    return Square((m >> 6) & 63);
}
constexpr Move move_type(Move m) {
    return m & (3u << 14);
}
constexpr PieceType promotion_type(Move m) {
    return PieceType(((m >> 12) & 3) + KNIGHT);
}
// A real move: origin differs from destination (false for NO_MOVE and NULL_MOVE).
constexpr bool move_is_ok(Move m) {
    return move_from(m) != move_to(m);
}
constexpr Move make_move(int from, int to) {
    return Move(from << 6 | to);
}
constexpr Move make_special(Move type, int from, int to) {
    return type | Move(from << 6 | to);
}
constexpr Move make_promotion(int from, int to, PieceType pt) {
    return MOVE_PROMOTION | Move((pt - KNIGHT) << 12) | Move(from << 6 | to);
}

constexpr Score pack_score(int mg, int eg) {
    // Add as unsigned: the signed sum overflows for extreme halves, and the conversion back to signed is
    // modular in C++20, which is exactly the packing.
    return Score(std::uint32_t(mg) + (std::uint32_t(eg) << 16));
}
constexpr Value score_mg(Score s) {
    return Value(std::int16_t(std::uint16_t(std::uint32_t(s))));
}
// +32768 compensates the borrow that a negative midgame half leaves in the upper half.
constexpr Value score_eg(Score s) {
    return Value(Score(std::uint32_t(s) + 0x8000u) >> 16);
}

static_assert(pack_score(-1, 1) == 65535);
static_assert(score_mg(pack_score(-1, 1)) == -1 && score_eg(pack_score(-1, 1)) == 1);
static_assert(score_mg(pack_score(-300, -5)) == -300 && score_eg(pack_score(-300, -5)) == -5);

// Mate and tablebase values relative to the root.
constexpr Value mate_in(int ply) {
    return MATE_VALUE - ply;
}
constexpr Value mated_in(int ply) {
    return -MATE_VALUE + ply;
}

} // namespace vexmir
