// Exact retrograde analysis of the three-piece endings, written independently of the engine's move
// generator, as the reference for the WDL and distance-to-mate probes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "endgame/tablebase/tbprobe.h"
#include "tb_test_util.h"

namespace vexmir {
namespace {

// Base of the score scale, for a side mated on the spot; it fits the 16-bit table entries. Each
// ply of distance moves a score by one towards 0.
constexpr int MATED = -32000;

// Squares count from a1 = 0 along the ranks: 28 gives file 4 and rank 3, which is e4.
int sq_file(int s) {
    return s & 7;
}
int sq_rank(int s) {
    return s >> 3;
}
// Also true when a equals b, so move loops exclude the king's own square themselves.
bool adjacent(int a, int b) {
    return std::abs(sq_file(a) - sq_file(b)) <= 1 && std::abs(sq_rank(a) - sq_rank(b)) <= 1;
}

// Squares attacked by a white piece of type pt on s, with blockers occ (a bit set of squares).
bool attacks(int pt, int s, int target, std::uint64_t occ) {
    int df = sq_file(target) - sq_file(s), dr = sq_rank(target) - sq_rank(s);
    switch (pt) {
    case PAWN:
        // Only upward captures count, because the piece is White's throughout the analysis. Black
        // pieces appear only when fen_of flips the board.
        return dr == 1 && std::abs(df) == 1;
    case KNIGHT:
        return (std::abs(df) == 1 && std::abs(dr) == 2) || (std::abs(df) == 2 && std::abs(dr) == 1);
    case KING:
        return s != target && adjacent(s, target);
    default:
        break;
    }
    bool straight = df == 0 || dr == 0, diagonal = std::abs(df) == std::abs(dr);
    // Equal squares have df = dr = 0 and would pass as aligned, which would let a slider "move" to
    // where it stands.
    if (s == target || (pt == ROOK && !straight) || (pt == BISHOP && !diagonal) ||
        (pt == QUEEN && !straight && !diagonal))
        return false;
    int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
    // Tests the squares strictly between the two, so a piece on the target does not block. From 0
    // to 18 the step is (1, 1) and only square 9 is examined.
    for (int f = sq_file(s) + sf, r = sq_rank(s) + sr; f != sq_file(target) || r != sq_rank(target);
         f += sf, r += sr)
        if (occ >> (r * 8 + f) & 1)
            return false;
    return true;
}

// Values of one ending K + piece v K, White holding the piece: mate values from the side to move's
// view (32000 - n wins in n plies, -32000 + n loses in n plies), 0 draw, and illegal positions marked.
struct Ending {
    int pt = 0;
    std::vector<std::int16_t> value; // [stm][wk][bk][x]
    std::vector<std::uint8_t> legal;
};

// Each square takes six bits, with the side to move at bit 18. For example (1, 4, 60, 12) gives
// 282380, and solve gets the four numbers back with shifts and masks. The layout relies on WHITE
// being 0 and BLACK 1.
int index_of(int stm, int wk, int bk, int x) {
    return ((stm * 64 + wk) * 64 + bk) * 64 + x;
}

// Successor positions as (table type, index); a capture of the piece gives type 0 (a dead draw).
template <typename F>
void for_each_move(int stm, int wk, int bk, int x, int pt, F&& visit) {
    std::uint64_t occ = (1ULL << wk) | (1ULL << bk) | (1ULL << x);
    if (stm == WHITE) {
        // The black king is the only enemy piece, so staying away from it is all that White's king
        // has to respect.
        for (int to = 0; to < 64; ++to)
            if (adjacent(wk, to) && to != wk && to != x && !adjacent(to, bk))
                visit(pt, index_of(BLACK, to, bk, x));
        // Black has nothing but a king, so a pawn never captures and only its pushes are needed.
        if (pt == PAWN) {
            int up = x + 8;
            if (up != wk && up != bk) {
                if (up >= 56) {
                    // A promotion leads into the table of another piece type, so the type is
                    // passed along with the index.
                    for (int promo : {QUEEN, ROOK, BISHOP, KNIGHT})
                        visit(promo, index_of(BLACK, wk, bk, up));
                } else {
                    visit(PAWN, index_of(BLACK, wk, bk, up));
                    int up2 = x + 16;
                    // Nested in the single push, so the square passed over is known to be empty:
                    // from 12 both 20 and 28 must be free.
                    if (sq_rank(x) == 1 && up2 != wk && up2 != bk)
                        visit(PAWN, index_of(BLACK, wk, bk, up2));
                }
            }
        } else {
            for (int to = 0; to < 64; ++to)
                if (to != wk && to != bk && attacks(pt, x, to, occ))
                    visit(pt, index_of(BLACK, wk, bk, to));
        }
    } else {
        for (int to = 0; to < 64; ++to) {
            if (!adjacent(bk, to) || to == bk || adjacent(to, wk))
                continue;
            // A piece guarded by the white king has already been dropped by the adjacency test,
            // and nothing else could guard it.
            if (to == x) {
                visit(0, 0);
                continue;
            }
            // The king has to leave its old square first, or it would shield itself. With a rook
            // on 0 and the king going from 3 to 4, a blocker left on 3 would make 4 look
            // unattacked.
            std::uint64_t occAfter = (occ & ~(1ULL << bk)) | (1ULL << to);
            if (!attacks(pt, x, to, occAfter))
                visit(pt, index_of(WHITE, wk, to, x));
        }
    }
}

// Filled by ending() and read by child_value for promotions. An entry stays null until its piece
// type has been solved.
Ending* solved[7];

// Marks the legal positions, scores the mates, then sweeps the whole table once per distance n and
// settles the positions decided in exactly n plies. A pawn ending needs the four promotion endings
// in solved beforehand.
Ending solve(int pt) {
    Ending e;
    e.pt = pt;
    // Zero stands for both "draw" and "not yet decided" while the rounds run.
    e.value.assign(2 * 64 * 64 * 64, 0);
    e.legal.assign(2 * 64 * 64 * 64, 0);
    for (int stm = 0; stm < 2; ++stm)
        for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk)
                for (int x = 0; x < 64; ++x) {
                    if (wk == bk || wk == x || bk == x || adjacent(wk, bk))
                        continue;
                    // Pawns never stand on the first or last rank, which also keeps x + 8 on the
                    // board.
                    if (pt == PAWN && (x < 8 || x >= 56))
                        continue;
                    std::uint64_t occ = (1ULL << wk) | (1ULL << bk) | (1ULL << x);
                    if (stm == WHITE && attacks(pt, x, bk, occ))
                        continue; // Black, not to move, would be in check
                    e.legal[index_of(stm, wk, bk, x)] = 1;
                }
    // The value is from the view of the side to move in the child, the opponent of the side
    // choosing the move, so a negative result is good for the chooser.
    auto child_value = [&](int type, int idx) -> int {
        if (type == 0)
            return 0;
        return type == pt ? e.value[idx] : solved[type]->value[idx];
    };
    // Terminal positions first, then rounds of increasing distance.
    for (int idx = 0; idx < int(e.value.size()); ++idx) {
        if (!e.legal[idx])
            continue;
        // The shift binds tighter than the mask, so this reads (idx >> 12) & 63.
        int stm = idx >> 18, wk = idx >> 12 & 63, bk = idx >> 6 & 63, x = idx & 63;
        int moves = 0;
        for_each_move(stm, wk, bk, x, pt, [&](int, int) { ++moves; });
        std::uint64_t occ = (1ULL << wk) | (1ULL << bk) | (1ULL << x);
        // No move while in check is mate; no move without check is stalemate and keeps 0. White
        // cannot be mated by a bare king.
        if (!moves && stm == BLACK && attacks(pt, x, bk, occ))
            e.value[idx] = MATED;
    }
    // Updating in place is sound because both tests ask for a distance of exactly n - 1, while
    // values stored in this round have distance n. Mated children (-32000) give 31999 in round 1;
    // a position with only such children becomes -31998 in round 2.
    for (int n = 1;; ++n) {
        bool changed = false;
        for (int idx = 0; idx < int(e.value.size()); ++idx) {
            if (!e.legal[idx] || e.value[idx])
                continue;
            int stm = idx >> 18, wk = idx >> 12 & 63, bk = idx >> 6 & 63, x = idx & 63;
            bool win = false, allWins = true;
            int moves = 0, longest = 0;
            for_each_move(stm, wk, bk, x, pt, [&](int type, int cidx) {
                int v = child_value(type, cidx);
                ++moves;
                if (v < 0 && 32000 + v == n - 1)
                    win = true;
                // A drawn, undecided or favourable child means that the side to move is not yet
                // known to lose.
                if (v <= 0)
                    allWins = false;
                else if (32000 - v > longest)
                    longest = 32000 - v;
            });
            // The first round that finds a win has the shortest one, as rounds go by increasing
            // distance.
            if (win) {
                e.value[idx] = std::int16_t(32000 - n);
                changed = true;
            } else if (moves && allWins && longest == n - 1) {
                // The loser picks the longest defence, so the slowest of the opponent's wins fixes
                // the round.
                e.value[idx] = std::int16_t(-32000 + n);
                changed = true;
            }
        }
        // Without promotions a round that settles nothing ends the analysis; promotions reach
        // endings with their own, longer distances, so those rounds go on past the longest of them.
        if (!changed && (pt != PAWN || n > 80))
            break;
    }
    // Legal entries still 0 are draws. Illegal ones hold 0 as well, so readers must test legal
    // first.
    return e;
}

// Solves each ending on first request and keeps it for later tests. The table is static, so the
// pointers stored in solved stay valid.
const Ending& ending(int pt) {
    static Ending table[7];
    static bool done[7] = {};
    if (!done[pt]) {
        // The promotion endings must be complete before solve(PAWN) reads them.
        if (pt == PAWN)
            for (int promo : {QUEEN, ROOK, BISHOP, KNIGHT})
                ending(promo);
        table[pt] = solve(pt);
        solved[pt] = &table[pt];
        done[pt] = true;
    }
    return table[pt];
}

std::string fen_of(int stm, int wk, int bk, int x, int pt, bool flipColours) {
    Piece board[64] = {};
    // XOR with 56 mirrors the ranks: 12 (e2) becomes 52 (e7). As colours and side to move are
    // swapped as well, pawns still advance the right way and the mover's value stays the same.
    int m = flipColours ? 56 : 0;
    board[wk ^ m] = make_piece(Color(flipColours), KING);
    board[bk ^ m] = make_piece(Color(!flipColours), KING);
    board[x ^ m] = make_piece(Color(flipColours), PieceType(pt));
    return placement_fen(board, Color(stm ^ int(flipColours)));
}

class TBRetro : public ::testing::Test {
  protected:
    // Runs once for the suite. The registry is shared by the process, so it must be pointed at the
    // full table directory again after other suites.
    static void SetUpTestSuite() {
        tables_init();
        TB_init(TBDir.c_str());
    }
    void SetUp() override { VEXMIR_NEED_TEST_FILES(TBSet); }
};

// Every legal position as named; every 5th in the colour-flipped orientation.
TEST_F(TBRetro, WdlAgreesWithRetrogradeOnEveryThreePiecePosition) {
    for (int pt : {QUEEN, ROOK, BISHOP, KNIGHT, PAWN}) {
        const Ending& e = ending(pt);
        auto tp = std::make_unique<TestPosition>();
        int mismatches = 0;
        for (int idx = 0; idx < int(e.value.size()); ++idx) {
            if (!e.legal[idx])
                continue;
            int stm = idx >> 18, wk = idx >> 12 & 63, bk = idx >> 6 & 63, x = idx & 63;
            int v = e.value[idx];
            // Only full wins and losses are expected; a cursed win (1) or blessed loss (-1) from
            // the probe counts as a mismatch.
            int expected = v > 0 ? 2 : v < 0 ? -2 : 0;
            for (bool flipColours : {false, true}) {
                // 5 shares no factor with the powers of two in the index, so the flipped sample
                // still covers all squares and both sides to move.
                if (flipColours && idx % 5)
                    continue;
                std::string fen = fen_of(stm, wk, bk, x, pt, flipColours);
                tp->set(fen.c_str());
                int success = 0;
                int wdl = TB_probe_wdl(tp->pos, &success);
                // The counter rises only on a mismatch; the first five are printed and the rest
                // just counted.
                if ((wdl != expected || success == 0) && ++mismatches <= 5)
                    ADD_FAILURE() << fen << " wdl " << wdl << " success " << success << " expected "
                                  << expected;
            }
        }
        EXPECT_EQ(mismatches, 0) << "piece type " << pt;
    }
}

// Mate values of the distance-to-mate probes on a sample of positions of each ending with a DTM file.
TEST_F(TBRetro, DtmAgreesWithRetrogradeMateDistances) {
    // Bishop and knight endings hold no forced mate, so they would give nothing to compare.
    for (int pt : {QUEEN, ROOK, PAWN}) {
        const Ending& e = ending(pt);
        auto tp = std::make_unique<TestPosition>();
        int mismatches = 0, checked = 0;
        // An odd step keeps the sample from settling on fixed squares, as a step of 8 would.
        for (int idx = 0; idx < int(e.value.size()); idx += 7) {
            int v = e.value[idx];
            if (!e.legal[idx] || v == 0)
                continue;
            int stm = idx >> 18, wk = idx >> 12 & 63, bk = idx >> 6 & 63, x = idx & 63;
            // Alternates the orientation from one sampled index to the next.
            bool flipColours = (idx / 7) % 2;
            std::string fen = fen_of(stm, wk, bk, x, pt, flipColours);
            tp->set(fen.c_str());
            int success = 1;
            // The probes are split by outcome, so the reference value chooses the one to call.
            // Both sides use the same scale, which lets dtm be compared with v directly.
            int dtm = v > 0 ? probe_dtm_win(tp->pos, &success) : probe_dtm_loss(tp->pos, &success);
            ++checked;
            if ((dtm != v || success == 0) && ++mismatches <= 5)
                ADD_FAILURE() << fen << " dtm " << dtm << " success " << success << " expected " << v;
        }
        EXPECT_EQ(mismatches, 0) << "piece type " << pt;
        // Guards against passing on too few positions. About 74,900 indices are visited, and
        // illegal and drawn ones are skipped.
        EXPECT_GT(checked, 10000);
    }
}

} // namespace
} // namespace vexmir
