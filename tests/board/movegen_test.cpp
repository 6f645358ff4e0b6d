#include "board/movegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "test_util.h"

namespace vexmir {
namespace {

std::vector<std::string> texts(const Position& pos, ScoredMove* (*gen)(const Position&, ScoredMove*)) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = gen(pos, list);
    std::vector<std::string> out;
    char buf[8];
    for (ScoredMove* p = list; p < end; ++p)
        out.push_back(uci_move(buf, p->move, pos.chess960));
    return out;
}

using Texts = std::vector<std::string>;

TEST(Movegen, OrderOfTheCaptureAndQuietLists) {
    TestPosition start("startpos");
    EXPECT_EQ(texts(start.pos(), generate_quiets),
              (Texts{"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4",
                     "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"}));
    EXPECT_TRUE(texts(start.pos(), generate_captures).empty());
    EXPECT_EQ(texts(start.pos(), generate_legal).size(), 20u);

    // A knight promotion goes with the captures only when it checks.
    TestPosition promo("fen 7r/4k1P1/8/8/8/8/8/K7 w - - 0 1");
    EXPECT_EQ(texts(promo.pos(), generate_captures), (Texts{"g7h8q", "g7g8q", "g7g8n"}));
    auto quiets = texts(promo.pos(), generate_quiets);
    quiets.resize(5);
    EXPECT_EQ(quiets, (Texts{"g7h8r", "g7h8b", "g7h8n", "g7g8r", "g7g8b"}));
}

TEST(Movegen, Evasions) {
    // Double check: king moves only.
    TestPosition dbl("fen 4k3/8/8/8/8/8/3n4/r3K3 w - - 0 1");
    for (const auto& t : texts(dbl.pos(), generate_evasions))
        EXPECT_EQ(t.substr(0, 2), "e1") << t;
    // The pawn that just gave check by a double push can be taken en passant.
    TestPosition ep("fen 4k3/2p5/8/1P6/3K4/8/8/8 b - - 0 1 moves c7c5");
    auto ev = texts(ep.pos(), generate_evasions);
    EXPECT_NE(std::find(ev.begin(), ev.end(), "b5c6"), ev.end());
    // The square behind the king on the checking rook's rank is marked.
    TestPosition rank("fen 4k3/8/8/8/8/8/8/r3K3 w - - 0 1");
    auto kr = texts(rank.pos(), generate_evasions);
    EXPECT_EQ(std::find(kr.begin(), kr.end(), "e1f1"), kr.end());
    EXPECT_NE(std::find(kr.begin(), kr.end(), "e1e2"), kr.end());
}

// Positions from the shared list and their children.
std::vector<std::string> sample_fens() {
    std::vector<std::string> fens;
    for (const auto& c : read_perft_file(perft_file())) {
        TestPosition tp("fen " + c.fen);
        fens.push_back(c.fen);
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_legal(tp.pos(), list);
        for (ScoredMove* p = list; p < end; ++p) {
            do_move(tp.pos(), p->move, gives_check(tp.pos(), p->move));
            fens.push_back(tp.fen());
            undo_move(tp.pos(), p->move);
        }
    }
    return fens;
}

// The generators agree with each other and with is_pseudo_legal over every possible move word.
TEST(Movegen, GeneratorsAgreeWithPseudoLegality) {
    VEXMIR_NEED_TEST_FILES({PerftFile});
    auto fens = sample_fens();
    ASSERT_GT(fens.size(), 100u);
    for (const auto& fen : fens) {
        TestPosition tp("fen " + fen);
        const Position& pos = tp.pos();
        ScoredMove list[MAX_MOVES];
        std::multiset<Move> all;
        if (in_check(pos)) {
            ScoredMove* end = generate_evasions(pos, list);
            for (ScoredMove* p = list; p < end; ++p)
                all.insert(p->move);
        } else {
            ScoredMove* end = generate_non_evasions(pos, list);
            for (ScoredMove* p = list; p < end; ++p)
                all.insert(p->move);
            std::multiset<Move> split;
            end = generate_captures(pos, list);
            for (ScoredMove* p = list; p < end; ++p)
                split.insert(p->move);
            end = generate_quiets(pos, list);
            for (ScoredMove* p = list; p < end; ++p)
                split.insert(p->move);
            EXPECT_EQ(split, all) << fen;
            end = generate_quiet_checks(pos, list);
            for (ScoredMove* p = list; p < end; ++p) {
                EXPECT_TRUE(gives_check(pos, p->move)) << fen << " " << p->move;
                EXPECT_FALSE(is_capture_or_promotion(pos, p->move)) << fen << " " << p->move;
            }
        }
        for (std::uint32_t m = 0; m < 65536; ++m) {
            bool listed = all.count(m) != 0;
            bool pseudo = is_pseudo_legal(pos, m);
            // Castling words, and king steps when in check, are pseudo-legal only when also legal.
            bool kingInCheck = in_check(pos) && move_from(m) == king_square(pos, pos.toMove);
            if ((move_type(m) == MOVE_CASTLING || kingInCheck) && listed && !is_legal(pos, m))
                listed = false;
            ASSERT_EQ(pseudo, listed) << fen << " move word " << m;
        }
    }
}

TEST(MoveDo, LegalityAndCheckEdgeCases) {
    // En passant that would expose the king along the rank.
    TestPosition ep("fen 8/8/8/KPp4r/8/8/8/7k w - c6 0 2");
    EXPECT_FALSE(is_legal(ep.pos(), make_special(MOVE_EN_PASSANT, B5, C6)));
    // A bishop pinned on a diagonal stays on it.
    TestPosition pin("fen 4k3/8/8/8/7b/8/5B2/4K3 w - - 0 1");
    EXPECT_TRUE(is_legal(pin.pos(), make_move(F2, G3)));
    EXPECT_FALSE(is_legal(pin.pos(), make_move(F2, E3)));
    // is_pseudo_legal: castling in check, a plain pawn move to the last rank, a non-evasion.
    TestPosition castle("fen 4k3/8/8/8/8/8/8/R3K2r w Q - 0 1");
    EXPECT_FALSE(is_pseudo_legal(castle.pos(), make_special(MOVE_CASTLING, E1, A1)));
    TestPosition last("fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_FALSE(is_pseudo_legal(last.pos(), make_move(A7, A8)));
    EXPECT_TRUE(is_pseudo_legal(last.pos(), make_promotion(A7, A8, QUEEN)));
    EXPECT_FALSE(is_pseudo_legal(TestPosition("startpos").pos(), make_promotion(E2, E3, QUEEN)));
    TestPosition chk("fen 4k3/8/8/8/8/8/1N6/r3K3 w - - 0 1");
    EXPECT_FALSE(is_pseudo_legal(chk.pos(), make_move(B2, C4)));
    EXPECT_TRUE(is_pseudo_legal(chk.pos(), make_move(B2, D1)));
    // Checks: a knight promotion, and en passant uncovering a bishop.
    TestPosition np("fen 8/5P2/4k3/8/8/8/8/4K3 w - - 0 1");
    EXPECT_TRUE(gives_check(np.pos(), make_promotion(F7, F8, KNIGHT)));
    EXPECT_FALSE(gives_check(np.pos(), make_promotion(F7, F8, BISHOP)));
    TestPosition disc("fen k7/8/8/3pP3/8/8/8/4K2B w - d6 0 2");
    EXPECT_TRUE(gives_check(disc.pos(), make_special(MOVE_EN_PASSANT, E5, D6)));
}

TEST(MoveDo, Chess960CastlingWithOverlappingSquares) {
    // King and rook trade squares, the king lands where the rook starts, and a king already on its
    // destination: do_move takes both pieces off before placing them.
    const struct {
        const char* fen;
        Move move;
        const char* after;
    } Cases[] = {
        {"4k3/8/8/8/8/8/8/R4KR1 w GA - 0 1", make_special(MOVE_CASTLING, F1, G1),
         "4k3/8/8/8/8/8/8/R4RK1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/R4KR1 w GA - 0 1", make_special(MOVE_CASTLING, F1, A1),
         "4k3/8/8/8/8/8/8/2KR2R1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/6KR w H - 0 1", make_special(MOVE_CASTLING, G1, H1),
         "4k3/8/8/8/8/8/8/5RK1 b - - 1 1"},
        {"4k3/8/8/8/8/8/8/1R2K3 w B - 0 1", make_special(MOVE_CASTLING, E1, B1),
         "4k3/8/8/8/8/8/8/2KR4 b - - 1 1"},
    };
    TestPosition tp("startpos");
    Position& pos = tp.pos();
    for (const auto& c : Cases) {
        pos_set(pos, c.fen, true);
        ASSERT_TRUE(is_pseudo_legal(pos, c.move)) << c.fen;
        do_move(pos, c.move, gives_check(pos, c.move));
        EXPECT_EQ(tp.fen(), c.after) << c.fen;
        undo_move(pos, c.move);
        EXPECT_EQ(tp.fen(), c.fen);
    }
    // The rook test of Chess960: removing the castling rook must not uncover a rook on the king.
    pos_set(pos, "4k3/8/8/8/8/8/8/rR4K1 w B - 0 1", true);
    EXPECT_FALSE(is_legal(pos, make_special(MOVE_CASTLING, G1, B1)));
}

} // namespace
} // namespace vexmir
