/*
 * Fills the lookup tables the board code reads: masks, pawn spans, distances, step attacks, and
 * slider attacks addressed by multiply and shift. The order inside bitboards_init matters, because
 * later stages read earlier ones: ray walks need SquareDistance, the slider lookups need what
 * init_magics writes, and LineBB and BetweenBB are built from those lookups. The attack slices,
 * LineBB and BetweenBB share one heap block; the other filled tables are static arrays that start
 * at zero. Run bitboards_init before using them.
 */
#include "board/bitboard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "board/huge_pages.h"

namespace vexmir {

Bitboard SquareBB[64];
Bitboard FileBB[8];
Bitboard RankBB[8];
Bitboard ForwardRanksBB[2][8];
Bitboard ForwardFileBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnSpan[2][64];
// Zero for a square and itself, 1 to 7 otherwise.
std::uint8_t SquareDistance[64][64];
Bitboard DistanceRingBB[64][8];
Bitboard PawnAttacks[2][64];
Bitboard PseudoAttacks[8][64];
// Points into the block that starts at AttacksTable and stays null until bitboards_init, so
// aligned() must not run before it.
Bitboard (*LineBB)[64] = nullptr;
Bitboard (*BetweenBB)[64] = nullptr;
Bitboard RookMasks[64];
Bitboard BishopMasks[64];
std::uint64_t RookMagics[64];
std::uint64_t BishopMagics[64];
Bitboard* RookAttacks[64];
Bitboard* BishopAttacks[64];
Bitboard* AttacksTable = nullptr;

// Fixed magics with overlapping slices: squares that share an index of AttacksTable write the same
// attack set there, which keeps the table at 88,772 entries.
const MagicInit rook_init[64] = {
    {0x280077FFEBFFFEULL, 26304}, {0x2004010201097FFFULL, 35520}, {0x10020010053FFFULL, 38592},
    {0x40040008004002ULL, 8026},  {0x7FD00441FFFFD003ULL, 22196}, {0x4020008887DFFFFEULL, 80870},
    {0x4000888847FFFFULL, 76747}, {0x6800FBFF75FFFDULL, 30400},   {0x28010113FFFFULL, 11115},
    {0x20040201FCFFFFULL, 18205}, {0x7FE80042FFFFE8ULL, 53577},   {0x1800217FFFE8ULL, 62724},
    {0x1800073FFFE8ULL, 34282},   {0x1800E05FFFE8ULL, 29196},     {0x1800602FFFE8ULL, 23806},
    {0x30002FFFFFA0ULL, 49481},   {0x300018010BFFFFULL, 2410},    {0x3000C0085FFFBULL, 36498},
    {0x4000802010008ULL, 24478},  {0x4002020020004ULL, 10074},    {0x1002002002001ULL, 79315},
    {0x1001000801040ULL, 51779},  {0x4040008001ULL, 13586},       {0x6800CDFFF4ULL, 19323},
    {0x40200010080010ULL, 70612}, {0x80010040010ULL, 83652},      {0x4010008020008ULL, 63110},
    {0x40020200200ULL, 34496},    {0x2008010100100ULL, 84966},    {0x8020010020ULL, 54341},
    {0x8020200040ULL, 60421},     {0x820020004020ULL, 86402},     {0xFFFD1800300030ULL, 50245},
    {0x7FFF7FBFD40020ULL, 76622}, {0x3FFFBD00180018ULL, 84676},   {0x1FFFDE80180018ULL, 78757},
    {0xFFFE0BFE80018ULL, 37346},  {0x1000080202001ULL, 370},      {0x3FFFBFF980180ULL, 42182},
    {0x1FFFDFF9000E0ULL, 45385},  {0xFFFEFEEBFFD800ULL, 61659},   {0x7FFFF7FFC01400ULL, 12790},
    {0x3FFFBFE4FFE800ULL, 16762}, {0x1FFFF01FC03000ULL, 0},       {0xFFFE7F8BFE800ULL, 38380},
    {0x7FFDFDF3FF808ULL, 11098},  {0x3FFF85FFFA804ULL, 21803},    {0x1FFFD75FFA802ULL, 39189},
    {0xFFFFD7FFEBFFD8ULL, 58628}, {0x7FFF75FF7FBFD8ULL, 44116},   {0x3FFF863FBF7FD8ULL, 78357},
    {0x1FFFBFDFD7FFD8ULL, 44481}, {0xFFFF810280028ULL, 64134},    {0x7FFD7F7FEFFD8ULL, 41759},
    {0x3FFFC0C480048ULL, 1394},   {0x1FFFFAFD7FFD8ULL, 40910},    {0xFFFFE4FFDFA3BAULL, 66516},
    {0x7FFFEF7FF3D3DAULL, 3897},  {0x3FFFBFDFEFF7FAULL, 3930},    {0x1FFFEFF7FBFC22ULL, 72934},
    {0x20408001001ULL, 72662},    {0x7FFFEFFFF77FDULL, 56325},    {0x3FFFFBF7DFEECULL, 66501},
    {0x1FFFF9DFFA333ULL, 14826},
};

const MagicInit bishop_init[64] = {
    {0x7FBFBFBFBFBFFFULL, 5378},  {0xA060401007FCULL, 4093},   {0x1004008020000ULL, 4314},
    {0x806004000000ULL, 6587},    {0x100400000000ULL, 6491},   {0x21C100B20000ULL, 6330},
    {0x40041008000ULL, 5609},     {0xFB0203FFF80ULL, 22236},   {0x40100401004ULL, 6106},
    {0x20080200802ULL, 5625},     {0x4010202000ULL, 16785},    {0x8060040000ULL, 16817},
    {0x4402000000ULL, 6842},      {0x801008000ULL, 7003},      {0x7EFE0BFFF80ULL, 4197},
    {0x820820020ULL, 7356},       {0x400080808080ULL, 4602},   {0x21F0100400808ULL, 4538},
    {0x18000C06F3FFFULL, 29531},  {0x258200801000ULL, 45393},  {0x240080840000ULL, 12420},
    {0x18000C03FFF8ULL, 15763},   {0xA5840208020ULL, 5050},    {0x20008208020ULL, 4346},
    {0x804000810100ULL, 6074},    {0x1011900802008ULL, 7866},  {0x804000810100ULL, 32139},
    {0x100403C0403FFULL, 57673},  {0x78402A8802000ULL, 55365}, {0x101000804400ULL, 15818},
    {0x80800104100ULL, 5562},     {0x4004C0082008ULL, 6390},   {0x1010120008020ULL, 7930},
    {0x80809A004010ULL, 13329},   {0x7FEFE08810010ULL, 7170},  {0x3FF0F833FC080ULL, 27267},
    {0x7FE08019003042ULL, 53787}, {0x3FFFEFEA003000ULL, 5097}, {0x101010002080ULL, 6643},
    {0x802005080804ULL, 6138},    {0x808080A80040ULL, 7418},   {0x104100200040ULL, 7898},
    {0x3FFDF7F833FC0ULL, 42012},  {0x8840450020ULL, 57350},    {0x7FFC80180030ULL, 22813},
    {0x7FFFDD80140028ULL, 56693}, {0x20080200A0004ULL, 5818},  {0x101010100020ULL, 7098},
    {0x7FFDFC1805000ULL, 4451},   {0x3FFEFE0C02200ULL, 4709},  {0x820806000ULL, 4794},
    {0x8403000ULL, 13364},        {0x100202000ULL, 4570},      {0x4040802000ULL, 4282},
    {0x4010040100400ULL, 14964},  {0x6020601803F4ULL, 4026},   {0x3FFDFDFC28048ULL, 4826},
    {0x820820020ULL, 7354},       {0x8208060ULL, 4848},        {0x808020ULL, 15946},
    {0x1002020ULL, 14932},        {0x401002008ULL, 16588},     {0x4040404040ULL, 6905},
    {0x7FFF9FDF7FF813ULL, 16076},
};

// The unsigned comparison rejects squares below 0 as well as above 63, and the distance test ends
// a ray at the side edge: from h1 (7) a step of 1 gives 8, which is a2, at distance 7.
// SquareDistance must be filled first, otherwise no ray takes a single step.
Bitboard sliding_attack(const int dirs[4], int s, Bitboard occ) {
    Bitboard attack = 0;
    for (int i = 0; i < 4; ++i) {
        int prev = s;
        for (int t = s + dirs[i]; unsigned(t) < 64 && SquareDistance[prev][t] == 1; prev = t, t += dirs[i]) {
            attack |= square_bb(t);
            if (occ & square_bb(t))
                break;
        }
    }
    return attack;
}

namespace {

// Stores the attack set for every relevant occupancy of each square. The shift fixes the index
// width: 64 - 52 gives 12 bits for rooks, 64 - 55 gives 9 for bishops. rook_attacks and
// bishop_attacks must use the same shifts.
void init_magics(const int dirs[4], const MagicInit init[64], Bitboard masks[64], std::uint64_t magics[64],
                 Bitboard* attacks[64], int shift) {
    for (int s = 0; s < 64; ++s) {
        magics[s] = init[s].magic;
        attacks[s] = AttacksTable + init[s].offset;
        // A ray ends at the board edge whether that square is occupied or not, so edges are
        // dropped from the mask, except an edge the slider itself stands on. For a rook on a1 only
        // rank 8 and file h go, leaving a2-a7 and b1-g1: 12 squares, 4096 occupancies.
        Bitboard edges =
            ((RANK_1_BB | RANK_8_BB) & ~RankBB[rank_of(s)]) | ((FILE_A_BB | FILE_H_BB) & ~FileBB[file_of(s)]);
        Bitboard mask = sliding_attack(dirs, s, 0) & ~edges;
        masks[s] = mask;
        Bitboard b = 0;
        do {
            attacks[s][((b & mask) * magics[s]) >> shift] = sliding_attack(dirs, s, b);
            // Steps to the next subset of mask and comes back to 0 after the full one. With mask
            // 101 in binary, b runs through 000, 001, 100 and 101, then 000 ends the loop.
            b = (b - mask) & mask;
        } while (b);
    }
}

} // namespace

void bitboards_init() {
    // A later call keeps the block and writes the same values again.
    if (!AttacksTable) {
        constexpr std::size_t lineEntries = 64 * 64;
        auto* block = static_cast<Bitboard*>(
            huge_page_alloc((ATTACKS_TABLE_SIZE + 2 * lineEntries) * sizeof(Bitboard)));
        if (!block) {
            std::fputs("Failed to allocate the attack tables.\n", stderr);
            std::exit(1);
        }
        AttacksTable = block;
        LineBB = reinterpret_cast<Bitboard(*)[64]>(block + ATTACKS_TABLE_SIZE);
        BetweenBB = reinterpret_cast<Bitboard(*)[64]>(block + ATTACKS_TABLE_SIZE + lineEntries);
    }
    for (int s = 0; s < 64; ++s)
        SquareBB[s] = square_bb(s);
    for (int f = 0; f < 8; ++f)
        FileBB[f] = FILE_A_BB << f;
    for (int r = 0; r < 8; ++r)
        RankBB[r] = RANK_1_BB << (8 * r);

    for (int r = 1; r < 8; ++r)
        ForwardRanksBB[BLACK][r] = ForwardRanksBB[BLACK][r - 1] | RankBB[r - 1];
    // The complement of ranks 0 to r leaves those above r: for r = 6, [BLACK][7] holds ranks 0 to
    // 6, so rank 7 remains. [WHITE][7] and [BLACK][0] keep their static zero, as nothing lies
    // beyond.
    for (int r = 0; r < 7; ++r)
        ForwardRanksBB[WHITE][r] = ~ForwardRanksBB[BLACK][r + 1];

    for (int c = WHITE; c <= BLACK; ++c)
        for (int s = 0; s < 64; ++s) {
            Bitboard file = FileBB[file_of(s)];
            // A shifted file can wrap: file a moved right by one bit puts a2 on h1, which the mask
            // removes, so an edge file has one neighbour.
            Bitboard adjacent = ((file << 1) & NOT_FILE_A_BB) | ((file >> 1) & NOT_FILE_H_BB);
            ForwardFileBB[c][s] = file & ForwardRanksBB[c][rank_of(s)];
            PawnAttackSpan[c][s] = ForwardRanksBB[c][rank_of(s)] & adjacent;
            PassedPawnSpan[c][s] = ForwardFileBB[c][s] | PawnAttackSpan[c][s];
        }

    for (int a = 0; a < 64; ++a)
        for (int b = 0; b < 64; ++b)
            if (a != b) {
                int d = std::max(std::abs(file_of(a) - file_of(b)), std::abs(rank_of(a) - rank_of(b)));
                SquareDistance[a][b] = std::uint8_t(d);
                DistanceRingBB[a][d] |= square_bb(b);
            }

    // Rows are indexed by piece type; the fifth column stays zero and ends the loop over the
    // steps.
    static constexpr int Steps[][5] = {{}, {7, 9}, {6, 10, 15, 17}, {}, {}, {}, {1, 7, 8, 9}};
    for (int pt : {PAWN, KNIGHT, KING})
        for (int s = 0; s < 64; ++s)
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; Steps[pt][i]; ++i) {
                    // For pawns the pass doubles as the colour: pass 0 steps up the board for
                    // WHITE, pass 1 down for BLACK.
                    int t = pass == 0 ? s + Steps[pt][i] : s - Steps[pt][i];
                    // Real steps stay within distance 2, wrapped ones land far away: from a1 a
                    // knight step of 6 reaches g1, at distance 6.
                    if (t < 0 || t > 63 || SquareDistance[s][t] > 2)
                        continue;
                    if (pt == PAWN)
                        PawnAttacks[pass][s] |= square_bb(t);
                    else
                        PseudoAttacks[pt][s] |= square_bb(t);
                }

    init_magics(RookDirs, rook_init, RookMasks, RookMagics, RookAttacks, 52);
    init_magics(BishopDirs, bishop_init, BishopMasks, BishopMagics, BishopAttacks, 55);

    for (int s1 = 0; s1 < 64; ++s1) {
        PseudoAttacks[BISHOP][s1] = bishop_attacks(s1, 0);
        PseudoAttacks[ROOK][s1] = rook_attacks(s1, 0);
        PseudoAttacks[QUEEN][s1] = PseudoAttacks[BISHOP][s1] | PseudoAttacks[ROOK][s1];
        for (int s2 = 0; s2 < 64; ++s2) {
            if (PseudoAttacks[BISHOP][s1] & square_bb(s2)) {
                // For a1 and c3 the two empty-board sets share b2 and d4 to h8; adding both ends
                // gives the whole diagonal. Unaligned pairs keep the zero from the allocation.
                LineBB[s1][s2] =
                    (PseudoAttacks[BISHOP][s1] & bishop_attacks(s2, 0)) | square_bb(s1) | square_bb(s2);
                // Each end blocks the other's ray, so just the squares between remain: b2 for a1
                // and c3, none for neighbours.
                BetweenBB[s1][s2] = bishop_attacks(s1, square_bb(s2)) & bishop_attacks(s2, square_bb(s1));
            }
            if (PseudoAttacks[ROOK][s1] & square_bb(s2)) {
                LineBB[s1][s2] =
                    (PseudoAttacks[ROOK][s1] & rook_attacks(s2, 0)) | square_bb(s1) | square_bb(s2);
                BetweenBB[s1][s2] = rook_attacks(s1, square_bb(s2)) & rook_attacks(s2, square_bb(s1));
            }
        }
    }
}

} // namespace vexmir
