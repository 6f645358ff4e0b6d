#include <gtest/gtest.h>

#include "eval_helpers.h"

namespace vexmir {
namespace {

constexpr Score S(int mg, int eg) {
    return pack_score(mg, eg);
}

PawnHashEntry entry_of(const char* fen) {
    EvalBoard b(fen);
    PawnHashEntry e;
    pawn_compute(b.pos, &e);
    EXPECT_EQ(e.key, b.pos.st->pawnHash) << fen;
    return e;
}

TEST(PawnTable, StartPosition) {
    const PawnHashEntry e = entry_of(StartFEN);
    EXPECT_EQ(e.score, 0);
    EXPECT_EQ(e.passers[WHITE] | e.passers[BLACK], 0u);
    EXPECT_EQ(e.halfOpenFiles[WHITE], 0);
    EXPECT_EQ(e.halfOpenFiles[BLACK], 0);
    EXPECT_EQ(e.blockedPawnCount, 0);
    for (int c = WHITE; c <= BLACK; ++c) {
        EXPECT_EQ(e.pawnsByShade[c][0], 4);
        EXPECT_EQ(e.pawnsByShade[c][1], 4);
        EXPECT_EQ(e.shelterKingSq[c], 64);
    }
}

TEST(PawnTable, PassedPawns) {
    struct {
        const char* fen;
        bool e5Passed;
    } const cases[] = {
        {"4k3/8/3p4/4P3/8/8/8/4K3 w - - 0 1", true},  // the only stopper can be taken
        {"4k3/3p4/8/4P3/8/8/8/4K3 w - - 0 1", false}, // the stopper meets the pawn's push
        {"4k3/3p4/8/3PP3/8/8/8/4K3 w - - 0 1", true}, // ... unless a phalanx pawn backs it
        {"4k3/3p4/8/4PP2/8/8/8/4K3 w - - 0 1", true},
        {"4k3/4p3/8/4P3/8/8/8/4K3 w - - 0 1", false}, // opposed on the file
        {"4k3/8/8/4P3/8/8/4P3/4K3 w - - 0 1", true},  // the rear pawn of a doubled pair is no passer
    };
    for (const auto& c : cases) {
        const PawnHashEntry e = entry_of(c.fen);
        EXPECT_EQ((e.passers[WHITE] & square_bb(E5)) != 0, c.e5Passed) << c.fen;
    }
    EXPECT_EQ(entry_of(cases[5].fen).passers[WHITE], square_bb(E5));
}

TEST(PawnTable, StructureScores) {
    struct {
        const char* fen;
        Score score;
    } const cases[] = {
        // Lone a-pawn: isolated and unopposed.
        {"4k3/8/8/8/8/8/P7/4K3 w - - 0 1", -S(18, 37)},
        // e2, e3 against e6: e2 isolated opposed (2,15); e3 isolated, opposed and doubled behind
        // (13,53) plus doubled (13,53); Black's e6 isolated opposed (2,15).
        {"4k3/8/4p3/8/8/4P3/4P3/4K3 w - - 0 1", -S(2 + 13 + 13, 15 + 53 + 53) + S(2, 15)},
        // Phalanx d4/e4 on rank 4: each Connected[3] * 3 = 33, eg 33 * 1 / 4.
        {"4k3/8/8/8/3PP3/8/8/4K3 w - - 0 1", S(66, 16)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_of(c.fen).score, c.score) << c.fen;

    const PawnHashEntry lone = entry_of(cases[0].fen);
    EXPECT_EQ(lone.pawnReach[WHITE], PawnAttackSpan[WHITE][A2] | square_bb(B3));
    EXPECT_EQ(lone.halfOpenFiles[WHITE], 0xFE);
}

TEST(PawnTable, KingShelter) {
    // No pawns at all: the shelter of e1 from the tables, and (0, -96) for the pawn distance.
    {
        EvalBoard b("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
        PawnHashEntry* e = probe_pawn_table(b.pos);
        // (5,5) + shelter d/e/f (-39 - 39 - 11) - storm (-17 - 17 - 8) - KingOnFile[1][1] (9,-4).
        EXPECT_EQ(do_king_safety_white(e, b.pos, E1), S(5 - 89 + 42 - 9, 5 + 4 - 96));
        EXPECT_EQ(e->shelterKingSq[WHITE], E1);
    }
    // With the king-side right the king counts as sheltered on g1 already.
    {
        EvalBoard castled("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
        EvalBoard moved("4k3/8/8/8/8/8/5PPP/6KR w - - 0 1");
        PawnHashEntry* e = probe_pawn_table(castled.pos);
        const Score withRight = do_king_safety_white(e, castled.pos, E1);
        EXPECT_EQ(e->shelterCastling[WHITE], WHITE_OO);
        PawnHashEntry* m = probe_pawn_table(moved.pos);
        EXPECT_EQ(withRight, do_king_safety_white(m, moved.pos, G1));

        EvalBoard noRight("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
        PawnHashEntry* n = probe_pawn_table(noRight.pos);
        EXPECT_LT(score_mg(do_king_safety_white(n, noRight.pos, E1)), score_mg(withRight));
    }
}

} // namespace
} // namespace vexmir
