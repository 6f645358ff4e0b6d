/*
 * Keeps games as a start position plus 16-bit moves, and makes a wanted position by replaying
 * moves from there. Writing runs begin_game, add for each ply in order, then end_game. Reading
 * finds the game through gameOf, counts the moves through the kept bits and replays them in make.
 * The fetch functions take the same path in steps, each prefetching what the next one reads, so
 * that many positions can be made with overlapping memory reads.
 */
#include "train/gamestore.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "board/bitboard.h"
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
    // Skips whole words while they hold fewer than k set bits. There is no end check: the caller
    // must know that k bits exist.
    for (std::uint64_t c; (c = std::uint64_t(std::popcount(bits))) < k; bits = words[++w])
        k -= c;
    // Each step clears the lowest set bit, so after k - 1 steps the k-th is the lowest.
    for (; k > 1; --k)
        bits &= bits - 1;
    return w * 64 + std::uint64_t(std::countr_zero(bits));
}

// The board a position is replayed on: the pieces by square, their squares, and the material of
// the network's scale, which captures and promotions change.
struct ReplayBoard {
    Piece board[64];
    Bitboard occupied;
    std::uint32_t material; // NonPawnPieceValue summed over both sides
    int pawns;
};

// A move of the game; castling is "king takes own rook", as do_move reads it.
void play(ReplayBoard& r, Move m) {
    const Square from = move_from(m), to = move_to(m);
    const Piece pc = r.board[from];
    const Color us = color_of(pc);
    const Piece captured = r.board[to];
    switch (move_type(m)) {
    case MOVE_CASTLING: {
        // Both pieces come off before either goes back: in Chess960 either may land on the other's square.
        const Square kto = relative_square(us, to > from ? G1 : C1),
                     rto = relative_square(us, to > from ? F1 : D1);
        r.board[from] = r.board[to] = NO_PIECE;
        r.board[kto] = pc;
        r.board[rto] = make_piece(us, ROOK);
        r.occupied ^= square_bb(from) ^ square_bb(to);
        r.occupied |= square_bb(kto) | square_bb(rto);
        return;
    }
    case MOVE_EN_PASSANT:
        // The captured pawn stands beside the start square, not on the target: flipping the rank's
        // low bit turns d6 into d5 and d3 into d4.
        r.board[to ^ 8] = NO_PIECE;
        r.occupied ^= square_bb(Square(to ^ 8));
        r.board[to] = pc;
        r.pawns--;
        break;
    case MOVE_PROMOTION: {
        const Piece q = make_piece(us, promotion_type(m));
        r.board[to] = q;
        r.material += NonPawnPieceValue[q] - NonPawnPieceValue[captured];
        // This is the promoted pawn; a captured piece on the last rank cannot be a pawn.
        r.pawns--;
        break;
    }
    default:
        r.board[to] = pc;
        r.material -= NonPawnPieceValue[captured];
        r.pawns -= type_of(captured) == PAWN;
    }
    r.board[from] = NO_PIECE;
    // The target is set with OR because a capture finds its bit already set, and XOR would clear
    // it.
    r.occupied = (r.occupied ^ square_bb(from)) | square_bb(to);
}

// The a- and h-files exchanged: each rank's eight squares in reverse order.
void mirror_files(ReplayBoard& r) {
    for (int s = 0; s < 64; s += 8)
        std::reverse(r.board + s, r.board + s + 8);
    // Reverses the bits of each byte by swapping neighbours, then pairs, then halves: bit 0 goes
    // to 1, then 3, then 7.
    Bitboard b = r.occupied;
    b = ((b >> 1) & 0x5555555555555555ull) | ((b & 0x5555555555555555ull) << 1);
    b = ((b >> 2) & 0x3333333333333333ull) | ((b & 0x3333333333333333ull) << 2);
    r.occupied = ((b >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((b & 0x0F0F0F0F0F0F0F0Full) << 4);
}

void prefetch_range(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t k = 0; k < bytes; k += 64)
        __builtin_prefetch(c + k);
    // An unaligned range can reach one cache line more than the steps of 64 touch. Callers pass at
    // least one byte.
    __builtin_prefetch(c + bytes - 1);
}

} // namespace

void GameStore::begin_game(std::uint8_t result) {
    result_ = result;
    started_ = false;
    keptEnd_ = moves.size();
}

// Moves before the first kept position are dropped, and that position becomes the game's start. A
// later kept position is marked on the move that leads to it: with firstMove 100, a position two
// moves on sets bit 101.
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
            g.material = pos.st->pieceMaterial;
            g.pawns = std::uint8_t(popcount(pos.typeMask[PAWN]));
            g.result = result_;
            games.push_back(g);
            started_ = true;
        } else
            kept[(moves.size() - 1) >> 6] |= std::uint64_t(1) << ((moves.size() - 1) & 63);
        // One entry for each block of 64 positions, naming the game of the block's first.
        if ((scores.size() & 63) == 0)
            gameOf.push_back(std::uint32_t(games.size() - 1));
        scores.push_back(score);
        keptEnd_ = moves.size();
    }
    // Comes after the marking above, which relies on the last stored move being the one that led
    // here.
    if (started_) {
        if ((moves.size() & 63) == 0)
            kept.push_back(0);
        moves.push_back(std::uint16_t(move));
    }
}

void GameStore::end_game() {
    // The moves after the last kept position lead nowhere that is needed; their kept bits are clear.
    moves.resize(keptEnd_);
    // The word count has to match the moves again, because add appends a word only when their
    // number is a multiple of 64.
    kept.resize((moves.size() + 63) / 64);
    started_ = false;
}

// near must not lie after the game sought. From gameOf the walk takes at most 63 steps, since a
// game is stored only with its first kept position.
std::size_t GameStore::game_of(std::size_t i, std::size_t near) const {
    std::size_t g = near;
    while (g + 1 < games.size() && games[g + 1].firstPosition <= i)
        g++;
    return g;
}

std::uint64_t GameStore::plies_to(std::size_t g, std::size_t i) const {
    const Game& game = games[g];
    if (i == game.firstPosition)
        return 0;
    // The start has no bit of its own, so the game's second position is the first set bit. With
    // firstMove 100 and bit 101 set, the result is 101 - 100 + 1 = 2 moves.
    return nth_set_bit(kept.data(), game.firstMove, i - game.firstPosition) - game.firstMove + 1;
}

void GameStore::truncate(std::size_t n) {
    if (n == 0) {
        *this = GameStore();
        return;
    }
    n = std::min(n, size());
    const std::size_t g = game_of(n - 1, gameOf[(n - 1) >> 6]);
    const std::uint64_t end = games[g].firstMove + plies_to(g, n - 1);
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
    const std::size_t g = game_of(i, gameOf[i >> 6]);
    make(g, i, plies_to(g, i), mirror, out);
}

void GameStore::fetch_start(std::size_t i) const {
    __builtin_prefetch(&gameOf[i >> 6]);
    __builtin_prefetch(&scores[i]);
}

std::size_t GameStore::fetch_game(std::size_t i) const {
    const std::size_t g = gameOf[i >> 6];
    // Two games are fetched because game_of compares with the next game's firstPosition.
    prefetch_range(&games[g], std::min<std::size_t>(2, games.size() - g) * sizeof(Game));
    return g;
}

std::size_t GameStore::fetch_moves(std::size_t i, std::size_t near) const {
    const std::size_t g = game_of(i, near);
    const Game& game = games[g];
    __builtin_prefetch(&kept[game.firstMove >> 6]);
    // Most positions are reached within the first two lines of moves; fetch_plies asks for the rest.
    if (game.firstMove < moves.size())
        prefetch_range(&moves[game.firstMove],
                       std::min<std::size_t>(128, 2 * (moves.size() - game.firstMove)));
    return g;
}

std::uint64_t GameStore::fetch_plies(std::size_t g, std::size_t i) const {
    const std::uint64_t plies = plies_to(g, i);
    if (plies > 64)
        prefetch_range(&moves[games[g].firstMove + 64], 2 * (plies - 64));
    return plies;
}

// g and plies must be those of position i, from game_of and plies_to; they are not checked here.
void GameStore::make(std::size_t g, std::size_t i, std::uint64_t plies, bool mirror,
                     PackedPosition& out) const {
    const Game& game = games[g];
    ReplayBoard r;
    unpack_board(game.occupied, game.pieces, r.board);
    r.occupied = game.occupied;
    r.material = game.material;
    r.pawns = game.pawns;
    const std::uint16_t* m = moves.data() + game.firstMove;
    for (std::uint64_t k = 0; k < plies; ++k)
        play(r, m[k]);
    if (mirror)
        mirror_files(r);
    pack_board(r.board, r.occupied, out);
    out.score = scores[i];
    // Each move changes the side: a start with Black to move (1) and 3 plies gives 4 & 1 = 0,
    // White.
    out.stm = std::uint8_t((game.stm + plies) & 1);
    const bool white = out.stm == 0;
    // Stored from the side to move's view, 2 for a win and 0 for a loss, so a White win with Black
    // to move becomes 0.
    out.result = game.result == RESULT_DRAW ? 1 : (game.result == RESULT_WHITE_WIN) == white ? 2 : 0;
    // Taken after the replay, which updates material and pawns; mirroring changes neither.
    out.materialScale =
        std::uint16_t(network_material_factor(int((r.material & 0xFFFF) + (r.material >> 16)), r.pawns));
    out.ply = std::uint16_t(std::min<std::uint64_t>(game.ply + plies, 65535));
}

std::size_t GameStore::bytes() const {
    // Capacities rather than sizes, so spare room left by growth is counted.
    return games.capacity() * sizeof(Game) + moves.capacity() * sizeof(std::uint16_t) +
           kept.capacity() * sizeof(std::uint64_t) + scores.capacity() * sizeof(std::int16_t) +
           gameOf.capacity() * sizeof(std::uint32_t);
}

} // namespace vexmir
