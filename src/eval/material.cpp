/*
 * Turns a position's material into a cached entry holding phase, imbalance, endgame function and
 * scale factors. A probe picks one slot from the key's top bits and recomputes it when another key
 * sits there. The computation goes from exact endgames to general rules and returns at the first
 * exact match or bare king, so those entries keep an imbalance of 0 and default scales of 64.
 * Piece counts are read from the key itself, not from the board.
 */
#include "eval/material.h"

#include "board/position.h"
#include "endgame/endgame.h"
#include "eval/score.h"

namespace vexmir {

namespace {

constexpr int MIDGAME_LIMIT = 15258;
constexpr int ENDGAME_LIMIT = 3915;

// Kinds: bishop pair, pawn, knight, bishop, rook, queen. Row k1 weighs the count of kinds k2 <= k1.
// clang-format off
constexpr Score ImbalanceOwn[6][6] = {
    {S(1419, 1455)},
    {S(101, 28), S(37, 39)},
    {S(57, 64), S(249, 187), S(-49, -62)},
    {0, S(118, 137), S(10, 27), 0},
    {S(-63, -68), S(-5, 3), S(100, 81), S(132, 118), S(-246, -244)},
    {S(-210, -211), S(37, 14), S(147, 141), S(161, 105), S(-158, -174), S(-9, -31)},
};
constexpr Score ImbalanceOpp[6][6] = {
    {0},
    {S(33, 30), 0},
    {S(46, 18), S(106, 84), 0},
    {S(75, 35), S(59, 44), S(60, 15), 0},
    {S(26, 35), S(6, 22), S(38, 39), S(-12, -2), 0},
    {S(97, 93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225), 0},
};
// clang-format on

// Piece counter of the material key: 4 bits per colour and type, white pawns at bit 8.
int key_count(Key k, Color c, PieceType pt) {
    return int((k >> (8 + 20 * c + 4 * (pt - 1))) & 15);
}

// Packed-score sum of one side's imbalance, accumulated unsigned so that the two halves wrap into
// each other exactly as the packing intends.
std::uint32_t imbalance_of(const int us[6], const int them[6]) {
    std::uint32_t sum = 0;
    for (int k1 = 0; k1 < 6; ++k1) {
        if (!us[k1])
            continue;
        std::uint32_t v = 0;
        // Stopping at k1 counts each pair of kinds once. With no bishop pair on either side, two
        // pawns add 2 * 2 * 37 = 148 midgame points before the division by 16.
        for (int k2 = 0; k2 <= k1; ++k2)
            v += std::uint32_t(ImbalanceOwn[k1][k2]) * std::uint32_t(us[k2]) +
                 std::uint32_t(ImbalanceOpp[k1][k2]) * std::uint32_t(them[k2]);
        sum += std::uint32_t(us[k1]) * v;
    }
    return sum;
}

} // namespace

void material_compute(const Position& pos, MaterialEntry* e) {
    const Key k = pos.st->materialHash;
    *e = MaterialEntry{};
    e->key = k;
    e->defaultScale[WHITE] = e->defaultScale[BLACK] = 64;

    const int npm[2] = {int(non_pawn_material(pos.st, WHITE)), int(non_pawn_material(pos.st, BLACK))};
    int total = npm[WHITE] + npm[BLACK];
    // The clamp keeps the phase within 0 to 128. The starting material, 16604, gives 128; a queen
    // and rook each, 7628 in total, give 3713 * 128 / 11343 = 41.
    total = total < ENDGAME_LIMIT ? ENDGAME_LIMIT : total > MIDGAME_LIMIT ? MIDGAME_LIMIT : total;
    e->phase = std::int16_t((total - ENDGAME_LIMIT) * 128 / (MIDGAME_LIMIT - ENDGAME_LIMIT));

    for (int i = 0; i < 9; ++i)
        for (int c = WHITE; c <= BLACK; ++c)
            if (k == endgame_keys[i][c]) {
                e->evalFunctionIndex = std::uint8_t(i + 1);
                e->evalStrongSide = std::uint8_t(c);
                return;
            }

    const int pawns[2] = {key_count(k, WHITE, PAWN), key_count(k, BLACK, PAWN)};
    for (int c = WHITE; c <= BLACK; ++c) {
        const Color bare = Color(c ^ 1);
        // Reached only when no exact key matched above, whose functions take indices 1 to 9.
        if (!npm[bare] && !pawns[bare] && npm[c] >= 1276) {
            e->evalFunctionIndex = 10;
            e->evalStrongSide = std::uint8_t(c);
            return;
        }
    }

    for (int i = 9; i < ENDGAME_CODE_COUNT; ++i)
        for (int c = WHITE; c <= BLACK; ++c)
            if (k == endgame_keys[i][c]) {
                e->scaleFunctionIndex[c] = std::uint8_t(i + 2);
                return;
            }

    // No return here: both sides may get an index, and the scales and imbalance below are still
    // needed. Only a lone bishop adds up to 825 and only a lone queen to 2538.
    for (int c = WHITE; c <= BLACK; ++c) {
        const int o = c ^ 1;
        if (npm[c] == 825 && pawns[c])
            e->scaleFunctionIndex[c] = 17;
        else if (npm[c] == 2538 && !pawns[c] && key_count(k, Color(o), ROOK) == 1 && pawns[o])
            e->scaleFunctionIndex[c] = 18;
    }

    if (!npm[WHITE] && !npm[BLACK] && (pawns[WHITE] || pawns[BLACK])) {
        if (!pawns[BLACK])
            e->scaleFunctionIndex[WHITE] = 19;
        else if (!pawns[WHITE])
            e->scaleFunctionIndex[BLACK] = 19;
        else if (pawns[WHITE] + pawns[BLACK] == 2)
            e->scaleFunctionIndex[WHITE] = e->scaleFunctionIndex[BLACK] = 20;
    }

    for (int c = WHITE; c <= BLACK; ++c) {
        const int o = c ^ 1;
        // Without pawns, a lead of at most one bishop is scaled down: a lone minor piece gets 0,
        // rook against bishop 4, rook against rook 14.
        if (!pawns[c] && npm[c] - npm[o] <= 825)
            e->defaultScale[c] = npm[c] < 1276 ? 0 : npm[o] <= 825 ? 4 : 14;
    }

    int counts[2][6];
    for (int c = WHITE; c <= BLACK; ++c) {
        counts[c][0] = key_count(k, Color(c), BISHOP) > 1;
        for (int pt = PAWN; pt <= QUEEN; ++pt)
            counts[c][pt] = key_count(k, Color(c), PieceType(pt));
    }
    // The halves are unpacked before dividing, since dividing the packed sum would let one half
    // leak into the other.
    const Score d =
        Score(imbalance_of(counts[WHITE], counts[BLACK]) - imbalance_of(counts[BLACK], counts[WHITE]));
    e->imbalance = pack_score(score_mg(d) / 16, score_eg(d) / 16);
}

MaterialEntry* probe_material_table(const Position& pos) {
    MaterialEntry* e = pos.materialTable + material_index(pos.st->materialHash);
    if (e->key != pos.st->materialHash)
        material_compute(pos, e);
    return e;
}

} // namespace vexmir
