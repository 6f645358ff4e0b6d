#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "board/bitboard.h"
#include "board/types.h"

namespace vexmir {

struct SearchThread;  // control/thread.h
struct PawnHashEntry; // eval/pawns.h
struct MaterialEntry; // eval/material.h

inline constexpr char StartFEN[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// One element of a thread's state stack, which doubles as the search stack. do_move copies only the
// leading block (up to key) into the next element and computes the rest.
struct PlyState {
    // --- copied by do_move ---
    Key pawnHash = 0;
    Key materialHash = 0;
    Score psq = 0;
    // Non-pawn material (midgame values): White in the low 16 bits, Black in the high 16 bits.
    std::uint32_t pieceMaterial = 0;
    std::uint8_t reversiblePlies = 0; // since the last null move or irreversible move
    std::uint8_t halfmoveClock = 0;   // since the last capture or pawn move
    std::uint8_t castleRights = 0;
    Piece takenPiece = NO_PIECE; // captured by the move that led here
    Square epTarget = A1;        // en-passant target; A1 = none
    // --- computed by do_move ---
    Key key = 0;
    Bitboard checkingPieces = 0;

    // --- search fields, owned by the search ---
    Move* pvLine = nullptr;
    PieceToTable* contTable = nullptr;
    Move playedMove = NO_MOVE;
    Move skipMove = NO_MOVE;
    Move killerMoves[2] = {};
    std::int32_t staticValue = 0;
    std::int32_t moveHistoryScore = 0;
    std::int32_t movesTried = 0;
    std::uint8_t onPvLine = 0;
    std::uint8_t ttFound = 0;
    std::uint8_t plyIndex = 0;
    // move picker
    std::uint8_t pickStage = 0;
    std::uint8_t recaptureSq = 0;
    std::uint8_t pickPly = 0;
    Move pickCounterMove = NO_MOVE;
    std::int32_t pickDepth = 0;
    Move pickTtMove = NO_MOVE;
    std::int32_t pickThreshold = 0;
    Move pickKillers[2] = {};
    ScoredMove* pickCur = nullptr;
    ScoredMove* pickEnd = nullptr; // end of this ply's move list; the next ply's list starts here
    ScoredMove* pickBadEnd = nullptr;

    // --- check information, computed by do_move / pos_set_check_info ---
    Bitboard kingBlockers[2] = {}; // pieces of either colour shielding c's king from an enemy slider
    Bitboard kingPinners[2] = {};  // enemy sliders pinning one of c's pieces to c's king
    Bitboard checkTargets[8] = {}; // by piece type: squares from which that type would check the enemy king
    std::uint32_t enemyKingSquare = 0;

    // --- network accumulator (nnue) ---
    alignas(64) std::int16_t netAccumulator[2][256] = {};
    std::uint8_t netAccumulatorState[2] = {}; // cleared by every move made
    // Pieces that changed square in the move that led here; square 64 = off the board.
    std::int32_t dirtyCount = 0;
    std::int32_t dirtyPiece[3] = {};
    std::int32_t dirtyFrom[3] = {};
    std::int32_t dirtyTo[3] = {};
};
static_assert(std::is_standard_layout_v<PlyState> && std::is_trivially_copyable_v<PlyState>);
static_assert(offsetof(PlyState, key) == 32, "the copied block is two 16-byte moves");

// Number of bytes do_move copies, and the longer block (through checkingPieces) that the null move, the
// position command and the search launch copy.
inline constexpr std::size_t PLY_COPY_BYTES = offsetof(PlyState, key);
inline constexpr std::size_t PLY_HISTORY_BYTES = offsetof(PlyState, pvLine);

struct Position {
    PlyState* st = nullptr;
    Bitboard typeMask[7] = {}; // [0] = all pieces
    Bitboard colorMask[2] = {};
    Color toMove = WHITE;
    std::uint8_t chess960 = 0;
    Piece board[64] = {};
    std::uint8_t pieceCount[16] = {};
    std::uint8_t rightsLostAt[64] = {}; // castling rights lost when a move starts or ends on the square
    Square castleRookSq[16] = {};       // by castling right 1, 2, 4, 8
    Bitboard castleClearPath[16] = {};  // by castling right
    Key rootKeyNotRepeated = 0;
    std::uint16_t plyCount = 0;
    std::uint8_t gameHasRepetition = 0;

    // Per-thread block; the board code never interprets it except nodes (incremented by do_move; other
    // threads read it with std::atomic_ref relaxed loads) and the prefetches of the two hash tables.
    SearchThread* thread = nullptr; // null for the interface position
    PawnHashEntry* pawnTable = nullptr;
    MaterialEntry* materialTable = nullptr;
    Score contempt = 0;
    alignas(8) std::uint64_t nodes = 0;
};

// Sets the position from FEN text; st must already point at a stack element (pos_set does not move it).
// The text is trusted: see fen_is_valid for the front end's check.
void pos_set(Position& pos, const char* fen, bool chess960);
// Writes the FEN, NUL-terminated; buf needs FEN_BUFFER_SIZE bytes.
inline constexpr int FEN_BUFFER_SIZE = 128;
void pos_fen(const Position& pos, char* buf);
// Recomputes kingBlockers, kingPinners, checkTargets and enemyKingSquare of the current state.
void pos_set_check_info(Position& pos);

// Front-end check that pos_set would build a sound position from the text. On failure writes a short
// reason into why (if not null) and returns false.
[[nodiscard]] bool fen_is_valid(const char* fen, const char** why);

inline Bitboard type_set(const Position& pos, PieceType pt) {
    return pos.typeMask[pt];
}
inline Bitboard type_set(const Position& pos, PieceType a, PieceType b) {
    return pos.typeMask[a] | pos.typeMask[b];
}
inline Bitboard color_set(const Position& pos, Color c) {
    return pos.colorMask[c];
}
inline Bitboard color_type_set(const Position& pos, Color c, PieceType pt) {
    return pos.colorMask[c] & pos.typeMask[pt];
}
inline Bitboard color_type_set(const Position& pos, Color c, PieceType a, PieceType b) {
    return pos.colorMask[c] & (pos.typeMask[a] | pos.typeMask[b]);
}
inline Bitboard all_pieces(const Position& pos) {
    return pos.typeMask[0];
}
inline Square king_square(const Position& pos, Color c) {
    return lsb(pos.typeMask[KING] & pos.colorMask[c]);
}
inline Piece piece_on(const Position& pos, int s) {
    return pos.board[s];
}
inline bool in_check(const Position& pos) {
    return pos.st->checkingPieces != 0;
}
inline Piece moved_piece(const Position& pos, Move m) {
    return pos.board[move_from(m)];
}
inline std::uint32_t non_pawn_material(const PlyState* st, Color c) {
    return (st->pieceMaterial >> (16 * c)) & 0xFFFF;
}
inline std::uint32_t non_pawn_material(const PlyState* st) {
    return (st->pieceMaterial & 0xFFFF) + (st->pieceMaterial >> 16);
}
// Capture as the move picker counts it: destination occupied (not castling) or en passant.
inline bool is_capture(const Position& pos, Move m) {
    return (pos.board[move_to(m)] != NO_PIECE && move_type(m) != MOVE_CASTLING) ||
           move_type(m) == MOVE_EN_PASSANT;
}
inline bool is_capture_or_promotion(const Position& pos, Move m) {
    return move_type(m) == MOVE_NORMAL ? pos.board[move_to(m)] != NO_PIECE : move_type(m) != MOVE_CASTLING;
}

// All pieces of both colours attacking s given the occupancy occ.
inline Bitboard attackers_of(const Position& pos, int s, Bitboard occ) {
    return (PawnAttacks[BLACK][s] & color_type_set(pos, WHITE, PAWN)) |
           (PawnAttacks[WHITE][s] & color_type_set(pos, BLACK, PAWN)) |
           (PseudoAttacks[KNIGHT][s] & pos.typeMask[KNIGHT]) |
           (rook_attacks(s, occ) & (pos.typeMask[ROOK] | pos.typeMask[QUEEN])) |
           (bishop_attacks(s, occ) & (pos.typeMask[BISHOP] | pos.typeMask[QUEEN])) |
           (PseudoAttacks[KING][s] & pos.typeMask[KING]);
}

// Node counter as other threads see it.
inline std::uint64_t pos_nodes(const Position& pos) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(pos.nodes))
        .load(std::memory_order_relaxed);
}

} // namespace vexmir
