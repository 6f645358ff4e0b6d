#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "test_files.h"

namespace vexmir {

inline const std::string TBDir = test_file("tablebases");

// Files that stand for the real set in the skip check of tests that probe across it: every 3- and
// 4-piece WDL and DTZ table, five 5-piece ones, and the DTM tables (the colour-flipped one too).
inline const std::vector<std::string> TBSet = {
    "tablebases/KQvK.rtbw",   "tablebases/KPvKP.rtbz",  "tablebases/KRvKP.rtbw",
    "tablebases/KRPvKR.rtbw", "tablebases/KRPvKR.rtbz", "tablebases/KQRvKR.rtbw",
    "tablebases/KPvK.rtbm",   "tablebases/KQvKR.rtbm",  "tablebases/dtm-flipped/KPvK.rtbm"};

// A position with its own state stack, deep enough for every probe's capture search.
struct TestPosition {
    PlyState states[64];
    Position pos;
    void set(const char* fen) {
        pos.st = states;
        pos_set(pos, fen, false);
    }
};

inline std::unique_ptr<TestPosition> make_position(const char* fen) {
    tables_init();
    auto tp = std::make_unique<TestPosition>();
    tp->set(fen);
    return tp;
}

// FEN of a placement given per square (piece codes), no castling, no en passant.
inline std::string placement_fen(const Piece* board, Color stm) {
    std::string fen;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            Piece pc = board[r * 8 + f];
            if (!pc) {
                ++empty;
                continue;
            }
            if (empty)
                fen += char('0' + empty);
            empty = 0;
            fen += PieceToChar[pc];
        }
        if (empty)
            fen += char('0' + empty);
        if (r)
            fen += '/';
    }
    fen += stm == WHITE ? " w - - 0 1" : " b - - 0 1";
    return fen;
}

inline bool is_mate(const Position& pos) {
    ScoredMove list[MAX_MOVES];
    return in_check(pos) && generate_legal(pos, list) == list;
}

inline std::uint64_t fen_hash(const char* s) {
    std::uint64_t h = 1469598103934665603ULL;
    while (*s)
        h = (h ^ std::uint8_t(*s++)) * 1099511628211ULL;
    return h;
}

inline std::uint64_t test_rand(std::uint64_t* s) {
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    return *s * 2685821657736338717ULL;
}

// Random legal placement of an ending named like "KRPvKR" (first side White unless swapColours),
// side to move random; returns false when the draw was not legal (caller retries).
inline bool random_placement(const char* name, bool swapColours, std::uint64_t* seed, Piece* board,
                             Color* stm) {
    for (int s = 0; s < 64; ++s)
        board[s] = NO_PIECE;
    int colour = 0;
    for (const char* c = name; *c; ++c) {
        if (*c == 'v') {
            colour = 1;
            continue;
        }
        static constexpr char Letters[] = " PNBRQK";
        int pt = 0;
        while (Letters[pt] != *c)
            ++pt;
        int s;
        do
            s = int(test_rand(seed) & 63);
        while (board[s] || (pt == PAWN && (s < 8 || s >= 56)));
        board[s] = make_piece(Color(colour ^ int(swapColours)), PieceType(pt));
    }
    *stm = Color(test_rand(seed) & 1);
    // The side not to move must not be in check: set up and test.
    tables_init();
    auto tp = std::make_unique<TestPosition>();
    tp->set(placement_fen(board, *stm).c_str());
    const Position& pos = tp->pos;
    Square wk = king_square(pos, WHITE), bk = king_square(pos, BLACK);
    if (distance(wk, bk) <= 1)
        return false;
    Color them = ~*stm;
    return !(attackers_of(pos, king_square(pos, them), all_pieces(pos)) & pos.colorMask[*stm]);
}

} // namespace vexmir
