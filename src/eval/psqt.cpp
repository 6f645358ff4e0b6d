/*
 * Builds the piece values and piece-square scores indexed by piece code, where a black piece is
 * its type plus 8. The bonus tables are written from White's side only; initialisation adds the
 * material value to each bonus and derives Black's half by mirroring and negating. It must run
 * before anything reads the finished tables, and running it again writes the same numbers.
 */
#include "eval/psqt.h"

namespace vexmir {

// First row midgame, second row endgame. The black half stays 0 until psqt_init copies it, and
// kings are worth 0 because they are never traded.
Value PieceValue[2][16] = {
    {0, 126, 781, 825, 1276, 2538, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, PAWN_VALUE_EG, 854, 915, 1380, 2682, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// White's scores are stored as they are and Black's negated, so adding the entries of all pieces
// on the board gives White minus Black, material included.
Score psqt[16][64];
// White's value sits in the low 16 bits and Black's in the high 16, so one 32-bit sum tracks both
// sides. Even nine queens with the original rooks, bishops and knights make 28606, which cannot
// carry into Black's half.
std::uint32_t NonPawnPieceValue[16];

namespace {

constexpr Score S(int mg, int eg) {
    return pack_score(mg, eg);
}

// Bonus[piece type][rank][min(file, 7 - file)], White's point of view.
// clang-format off
constexpr Score Bonus[7][8][4] = {
    {},
    {},
    { // knight
        {S(-175, -96), S(-92, -65), S(-74, -49), S(-73, -21)},
        {S(-77, -67), S(-41, -54), S(-27, -18), S(-15, 8)},
        {S(-61, -40), S(-17, -27), S(6, -8), S(12, 29)},
        {S(-35, -35), S(8, -2), S(40, 13), S(49, 28)},
        {S(-34, -45), S(13, -16), S(44, 9), S(51, 39)},
        {S(-9, -51), S(22, -44), S(58, -16), S(53, 17)},
        {S(-67, -69), S(-27, -50), S(4, -51), S(37, 12)},
        {S(-201, -100), S(-83, -88), S(-56, -56), S(-26, -17)},
    },
    { // bishop
        {S(-53, -57), S(-5, -30), S(-8, -37), S(-23, -12)},
        {S(-15, -37), S(8, -13), S(19, -17), S(4, 1)},
        {S(-7, -16), S(21, -1), S(-5, -2), S(17, 10)},
        {S(-5, -20), S(11, -6), S(25, 0), S(39, 17)},
        {S(-12, -17), S(29, -1), S(22, -14), S(31, 15)},
        {S(-16, -30), S(6, 6), S(1, 4), S(11, 6)},
        {S(-17, -31), S(-14, -20), S(5, -1), S(0, 1)},
        {S(-48, -46), S(1, -42), S(-14, -37), S(-23, -24)},
    },
    { // rook
        {S(-31, -9), S(-20, -13), S(-14, -10), S(-5, -9)},
        {S(-21, -12), S(-13, -9), S(-8, -1), S(6, -2)},
        {S(-25, 6), S(-11, -8), S(-1, -2), S(3, -6)},
        {S(-13, -6), S(-5, 1), S(-4, -9), S(-6, 7)},
        {S(-27, -5), S(-15, 8), S(-4, 7), S(3, -6)},
        {S(-22, 6), S(-2, 1), S(6, -7), S(12, 10)},
        {S(-2, 4), S(12, 5), S(16, 20), S(18, -5)},
        {S(-17, 18), S(-19, 0), S(-1, 19), S(9, 13)},
    },
    { // queen
        {S(3, -69), S(-5, -57), S(-5, -47), S(4, -26)},
        {S(-3, -55), S(5, -31), S(8, -22), S(12, -4)},
        {S(-3, -39), S(6, -18), S(13, -9), S(7, 3)},
        {S(4, -23), S(5, -3), S(9, 13), S(8, 24)},
        {S(0, -29), S(14, -6), S(12, 9), S(5, 21)},
        {S(-4, -38), S(10, -18), S(6, -12), S(8, 1)},
        {S(-5, -50), S(6, -27), S(10, -24), S(8, -8)},
        {S(-2, -75), S(-2, -52), S(1, -43), S(-2, -36)},
    },
    { // king
        {S(271, 1), S(327, 45), S(271, 85), S(198, 76)},
        {S(278, 53), S(303, 100), S(234, 133), S(179, 135)},
        {S(195, 88), S(258, 130), S(169, 169), S(120, 175)},
        {S(164, 103), S(190, 156), S(138, 172), S(98, 172)},
        {S(154, 96), S(179, 166), S(105, 199), S(70, 199)},
        {S(123, 92), S(145, 172), S(81, 184), S(31, 191)},
        {S(88, 47), S(120, 121), S(65, 116), S(33, 131)},
        {S(59, 11), S(89, 59), S(45, 73), S(-1, 78)},
    },
};

// Pawns are not symmetric between the wings, so their table has all eight files.
constexpr Score PBonus[8][8] = {
    {},
    {S(3, -10), S(3, -6), S(10, 10), S(19, 0), S(16, 14), S(19, 7), S(7, -5), S(-5, -19)},
    {S(-9, -10), S(-15, -10), S(11, -10), S(15, 4), S(32, 4), S(22, 3), S(5, -6), S(-22, -4)},
    {S(-4, 6), S(-23, -2), S(6, -8), S(20, -4), S(40, -13), S(17, -12), S(4, -10), S(-8, -9)},
    {S(13, 10), S(0, 5), S(-13, 4), S(1, -5), S(11, -5), S(-2, -5), S(-13, 14), S(5, 9)},
    {S(5, 28), S(-12, 20), S(-7, 21), S(22, 28), S(-8, 30), S(-5, 7), S(-15, 6), S(-8, 13)},
    {S(-7, 0), S(7, -11), S(-3, 12), S(-13, 21), S(5, 25), S(-16, 19), S(10, 4), S(-8, 7)},
    {},
};
// clang-format on

} // namespace

void psqt_init() {
    for (int pt = PAWN; pt <= KING; ++pt) {
        PieceValue[0][pt + 8] = PieceValue[0][pt];
        PieceValue[1][pt + 8] = PieceValue[1][pt];
        const Score value = pack_score(PieceValue[0][pt], PieceValue[1][pt]);
        for (int s = 0; s < 64; ++s) {
            const int rank = s >> 3, file = s & 7;
            // Mirrors the right wing onto the left: file 6 reads column 1. Pawns skip the folding
            // and use the real file.
            const int folded = file < 4 ? file : 7 - file;
            const Score bonus = pt == PAWN ? PBonus[rank][file] : Bonus[pt][rank][folded];
            // A white knight on square 1 gets 781 - 92 = 689 midgame and 854 - 65 = 789 endgame.
            psqt[pt][s] = value + bonus;
            // XOR with 56 flips the rank and keeps the file, so that knight's black twin stands on
            // square 57 with -689 and -789.
            psqt[pt + 8][s ^ 56] = -psqt[pt][s];
        }
    }
    for (int pc = 0; pc < 16; ++pc)
        NonPawnPieceValue[pc] = 0;
    // Pawns and kings are left out of this range and keep 0, so a sum over all pieces still counts
    // only knights to queens. The midgame value is used in every phase, and the material code
    // compares against these same numbers, such as 825 and 1276.
    for (int pt = KNIGHT; pt <= QUEEN; ++pt) {
        NonPawnPieceValue[pt] = std::uint32_t(PieceValue[0][pt]);
        NonPawnPieceValue[pt + 8] = std::uint32_t(PieceValue[0][pt]) << 16;
    }
}

} // namespace vexmir
