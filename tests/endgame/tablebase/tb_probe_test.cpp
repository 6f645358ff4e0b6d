#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "control/rootmove.h"
#include "control/settings.h"
#include "control/tb_root.h"
#include "endgame/tablebase/tbprobe.h"
#include "tb_test_util.h"

namespace vexmir {
namespace {

int sign(int v) {
    return (v > 0) - (v < 0);
}

bool is_zeroing(const Position& pos, Move m) {
    return type_of(moved_piece(pos, m)) == PAWN || is_capture(pos, m);
}

class TBProbe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tables_init();
        TB_init(TBDir.c_str());
    }
    void SetUp() override { VEXMIR_NEED_TEST_FILES(TBSet); }
};

// Random legal positions of an ending, and for each the positions after its double pawn pushes, so
// that en passant captures are covered.
std::vector<std::string> sample_positions(const char* name, int count, std::uint64_t seed) {
    std::vector<std::string> fens;
    auto tp = std::make_unique<TestPosition>();
    // Positions with an en passant square are rare in random play; with pawns on both sides keep
    // drawing (a bounded number of times) until some have turned up.
    const bool bothPawns =
        std::strchr(std::strchr(name, 'v'), 'P') && std::strchr(name, 'P') < std::strchr(name, 'v');
    int regular = 0, withEp = 0;
    for (int tries = 0; regular < count || (bothPawns && withEp < count / 8 && tries < 200 * count);
         ++tries) {
        Piece board[64];
        Color stm;
        bool swapColours = test_rand(&seed) & 1;
        if (!random_placement(name, swapColours, &seed, board, &stm))
            continue;
        std::string fen0 = placement_fen(board, stm);
        if (regular < count) {
            fens.push_back(fen0);
            ++regular;
        }
        tp->set(fen0.c_str());
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_legal(tp->pos, list);
        for (ScoredMove* m = list; m < end; ++m) {
            int from = move_from(m->move), to = move_to(m->move);
            if (type_of(moved_piece(tp->pos, m->move)) != PAWN || (from - to != 16 && to - from != 16))
                continue;
            do_move(tp->pos, m->move, gives_check(tp->pos, m->move));
            char fen[FEN_BUFFER_SIZE];
            pos_fen(tp->pos, fen);
            bool ep = tp->pos.st->epTarget != A1;
            undo_move(tp->pos, m->move);
            if (ep || regular < count)
                fens.push_back(fen);
            withEp += ep;
        }
    }
    return fens;
}

// The game-theoretic value (sign of WDL) is the negamax of the children's, mate and stalemate
// included, for samples of four- and five-piece endings in both colour orientations.
TEST_F(TBProbe, WdlIsConsistentWithOnePlyOfPlay) {
    const char* endings[] = {"KQvKR", "KRvKB",  "KBNvK",  "KPvKP",  "KPPvK",  "KBvKP", "KQvKQ",
                             "KNPvK", "KRPvKR", "KQRvKR", "KRBvKR", "KRNvKR", "KRRvKR"};
    auto tp = std::make_unique<TestPosition>();
    int epPositions = 0;
    for (const char* name : endings) {
        int count = name[4] && name[5] ? 600 : 1500;
        for (const std::string& fen : sample_positions(name, count, 0x9E3779B97F4A7C15ULL ^ fen_hash(name))) {
            tp->set(fen.c_str());
            Position& pos = tp->pos;
            epPositions += pos.st->epTarget != A1;
            int success = 0;
            int wdl = TB_probe_wdl(pos, &success);
            ASSERT_NE(success, 0) << fen;
            ScoredMove list[MAX_MOVES];
            ScoredMove* end = generate_legal(pos, list);
            int best = end == list ? (in_check(pos) ? -1 : 0) : -1;
            for (ScoredMove* m = list; m < end; ++m) {
                do_move(pos, m->move, gives_check(pos, m->move));
                int s = 0;
                int child = TB_probe_wdl(pos, &s);
                undo_move(pos, m->move);
                ASSERT_NE(s, 0) << fen;
                best = std::max(best, -sign(child));
            }
            ASSERT_EQ(sign(wdl), best) << fen << " wdl " << wdl;
        }
    }
    EXPECT_GT(epPositions, 20);
}

// Distance to zeroing under the files' rounding (a value may exceed the exact ply count by one):
// a win has a zeroing winning move or a move to a loss of smaller magnitude, and no move reaches a
// loss much faster than the value says; in a loss every move leads to a win no slower than it says,
// and the best defence comes close to it.
TEST_F(TBProbe, DtzIsConsistentWithPlay) {
    const char* endings[] = {"KQvKR", "KRvKB", "KBNvK", "KPvKP", "KBPvK", "KRPvKR", "KRBvKR"};
    auto tp = std::make_unique<TestPosition>();
    int checkedWins = 0, checkedLosses = 0;
    for (const char* name : endings)
        for (const std::string& fen : sample_positions(name, 600, 0xD1B54A32D192ED03ULL ^ fen_hash(name))) {
            tp->set(fen.c_str());
            Position& pos = tp->pos;
            int success = 0;
            int wdl = TB_probe_wdl(pos, &success);
            int dtz = TB_probe_dtz(pos, &success);
            ASSERT_NE(success, 0) << fen;
            if (wdl == 0) {
                EXPECT_EQ(dtz, 0) << fen;
                continue;
            }
            ASSERT_EQ(sign(dtz), sign(wdl)) << fen;
            if (std::abs(wdl) != 2)
                continue; // beyond the 50-move rule: distances above 100
            ASSERT_LE(std::abs(dtz), 101) << fen;
            ScoredMove list[MAX_MOVES];
            ScoredMove* end = generate_legal(pos, list);
            if (end == list) {
                EXPECT_EQ(dtz, -1) << fen << " is mate";
                continue;
            }
            bool progress = false, defence = false;
            for (ScoredMove* m = list; m < end; ++m) {
                bool zeroing = is_zeroing(pos, m->move);
                do_move(pos, m->move, gives_check(pos, m->move));
                int s1 = 0, s2 = 0;
                int cw = TB_probe_wdl(pos, &s1);
                int cd = zeroing ? 0 : TB_probe_dtz(pos, &s2);
                bool mate = is_mate(pos);
                undo_move(pos, m->move);
                ASSERT_TRUE(s1 && (zeroing || s2)) << fen;
                if (wdl > 0) {
                    if (zeroing && cw == -2) {
                        progress = true;
                        EXPECT_LE(dtz, 2) << fen << " has a winning zeroing move";
                    }
                    if (!zeroing && cw == -2) {
                        progress |= -cd < dtz || mate;
                        EXPECT_GE(-cd + 2, dtz - 1) << fen << " reaches a loss faster than its value";
                    }
                } else {
                    ASSERT_GT(cw, 0) << fen << " has a move that does not lose";
                    if (zeroing) {
                        defence |= std::abs(dtz) <= 2;
                    } else {
                        EXPECT_LE(cd, -dtz) << fen << " defends longer than its value";
                        defence |= cd + 2 >= -dtz;
                    }
                }
            }
            if (wdl > 0) {
                EXPECT_TRUE(progress) << fen << " dtz " << dtz;
                ++checkedWins;
            } else {
                EXPECT_TRUE(defence) << fen << " dtz " << dtz;
                ++checkedLosses;
            }
        }
    EXPECT_GT(checkedWins, 100);
    EXPECT_GT(checkedLosses, 30);
}

// Two plies of distance to mate: a losing position's value is the best over its moves of the
// winner's values, each of which reads the loser's tables again.
TEST_F(TBProbe, DtmIsConsistentWithPlayInLongerEndings) {
    auto tp = std::make_unique<TestPosition>();
    int checked = 0;
    for (const char* name : {"KBNvK", "KQvKR"})
        for (const std::string& fen : sample_positions(name, 1000, 0x2545F4914F6CDD1DULL ^ fen_hash(name))) {
            tp->set(fen.c_str());
            Position& pos = tp->pos;
            int success = 0;
            if (TB_probe_wdl(pos, &success) >= 0)
                continue;
            success = 1;
            int v = probe_dtm_loss(pos, &success);
            ASSERT_NE(success, 0) << fen;
            ScoredMove list[MAX_MOVES];
            ScoredMove* end = generate_legal(pos, list);
            int best = end == list ? -MATE_VALUE : -INFINITE_VALUE;
            for (ScoredMove* m = list; m < end; ++m) {
                do_move(pos, m->move, gives_check(pos, m->move));
                int s = 1;
                int w = probe_dtm_win(pos, &s);
                undo_move(pos, m->move);
                ASSERT_NE(s, 0) << fen;
                best = std::max(best, 1 - w);
            }
            EXPECT_EQ(v, best) << fen;
            ++checked;
        }
    EXPECT_GT(checked, 100);
}

struct EdgeCase {
    const char* fen;
    int wdl, wdlSuccess, dtz;
};
constexpr EdgeCase EdgeCases[] = {
    {"8/8/8/4k3/8/8/8/4K3 w - - 0 1", 0, 1, 0},   // two bare kings, no table needed
    {"k7/8/8/8/3q4/8/8/3Q3K w - - 0 1", 2, 2, 1}, // Qxd4 wins at once
    {"7k/5K2/6Q1/8/8/8/8/8 b - - 0 1", 0, 1, 0},  // stalemate
    {"8/8/8/8/8/8/4P3/k1K5 w - - 0 1", 2, 1, 1},  // winning pawn push: zeroing at once
};

TEST_F(TBProbe, EdgeCases) {
    for (const EdgeCase& c : EdgeCases) {
        auto tp = make_position(c.fen);
        int success = 0;
        EXPECT_EQ(TB_probe_wdl(tp->pos, &success), c.wdl) << c.fen;
        EXPECT_EQ(success, c.wdlSuccess) << c.fen;
        EXPECT_EQ(TB_probe_dtz(tp->pos, &success), c.dtz) << c.fen;
        EXPECT_NE(success, 0) << c.fen;
    }
}

TEST_F(TBProbe, ExpandMateExtendsTheLineToTheMate) {
    const char* fens[] = {"8/8/8/8/8/5k2/8/4K2R w - - 0 1", "8/8/3k4/8/8/8/8/4KQ2 w - - 0 1",
                          "8/8/8/8/8/k7/8/KBN5 w - - 0 1"};
    TB_CardinalityDTM = 5;
    for (const char* fen : fens) {
        auto tp = make_position(fen);
        Position& pos = tp->pos;
        int success = 1;
        int root = probe_dtm_win(pos, &success);
        ASSERT_NE(success, 0) << fen;
        ASSERT_GT(root, MATE_BOUND) << fen;
        // The first move of the line: any move whose position has the matching loss value.
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_legal(pos, list);
        auto rm = std::make_unique<RootMove>();
        for (ScoredMove* m = list; m < end && !rm->lineLength; ++m) {
            do_move(pos, m->move, gives_check(pos, m->move));
            int s = 1, w = 0;
            int v = TB_probe_wdl(pos, &w) < 0 ? probe_dtm_loss(pos, &s) : 0;
            undo_move(pos, m->move);
            if (s && v == -root - 1) {
                rm->pv[0] = m->move;
                rm->lineLength = 1;
            }
        }
        ASSERT_EQ(rm->lineLength, 1) << fen;
        rm->score = root;
        const Key keyBefore = pos.st->key;
        TB_expand_mate(pos, *rm);
        EXPECT_EQ(pos.st->key, keyBefore);
        ASSERT_EQ(rm->lineLength, MATE_VALUE - root) << fen;
        for (int i = 0; i < rm->lineLength; ++i)
            do_move(pos, rm->pv[i], gives_check(pos, rm->pv[i]));
        EXPECT_TRUE(is_mate(pos)) << fen;
        for (int i = rm->lineLength - 1; i >= 0; --i)
            undo_move(pos, rm->pv[i]);
    }
    TB_CardinalityDTM = 0;
    auto tp = make_position(fens[0]);
    auto rm = std::make_unique<RootMove>();
    rm->pv[0] = make_move(H1, H3);
    rm->lineLength = 1;
    rm->score = MATE_VALUE - 31;
    TB_expand_mate(tp->pos, *rm);
    EXPECT_EQ(rm->lineLength, 1);
}

// Threads that probe a fresh registry at once all map the tables lazily; each must see complete
// decoding tables and the same values as a single thread.
TEST_F(TBProbe, ConcurrentFirstProbesAgree) {
    std::vector<std::string> fens;
    for (const char* name : {"KQvKR", "KRPvKR", "KPvKP", "KBNvK"})
        for (const std::string& fen : sample_positions(name, 200, fen_hash(name)))
            fens.push_back(fen);
    std::vector<int> expected;
    auto tp = std::make_unique<TestPosition>();
    for (const std::string& fen : fens) {
        tp->set(fen.c_str());
        int s = 0;
        expected.push_back(TB_probe_wdl(tp->pos, &s) * 1000 + TB_probe_dtz(tp->pos, &s));
    }
    testing::internal::CaptureStdout();
    TB_init(TBDir.c_str());
    testing::internal::GetCapturedStdout();
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto p = std::make_unique<TestPosition>();
            for (std::size_t k = 0; k < fens.size(); ++k) {
                std::size_t i = (k * 7 + std::size_t(t) * 101) % fens.size();
                p->set(fens[i].c_str());
                int s = 0;
                int v = TB_probe_wdl(p->pos, &s) * 1000 + TB_probe_dtz(p->pos, &s);
                mismatches[t] += v != expected[i];
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

struct RootSetup {
    std::unique_ptr<TestPosition> tp;
    std::unique_ptr<RootMoveList> list;
};
RootSetup root_moves(const char* fen) {
    RootSetup r{make_position(fen), std::make_unique<RootMoveList>()};
    ScoredMove moves[MAX_MOVES];
    ScoredMove* end = generate_legal(r.tp->pos, moves);
    for (ScoredMove* m = moves; m < end; ++m) {
        RootMove& rm = r.list->moves[r.list->count++];
        rm.pv[0] = m->move;
        rm.lineLength = 1;
    }
    return r;
}
const RootMove& find(const RootSetup& r, Move m) {
    for (int i = 0; i < r.list->count; ++i)
        if (r.list->moves[i].pv[0] == m)
            return r.list->moves[i];
    static RootMove none;
    return none;
}

TEST_F(TBProbe, RootRanking) {
    optionsMap[OPT_TB_50_MOVE_RULE].value = 1;
    // Mate in one: rank 1000, value 31753.
    auto r = root_moves("6k1/8/6K1/8/8/8/8/R7 w - - 0 1");
    ASSERT_TRUE(TB_root_probe_dtz(r.tp->pos, r.list->moves, r.list->count));
    EXPECT_EQ(find(r, make_move(A1, A8)).tbOrder, 1000);
    EXPECT_EQ(find(r, make_move(A1, A8)).tbValue, TB_WIN_VALUE);
    EXPECT_EQ(find(r, make_move(A1, A7)).tbOrder, 1000);

    // The 50-move counter eats into the win: rank 1000 - (v + c).
    auto r90 = root_moves("8/8/8/3k4/8/8/8/K6R w - - 90 1");
    ASSERT_TRUE(TB_root_probe_dtz(r90.tp->pos, r90.list->moves, r90.list->count));
    const RootMove& slow = find(r90, make_move(H1, H2));
    EXPECT_LT(slow.tbOrder, 900);
    EXPECT_EQ(slow.tbValue, (std::max(slow.tbOrder, 803) * 208 - 166400) / 200);
    optionsMap[OPT_TB_50_MOVE_RULE].value = 0;
    ASSERT_TRUE(TB_root_probe_dtz(r90.tp->pos, r90.list->moves, r90.list->count));
    EXPECT_EQ(find(r90, make_move(H1, H2)).tbValue, TB_WIN_VALUE);
    optionsMap[OPT_TB_50_MOVE_RULE].value = 1;

    // WDL ranking, then DTM on top: final ranks are the mate values.
    auto rw = root_moves("6k1/8/6K1/8/8/8/8/R7 w - - 0 1");
    ASSERT_TRUE(TB_root_probe_wdl(rw.tp->pos, rw.list->moves, rw.list->count));
    EXPECT_EQ(find(rw, make_move(A1, A8)).tbOrder, 1000);
    ASSERT_TRUE(TB_root_probe_dtm(rw.tp->pos, rw.list->moves, rw.list->count));
    EXPECT_EQ(find(rw, make_move(A1, A8)).tbOrder, MATE_VALUE - 1);
    EXPECT_EQ(find(rw, make_move(A1, A8)).tbValue, MATE_VALUE - 1);
}

} // namespace
} // namespace vexmir
