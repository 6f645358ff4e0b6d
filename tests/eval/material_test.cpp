#include <gtest/gtest.h>

#include "eval_helpers.h"

namespace vexmir {
namespace {

constexpr Score S(int mg, int eg) {
    return pack_score(mg, eg);
}
constexpr Score NO_CHECK = S(12345, 12345); // imbalance not checked for this row

TEST(MaterialTable, EntriesForTypicalMaterial) {
    struct {
        const char* fen;
        int phase;
        int evalFunction, strongSide;
        int scaleWhite, scaleBlack;
        int defaultWhite, defaultBlack;
        Score imbalance;
    } const cases[] = {
        {StartFEN, 128, 0, 0, 0, 0, 64, 64, 0},
        // Queens and pawns only: (2 * 2538 - 3915) * 128 / (15258 - 3915).
        {"3qk3/pppppppp/8/8/8/8/PPPPPPPP/3QK3 w - - 0 1", 13, 0, 0, 0, 0, 64, 64, 0},
        {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 0, 10, WHITE, 0, 0, 64, 64, 0},
        {"4k3/8/8/8/8/8/8/r3K3 w - - 0 1", 0, 10, BLACK, 0, 0, 64, 64, 0},
        // A lone minor piece is no KXK win; the minor side can only draw.
        {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 0, 0, 0, 0, 0, 0, 0, S(0, 0)},
        {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", 0, 0, 0, 0, 0, 0, 0, S(-49 / 16, -62 / 16)},
        // Endgame codes, in both colour orientations.
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 0, 1, WHITE, 0, 0, 64, 64, 0},
        {"4k3/4p3/8/8/8/8/8/4K3 w - - 0 1", 0, 1, BLACK, 0, 0, 64, 64, 0},
        {"4k3/8/8/8/8/8/8/1B1NK3 w - - 0 1", 0, 4, WHITE, 0, 0, 64, 64, 0},
        {"4k3/4r3/8/8/8/8/4P3/4K2R w - - 0 1", 0, 0, 0, 11, 0, 64, 64, 0},
        {"4k2r/4p3/8/8/8/8/8/4K2R w - - 0 1", 0, 0, 0, 0, 11, 64, 64, 0},
        // One bishop with pawns against a bare king: the bare side cannot win.
        {"4k3/8/8/8/8/8/4P3/2B1K3 w - - 0 1", 0, 0, 0, 17, 0, 64, 0, S(155 / 16, 176 / 16)},
        {"4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1", 0, 0, 0, 20, 20, 64, 64, 0},
        // Black's two pawns: -2 * (2 * (37,39)), halves divided towards zero.
        {"4k3/pp6/8/8/8/8/8/4K3 w - - 0 1", 0, 0, 0, 0, 19, 0, 64, S(-148 / 16, -156 / 16)},
        {"4k3/8/8/8/8/8/r5p1/3QK3 w - - 0 1", 0, 0, 0, 18, 0, 64, 64, NO_CHECK},
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        MaterialEntry e;
        material_compute(b.pos, &e);
        EXPECT_EQ(e.key, b.pos.st->materialHash) << c.fen;
        EXPECT_EQ(e.phase, c.phase) << c.fen;
        EXPECT_EQ(e.evalFunctionIndex, c.evalFunction) << c.fen;
        if (c.evalFunction) {
            EXPECT_EQ(e.evalStrongSide, c.strongSide) << c.fen;
        }
        EXPECT_EQ(e.scaleFunctionIndex[WHITE], c.scaleWhite) << c.fen;
        EXPECT_EQ(e.scaleFunctionIndex[BLACK], c.scaleBlack) << c.fen;
        if (c.evalFunction)
            continue;
        EXPECT_EQ(e.defaultScale[WHITE], c.defaultWhite) << c.fen;
        EXPECT_EQ(e.defaultScale[BLACK], c.defaultBlack) << c.fen;
        if (c.imbalance != NO_CHECK) {
            EXPECT_EQ(e.imbalance, c.imbalance) << c.fen;
        }
    }
}

TEST(MaterialTable, ImbalanceCountsTheBishopPairOnce) {
    // White: bishop pair, two bishops, one pawn; Black: one pawn. Summed by hand from the tables:
    // White (1419,1455) + (138,67) + 2 * (177,181) = (1911,1884), Black (70,69); /16 truncated.
    EvalBoard b("4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1");
    MaterialEntry e;
    material_compute(b.pos, &e);
    EXPECT_EQ(e.imbalance, S(1841 / 16, 1815 / 16));
    // Exchanging the colours negates the imbalance exactly, which needs division towards zero.
    EvalBoard f(flip_fen("4k3/4p3/8/8/8/8/4P3/2B1KB2 w - - 0 1"));
    MaterialEntry g;
    material_compute(f.pos, &g);
    EXPECT_EQ(g.imbalance, S(-(1841 / 16), -(1815 / 16)));
}

TEST(MaterialTable, ProbeReusesAndReplacesSlots) {
    EvalBoard b(StartFEN);
    MaterialEntry* e = probe_material_table(b.pos);
    EXPECT_EQ(e, b.pos.materialTable + (b.pos.st->materialHash >> 51));
    EXPECT_EQ(e->phase, 128);
    e->phase = 77; // a cached slot is returned as it stands
    EXPECT_EQ(probe_material_table(b.pos)->phase, 77);
    e->key ^= 1; // another key in the slot is overwritten
    EXPECT_EQ(probe_material_table(b.pos)->phase, 128);
}

} // namespace
} // namespace vexmir
