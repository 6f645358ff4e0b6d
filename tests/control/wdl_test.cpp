// The win/draw/loss display: exact per-mille sums, certain mates, and a model that behaves like
// chances across the score range and the material.
#include <gtest/gtest.h>

#include "board/types.h"
#include "control/wdl.h"

namespace vexmir {
namespace {

TEST(Wdl, PerMilleSumsToAThousandAndMirrorsTheScore) {
    for (int material : {0, WDL_MATERIAL_MIN, 20, 40, 60, WDL_MATERIAL_MAX, 100})
        for (Value v = -TB_WIN_VALUE; v <= TB_WIN_VALUE; v += v > -600 && v < 600 ? 7 : 997) {
            const WdlPerMille w = wdl_per_mille(v, material);
            ASSERT_EQ(w.win + w.draw + w.loss, 1000) << v << " " << material;
            ASSERT_GE(w.win, 0);
            ASSERT_GE(w.draw, 0);
            ASSERT_GE(w.loss, 0);
            const WdlPerMille m = wdl_per_mille(Value(-v), material);
            ASSERT_EQ(m.win, w.loss) << v << " " << material;
            ASSERT_EQ(m.loss, w.win) << v << " " << material;
            // Better scores never lower the chance of a win.
            ASSERT_GE(wdl_per_mille(Value(v + 1), material).win, w.win) << v;
        }
}

TEST(Wdl, MatesAndTablebaseWinsAreCertainAndPlainScoresAreNot) {
    struct Case {
        Value v;
        WdlPerMille expected;
    };
    const Case certain[] = {{MATE_VALUE - 1, {1000, 0, 0}},
                            {-MATE_VALUE, {0, 0, 1000}},
                            {MATE_BOUND + 1, {1000, 0, 0}},
                            {TB_WIN_BOUND, {1000, 0, 0}},
                            {-TB_WIN_BOUND - 5, {0, 0, 1000}}};
    for (const Case& c : certain) {
        const WdlPerMille w = wdl_per_mille(c.v, 30);
        EXPECT_EQ(w.win, c.expected.win) << c.v;
        EXPECT_EQ(w.loss, c.expected.loss) << c.v;
    }
    // Level positions are mostly drawn, more so with little material left; a pawn up is likelier
    // to win than to lose.
    const WdlPerMille level = wdl_per_mille(0, 20), full = wdl_per_mille(0, WDL_MATERIAL_MAX);
    EXPECT_GT(level.draw, 500);
    EXPECT_GT(level.draw, full.draw);
    const WdlPerMille pawnUp = wdl_per_mille(PAWN_VALUE_EG, 40);
    EXPECT_GT(pawnUp.win, pawnUp.loss);
    EXPECT_GT(pawnUp.draw, 0);
    EXPECT_LT(pawnUp.win, 1000);
}

} // namespace
} // namespace vexmir
