#include "train/gamestore.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "train/gamefile.h"

namespace vexmir {
namespace {

// The index of the k-th set bit (k from 1) at or after bit from.
std::uint64_t nth_set_bit(const std::uint64_t* words, std::uint64_t from, std::uint64_t k) {
    std::uint64_t w = from >> 6;
    std::uint64_t bits = words[w] & (~std::uint64_t(0) << (from & 63));
    for (std::uint64_t c; (c = std::uint64_t(std::popcount(bits))) < k; bits = words[++w])
        k -= c;
    for (; k > 1; --k)
        bits &= bits - 1;
    return w * 64 + std::uint64_t(std::countr_zero(bits));
}

// A move of the game on a plain board; castling is "king takes own rook", as do_move reads it.
void play(Piece board[64], Move m) {
    const Square from = move_from(m), to = move_to(m);
    const Piece pc = board[from];
    const Color us = color_of(pc);
    switch (move_type(m)) {
    case MOVE_CASTLING:
        // Both pieces come off before either goes back: in Chess960 either may land on the other's square.
        board[from] = board[to] = NO_PIECE;
        board[relative_square(us, to > from ? G1 : C1)] = pc;
        board[relative_square(us, to > from ? F1 : D1)] = make_piece(us, ROOK);
        return;
    case MOVE_EN_PASSANT:
        board[to ^ 8] = NO_PIECE;
        board[to] = pc;
        break;
    case MOVE_PROMOTION:
        board[to] = make_piece(us, promotion_type(m));
        break;
    default:
        board[to] = pc;
    }
    board[from] = NO_PIECE;
}

} // namespace

void GameStore::begin_game(std::uint8_t result) {
    result_ = result;
    started_ = false;
    keptEnd_ = moves.size();
}

void GameStore::add(const Position& pos, Move move, int ply, bool keep, std::int16_t score) {
    if (keep) {
        if (!started_) {
            PackedPosition first;
            pack_board(pos.board, first);
            Game g{};
            g.occupied = first.occupied;
            std::memcpy(g.pieces, first.pieces, sizeof g.pieces);
            g.firstMove = moves.size();
            g.firstPosition = std::uint32_t(scores.size());
            g.ply = std::uint16_t(std::min(ply, 65535));
            g.stm = pos.toMove == WHITE ? 0 : 1;
            g.result = result_;
            games.push_back(g);
            started_ = true;
        } else
            kept[(moves.size() - 1) >> 6] |= std::uint64_t(1) << ((moves.size() - 1) & 63);
        if ((scores.size() & 63) == 0)
            gameOf.push_back(std::uint32_t(games.size() - 1));
        scores.push_back(score);
        keptEnd_ = moves.size();
    }
    if (started_) {
        if ((moves.size() & 63) == 0)
            kept.push_back(0);
        moves.push_back(std::uint16_t(move));
    }
}

void GameStore::end_game() {
    // The moves after the last kept position lead nowhere that is needed; their kept bits are clear.
    moves.resize(keptEnd_);
    kept.resize((moves.size() + 63) / 64);
    started_ = false;
}

std::size_t GameStore::game_of(std::size_t i) const {
    std::size_t g = gameOf[i >> 6];
    while (g + 1 < games.size() && games[g + 1].firstPosition <= i)
        g++;
    return g;
}

void GameStore::truncate(std::size_t n) {
    if (n == 0) {
        *this = GameStore();
        return;
    }
    n = std::min(n, size());
    const std::size_t g = game_of(n - 1);
    const Game& last = games[g];
    std::uint64_t end = last.firstMove;
    if (n - 1 > last.firstPosition)
        end = nth_set_bit(kept.data(), last.firstMove, n - 1 - last.firstPosition) + 1;
    moves.resize(end);
    kept.resize((end + 63) / 64);
    // The bits of the last game's later positions share its last word.
    if (end & 63)
        kept.back() &= (std::uint64_t(1) << (end & 63)) - 1;
    games.resize(g + 1);
    scores.resize(n);
    gameOf.resize((n + 63) / 64);
    games.shrink_to_fit();
    moves.shrink_to_fit();
    kept.shrink_to_fit();
    scores.shrink_to_fit();
    gameOf.shrink_to_fit();
}

void GameStore::position(std::size_t i, PackedPosition& out, bool mirror) const {
    const Game& g = games[game_of(i)];
    std::uint64_t plies = 0;
    if (i > g.firstPosition)
        plies = nth_set_bit(kept.data(), g.firstMove, i - g.firstPosition) - g.firstMove + 1;
    Piece board[64];
    out.occupied = g.occupied;
    std::memcpy(out.pieces, g.pieces, sizeof out.pieces);
    unpack_board(out, board);
    const std::uint16_t* m = moves.data() + g.firstMove;
    for (std::uint64_t k = 0; k < plies; ++k)
        play(board, m[k]);
    if (mirror)
        for (int s = 0; s < 64; s += 8)
            std::reverse(board + s, board + s + 8);
    pack_board(board, out);
    std::uint32_t material = 0;
    int pawns = 0;
    for (int s = 0; s < 64; ++s) {
        material += NonPawnPieceValue[board[s]];
        pawns += type_of(board[s]) == PAWN;
    }
    out.score = scores[i];
    out.stm = std::uint8_t((g.stm + plies) & 1);
    const bool white = out.stm == 0;
    out.result = g.result == RESULT_DRAW ? 1 : (g.result == RESULT_WHITE_WIN) == white ? 2 : 0;
    out.materialScale = std::uint16_t(network_material_factor(int((material & 0xFFFF) + (material >> 16)), pawns));
    out.ply = std::uint16_t(std::min<std::uint64_t>(g.ply + plies, 65535));
}

std::size_t GameStore::bytes() const {
    return games.capacity() * sizeof(Game) + moves.capacity() * sizeof(std::uint16_t) +
           kept.capacity() * sizeof(std::uint64_t) + scores.capacity() * sizeof(std::int16_t) +
           gameOf.capacity() * sizeof(std::uint32_t);
}

} // namespace vexmir
