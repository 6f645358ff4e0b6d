/*
 * Scores the pawn structure and the king's pawn cover. A probe fills its slot on a key mismatch by
 * running one template per colour, which walks that side's pawns, sums the score terms and records
 * passers, reach and half-open files. King shelter is computed separately, because it also depends
 * on the king square and castling rights. It reads the half-open files, so the pawn part of the
 * entry must be filled first.
 */
#include "eval/pawns.h"

#include <cstdlib>
#include <cstring>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/score.h"

namespace vexmir {

namespace {

constexpr int Connected[8] = {0, 5, 7, 11, 24, 48, 86, 0};
constexpr Score BlockedPawn[2] = {S(-15, -3), S(-6, 3)};

constexpr Score Backward = S(6, 23);
constexpr Score BackwardUnopposed = S(22, 45);
constexpr Score IsolatedOpposed = S(2, 15);
constexpr Score IsolatedUnopposed = S(18, 37);
constexpr Score IsolatedDoubled = S(13, 53);
constexpr Score Doubled = S(13, 53);
constexpr Score WeakLever = S(5, 57);

// By edge distance and relative rank of the pawn (0 = none on the file); midgame only.
// clang-format off
constexpr int ShelterStrength[4][8] = {
    {-5, 82, 92, 54, 36, 22, 28, 0},
    {-44, 63, 33, -50, -30, -12, -62, 0},
    {-11, 77, 22, -6, 31, 8, -45, 0},
    {-39, -12, -29, -50, -43, -68, -164, 0},
};
constexpr int UnblockedStorm[4][8] = {
    {87, -288, -168, 96, 47, 44, 46, 0},
    {42, -25, 120, 45, 34, -9, 24, 0},
    {-8, 51, 167, 35, -4, -16, -12, 0},
    {-17, -13, 100, 4, 9, -16, -31, 0},
};
// clang-format on
constexpr Score BlockedStorm[8] = {S(0, 0),   S(0, 0),  S(75, 78), S(-8, 16),
                                   S(-6, 10), S(-6, 6), S(0, 2),   S(0, 0)};
// [our king file semi-open][their king file semi-open]
constexpr Score KingOnFile[2][2] = {{S(-21, 10), S(-7, 1)}, {S(0, -3), S(9, -4)}};

Bitboard adjacent_files(int s) {
    const Bitboard f = FileBB[file_of(s)];
    return shift_east(f) | shift_west(f);
}

template <Color Us>
Score evaluate_pawns(const Position& pos, PawnHashEntry* e) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr int Up = Us == WHITE ? 8 : -8;
    const Bitboard ourP = color_type_set(pos, Us, PAWN);
    const Bitboard theirP = color_type_set(pos, Them, PAWN);
    const Bitboard theirDouble = pawn_double_attacks_bb<Them>(theirP);

    e->passers[Us] = 0;
    e->halfOpenFiles[Us] = 0xFF;
    // 64 matches no real square. The 0 left by clearing the entry would be a valid king square and
    // make the shelter look computed.
    e->shelterKingSq[Us] = 64;
    e->pawnReach[Us] = pawn_attacks_bb<Us>(ourP);
    e->pawnsByShade[Us][0] = std::uint8_t(popcount(ourP & LIGHT_SQUARES));
    e->pawnsByShade[Us][1] = std::uint8_t(popcount(ourP & DARK_SQUARES));
    // Both colours add to this one counter, so the entry must be cleared beforehand. A pawn counts
    // when its front square holds an enemy pawn or is attacked by two of them.
    e->blockedPawnCount += std::uint8_t(popcount(push<Us>(ourP) & (theirP | theirDouble)));

    Score score = 0;
    Bitboard b = ourP;
    while (b) {
        const Square s = pop_lowest(&b);
        const int r = relative_rank(Us, s);
        // Pawns on the last rank cannot come from a legal game; they have no square in front.
        const bool hasFront = r < 7;
        const Bitboard front = hasFront ? square_bb(s + Up) : 0;

        const Bitboard opposed = ForwardFileBB[Us][s] & theirP;
        const Bitboard stoppers = PassedPawnSpan[Us][s] & theirP;
        const Bitboard lever = PawnAttacks[Us][s] & theirP;
        const Bitboard leverPush = hasFront ? PawnAttacks[Us][s + Up] & theirP : 0;
        const Bitboard doubled = r > 0 ? ourP & square_bb(s - Up) : 0;
        const Bitboard neighbours = ourP & adjacent_files(s);
        const Bitboard phalanx = neighbours & RankBB[rank_of(s)];
        const Bitboard support = r > 0 ? neighbours & RankBB[rank_of(s - Up)] : 0;
        const Bitboard blocked = theirP & front;

        const Bitboard notInFront =
            Us == WHITE ? ~ForwardRanksBB[WHITE][rank_of(s)] : ~ForwardRanksBB[BLACK][rank_of(s)];
        // Backward means that no neighbour stands beside or behind to support it, and that the
        // square in front is occupied by an enemy pawn or attacked by one.
        const bool backward = !(neighbours & notInFront) && (leverPush || blocked);

        // Only pawns free to advance add their whole span; the others keep just the squares they
        // attack now.
        if (!blocked && !backward)
            e->pawnReach[Us] |= PawnAttackSpan[Us][s];

        // Passed in three cases: the only stoppers, if any, can be captured now; they only guard
        // the front square and the phalanx is at least as numerous; or, from relative rank 4
        // (counted from 0), the sole stopper is the blocker and a supporter can step up to a
        // square neither occupied by an enemy pawn nor attacked twice. A pawn with a friendly pawn
        // ahead on its file never counts.
        const bool passed =
            (stoppers == lever || (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
             (r >= 4 && stoppers == blocked && (push<Us>(support) & ~(theirP | theirDouble)))) &&
            !(ForwardFileBB[Us][s] & ourP);
        if (passed)
            e->passers[Us] |= square_bb(s);

        if (support | phalanx) {
            // An unopposed pawn on relative rank 3 with a phalanx and one supporter gets 11 * 3 +
            // 22 = 55 midgame and 55 * 1 / 4 = 13 endgame. On rank 1 the endgame part is negative.
            const int v = Connected[r] * (2 + (phalanx != 0) - (opposed != 0)) + 22 * popcount(support);
            score += pack_score(v, v * (r - 2) / 4);
        } else if (!neighbours) {
            // The heavier penalty needs an enemy pawn ahead, a friendly one behind on the file,
            // and no enemy pawns on the adjacent files.
            if (opposed && (ForwardFileBB[Them][s] & ourP) && !(theirP & adjacent_files(s)))
                score -= IsolatedDoubled;
            else
                score -= opposed ? IsolatedOpposed : IsolatedUnopposed;
        } else if (backward) {
            score -= (opposed || (square_bb(s) & (FILE_A_BB | FILE_H_BB))) ? Backward : BackwardUnopposed;
        }
        if (!support) {
            if (doubled)
                score -= Doubled;
            // Two enemy pawns in lever are two that also attack this pawn.
            if (several_set(lever))
                score -= WeakLever;
        }
        if (blocked && (r == 4 || r == 5))
            score += BlockedPawn[r - 4];

        e->halfOpenFiles[Us] &= std::uint8_t(~(1u << file_of(s)));
    }
    return score;
}

// Relative rank of the pawn of b on file f nearest to Us's back rank, 0 when there is none.
template <Color Us>
int nearest_rank(Bitboard b, int f) {
    b &= FileBB[f];
    if (!b)
        return 0;
    // Rank 0 can stand for "none" because no pawn is ever on its own back rank.
    return relative_rank(Us, Us == WHITE ? lsb(b) : msb(b));
}

template <Color Us>
Score shelter(const PawnHashEntry* e, const Position& pos, Square ksq) {
    constexpr Color Them = Color(Us ^ 1);
    const Bitboard inFront =
        Us == WHITE ? ~ForwardRanksBB[BLACK][rank_of(ksq)] : ~ForwardRanksBB[WHITE][rank_of(ksq)];
    const Bitboard b = pos.typeMask[PAWN] & inFront;
    // A pawn that an enemy pawn attacks gives no shelter and is treated as absent.
    const Bitboard ours = b & pos.colorMask[Us] & ~pawn_attacks_bb<Them>(color_type_set(pos, Them, PAWN));
    const Bitboard theirs = b & pos.colorMask[Them];

    Score bonus = pack_score(5, 5);
    const int kf = file_of(ksq);
    // Keeps three files on the board: a king on file 0 or 1 looks at files 0 to 2.
    const int center = kf < 1 ? 1 : kf > 6 ? 6 : kf;
    for (int f = center - 1; f <= center + 1; ++f) {
        const int ourRank = nearest_rank<Us>(ours, f);
        const int theirRank = nearest_rank<Us>(theirs, f);
        const int d = f < 4 ? f : 7 - f;
        bonus += pack_score(ShelterStrength[d][ourRank], 0);
        // A storm pawn directly in front of our shelter pawn uses the blocked table. Otherwise
        // rank 0, no enemy pawn, still reads its own entry. King on G1, own pawns on relative rank
        // 1 and enemy pawns on 6 across files 5 to 7: 5 + 222 - 58 + 21 = 190 midgame.
        if (ourRank && ourRank == theirRank - 1)
            bonus -= BlockedStorm[theirRank];
        else
            bonus -= pack_score(UnblockedStorm[d][theirRank], 0);
    }
    const int ourOpen = (e->halfOpenFiles[Us] >> kf) & 1, theirOpen = (e->halfOpenFiles[Them] >> kf) & 1;
    bonus -= KingOnFile[ourOpen][theirOpen];
    return bonus;
}

template <Color Us>
Score king_safety(PawnHashEntry* e, const Position& pos, Square ksq) {
    constexpr CastlingRight KingSide = Us == WHITE ? WHITE_OO : BLACK_OO;
    constexpr CastlingRight QueenSide = Us == WHITE ? WHITE_OOO : BLACK_OOO;
    const int rights = pos.st->castleRights;
    e->shelterKingSq[Us] = std::uint8_t(ksq);
    e->shelterCastling[Us] = std::uint8_t(rights & (KingSide | QueenSide));

    const Bitboard ourP = color_type_set(pos, Us, PAWN);
    // Stays 6 both without pawns and when the nearest one is more than five steps away.
    int minPawnDist = 6;
    if (ourP & PseudoAttacks[KING][ksq])
        minPawnDist = 1;
    else if (ourP)
        for (int d = 2; d <= 5; ++d)
            if (DistanceRingBB[ksq][d] & ourP) {
                minPawnDist = d;
                break;
            }

    Score result = shelter<Us>(e, pos, ksq);
    // While a castling right remains, the king is credited with the shelter it could still reach.
    // Only the midgame halves are compared, but the whole score is taken.
    if (rights & KingSide) {
        const Score castled = shelter<Us>(e, pos, relative_square(Us, G1));
        if (score_mg(castled) > score_mg(result))
            result = castled;
    }
    if (rights & QueenSide) {
        const Score castled = shelter<Us>(e, pos, relative_square(Us, C1));
        if (score_mg(castled) > score_mg(result))
            result = castled;
    }
    // Endgame only: a nearest pawn three steps away costs 48.
    return result - pack_score(0, 16 * minPawnDist);
}

} // namespace

void pawn_compute(const Position& pos, PawnHashEntry* e) {
    *e = PawnHashEntry{};
    e->key = pos.st->pawnHash;
    // The two calls may run in either order: each writes its own side's fields, and the shared
    // blocked count is a plain sum.
    e->score = evaluate_pawns<WHITE>(pos, e) - evaluate_pawns<BLACK>(pos, e);
    e->passerCount = std::uint8_t(popcount(e->passers[WHITE] | e->passers[BLACK]));
}

PawnHashEntry* pawn_table_alloc() {
    constexpr std::size_t bytes = PAWN_TABLE_SIZE * sizeof(PawnHashEntry);
    // aligned_alloc needs a size that is a multiple of the alignment, which holds as each entry is
    // exactly 64 bytes.
    void* p = std::aligned_alloc(alignof(PawnHashEntry), bytes);
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<PawnHashEntry*>(p);
}

PawnHashEntry* probe_pawn_table(const Position& pos) {
    PawnHashEntry* e = pos.pawnTable + pawn_index(pos.st->pawnHash);
    if (e->key != pos.st->pawnHash)
        pawn_compute(pos, e);
    return e;
}

Score do_king_safety_white(PawnHashEntry* e, const Position& pos, Square ksq) {
    return king_safety<WHITE>(e, pos, ksq);
}

Score do_king_safety_black(PawnHashEntry* e, const Position& pos, Square ksq) {
    return king_safety<BLACK>(e, pos, ksq);
}

} // namespace vexmir
