#include "board/bitboard.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace vexmir {
namespace {

Bitboard squares(std::initializer_list<Square> list) {
    Bitboard b = 0;
    for (Square s : list)
        b |= square_bb(s);
    return b;
}

TEST(Bitboard, FixedTableEntries) {
    tables_init();
    EXPECT_EQ(sliding_attack(RookDirs, A1, 0), (FILE_A_BB | RANK_1_BB) & ~square_bb(A1));
    // A blocker is included and ends its ray.
    EXPECT_EQ(sliding_attack(RookDirs, A1, square_bb(A3) | square_bb(C1)), squares({A2, A3, B1, C1}));
    EXPECT_EQ(BetweenBB[A1][H8], squares({B2, C3, D4, E5, F6, G7}));
    EXPECT_EQ(BetweenBB[A1][B3], 0u);
    EXPECT_EQ(LineBB[C3][E5], squares({A1, B2, C3, D4, E5, F6, G7, H8}));
    EXPECT_EQ(LineBB[D4][D4] | BetweenBB[D4][D4], 0u);
    EXPECT_EQ(LineBB[B1][B7], FileBB[1]);
    EXPECT_EQ(PawnAttacks[WHITE][A2], square_bb(B3));
    EXPECT_EQ(PawnAttacks[WHITE][H7], square_bb(G8));
    EXPECT_EQ(PawnAttacks[WHITE][E8], 0u);
    EXPECT_EQ(PawnAttacks[BLACK][E1], 0u);
    EXPECT_EQ(PawnAttacks[BLACK][E4], squares({D3, F3}));
    EXPECT_EQ(PseudoAttacks[KNIGHT][A1], squares({B3, C2}));
    EXPECT_EQ(PseudoAttacks[KING][H8], squares({G8, G7, H7}));
    EXPECT_EQ(popcount(DistanceRingBB[E4][1]), 8);
    EXPECT_EQ(popcount(DistanceRingBB[A1][7]), 15);
    EXPECT_EQ(DistanceRingBB[E4][0], 0u);
    EXPECT_EQ(SquareDistance[A1][H8], 7);
    EXPECT_EQ(ForwardRanksBB[WHITE][7] | ForwardRanksBB[BLACK][0], 0u);
    EXPECT_EQ(ForwardFileBB[WHITE][E2], squares({E3, E4, E5, E6, E7, E8}));
    EXPECT_EQ(PassedPawnSpan[BLACK][A3], squares({A2, A1, B2, B1}));
}

// Every magic lookup equals the ray walk for every occupancy subset of the mask, which also shows that
// no two squares write different sets to a shared index of the overlapping table.
TEST(Bitboard, MagicLookupsMatchRayWalk) {
    tables_init();
    for (int s = 0; s < 64; ++s) {
        for (Bitboard mask : {RookMasks[s], BishopMasks[s]}) {
            bool rook = mask == RookMasks[s];
            Bitboard b = 0;
            do {
                Bitboard expected = sliding_attack(rook ? RookDirs : BishopDirs, s, b);
                Bitboard got = rook ? rook_attacks(s, b) : bishop_attacks(s, b);
                ASSERT_EQ(got, expected) << "square " << s << (rook ? " rook" : " bishop") << " occ " << b;
                b = (b - mask) & mask;
            } while (b);
        }
    }
}

} // namespace
} // namespace vexmir
