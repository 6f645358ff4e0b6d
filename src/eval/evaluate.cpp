/*
 * Computes the static value of a position for the side to move, by hand-written terms, by a neural
 * network, or by a mix of the two. The public entries lead to one body that picks the source,
 * fades the value with the fifty-move clock and clamps it. The classical path adds incremental and
 * cached scores first, then builds attack maps in a shared scratch record, so pawn maps, per-side
 * set-up, pieces, kings, passed pawns, threats and space must run in that order. It may stop early
 * when one side is far ahead, and a last step blends the midgame and endgame halves. Tracing runs
 * the same templates, so explained and plain values come from one code path.
 */
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/bitboard.h"
#include "board/position.h"
#include "endgame/endgame.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/psqt.h"
#include "eval/score.h"
#include "eval/trace.h"
#include "nnue/nnue.h"

namespace vexmir {

// The mode asked for. What actually runs is decided by eval_mode_in_use, which falls back to the
// classical evaluation while no network is loaded.
std::int32_t useNNUE = EVAL_CLASSICAL;

namespace {

constexpr Bitboard QUEEN_SIDE = 0x0F0F0F0F0F0F0F0FULL; // files a-d
constexpr Bitboard KING_SIDE = ~QUEEN_SIDE;
// Files c to f: 0x3C sets bits 2 to 5 of every rank byte.
constexpr Bitboard CENTER_FILES = 0x3C3C3C3C3C3C3C3CULL;
constexpr Bitboard CENTER = (square_bb(D4) | square_bb(E4) | square_bb(D5) | square_bb(E5));

// Limits for leaving the classical evaluation early, compared with the average of the two score
// halves after npm / 64 is added to them. With npm 6400 the first becomes 1565 + 100 = 1665. The
// first is tested before the attack maps are built, the second before threats and space.
constexpr int LAZY_THRESHOLD_1 = 1565;
constexpr int LAZY_THRESHOLD_2 = 1102;
// Non-pawn material of both sides together from which space is scored.
constexpr int SPACE_THRESHOLD = 11551;

// Hybrid evaluation. The classical evaluation decides where the piece-square balance is large
// against the fifty-move counter (psq * 16 > (clock + HYBRID_CLOCK_OFFSET) * gate, with
// gate = npm / 64 + HYBRID_GATE_BASE), in endings with little material and few pawns, and in a
// sample of the other positions; where its value comes out small the network's is taken instead.
constexpr int HYBRID_CLOCK_OFFSET = 16;
// With npm 6400 the gate is 100 + 682 = 782. At clock 0 the balance must then exceed 782 for the
// classical evaluation to decide; at clock 16 it must exceed 1564, as the clock factor doubles
// from 16 to 32.
constexpr int HYBRID_GATE_BASE = 682;
constexpr int HYBRID_LOW_MATERIAL_NPM = 2552;    // below this, and fewer than two pawns
// 11 is binary 1011, so a node count passes when its remainder by 16 is 0 or 4: two counts in
// sixteen.
constexpr std::uint64_t HYBRID_SAMPLE_MASK = 11; // node counts with none of these bits set
constexpr int HYBRID_SAMPLE_MIN_PSQ = 32;
// At clock 0 a value under 176 counts as small, at clock 16 one under 352.
constexpr int HYBRID_SMALL_VALUE = 176; // |value| * 16 < this * (clock + offset) counts as small

// The network's value is scaled by material: (npm + pawns * NETWORK_PAWN_WEIGHT) / 32 + BASE,
// in 1024ths.
constexpr int NETWORK_PAWN_WEIGHT = 126;
constexpr int NETWORK_SCALE_BASE = 679;

// clang-format off
constexpr Score MobilityBonus[4][32] = {
    {S(-62, -79), S(-53, -57), S(-12, -31), S(-3, -17), S(3, 7), S(12, 13), S(21, 16), S(28, 21), S(37, 26)},
    {S(-47, -59), S(-20, -25), S(14, -8), S(29, 12), S(39, 21), S(53, 40), S(53, 56), S(60, 58), S(62, 65),
     S(69, 72), S(78, 78), S(83, 87), S(91, 88), S(96, 98)},
    {S(-60, -82), S(-24, -15), S(0, 17), S(3, 43), S(4, 72), S(14, 100), S(20, 102), S(30, 122), S(41, 133),
     S(41, 139), S(41, 153), S(45, 160), S(57, 165), S(58, 170), S(67, 175)},
    {S(-29, -49), S(-16, -29), S(-8, -8), S(-8, 17), S(18, 39), S(25, 54), S(23, 59), S(37, 73), S(41, 76),
     S(54, 95), S(65, 95), S(68, 101), S(69, 124), S(70, 128), S(70, 132), S(70, 133), S(71, 136), S(72, 140),
     S(74, 147), S(76, 149), S(90, 153), S(104, 169), S(105, 171), S(106, 171), S(112, 178), S(114, 185),
     S(114, 187), S(119, 221)},
};
// clang-format on

constexpr int AttackWeight[8] = {0, 0, 81, 52, 44, 10, 0, 0};

// Bonuses and penalties for single pieces, each a midgame and an endgame part. The sign lies in
// the use: the protector, x-ray, cornered, closed-file, trapped-rook, weak-queen and both flank
// constants below FlankOutpost are written as positive numbers but subtracted.
constexpr Score KnightOutpost = S(56, 34);
constexpr Score ReachableOutpost = S(31, 22);
// Takes the place of KnightOutpost for a knight on the rim with little to attack: slightly bad in
// the midgame, good in the endgame.
constexpr Score FlankOutpost = S(-7, 36);
constexpr Score BishopOutpost = S(31, 23);
constexpr Score MinorBehindPawn = S(18, 3);
constexpr Score KnightProtector = S(8, 9);
constexpr Score BishopProtector = S(6, 9);
constexpr Score BishopXRayPawns = S(4, 5);
constexpr Score LongDiagonalBishop = S(45, 0);
constexpr Score BishopOnKingRing = S(24, 0);
constexpr Score CorneredBishop = S(50, 50);
constexpr Score RookOnKingRing = S(16, 0);
constexpr Score RookOnClosedFile = S(10, 5);
constexpr Score TrappedRook = S(55, 13);
constexpr Score WeakQueen = S(56, 15);
constexpr Score PawnlessFlank = S(17, 95);
constexpr Score FlankAttacks = S(8, 0);

// Indexed by the bishop's file and multiplied by a pawn count and a blockage count, so small
// numbers here grow quickly.
constexpr Score BishopPawns[8] = {S(3, 8), S(3, 9), S(1, 8), S(3, 7), S(3, 7), S(1, 8), S(3, 9), S(3, 8)};
// Index 0 is a file that still holds an enemy pawn, index 1 a file without pawns.
constexpr Score RookOnOpenFile[2] = {S(19, 6), S(47, 26)};

// [piece type][more than one check square]
constexpr int SafeCheck[8][2] = {{}, {}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}, {}, {}};

// Indexed by the king's file: three files for a king on the a- or h-file, four otherwise. Kings on
// the d- and e-files share files c to f.
constexpr Bitboard KingFlank[8] = {
    0x0707070707070707ULL, 0x0F0F0F0F0F0F0F0FULL, 0x0F0F0F0F0F0F0F0FULL, 0x3C3C3C3C3C3C3C3CULL,
    0x3C3C3C3C3C3C3C3CULL, 0xF0F0F0F0F0F0F0F0ULL, 0xF0F0F0F0F0F0F0F0ULL, 0xE0E0E0E0E0E0E0E0ULL,
};
// The five ranks nearest each side: 1 to 5 for White, 4 to 8 for Black. Ranks 4 and 5 belong to
// both.
constexpr Bitboard Camp[2] = {0xFFFFFFFFFFULL, 0xFFFFFFFFFF000000ULL};

// Indexed by half, then by relative rank counted from 0, so index 6 is a pawn one step from
// promotion.
constexpr int PassedRank[2][8] = {{0, 7, 16, 17, 64, 170, 278, 0}, {0, 27, 32, 40, 71, 174, 262, 0}};
// Subtracted, so a passer on the a- or h-file loses nothing and one on the d- or e-file loses the
// most.
constexpr Score PassedFile[8] = {S(0, 0),   S(11, 8),  S(22, 16), S(33, 24),
                                 S(33, 24), S(22, 16), S(11, 8),  S(0, 0)};

// This table and the next are indexed by the type of the piece under attack, not by the attacker.
constexpr Score ThreatByMinor[8] = {S(0, 0), S(5, 32), S(55, 41), S(77, 56), S(89, 119), S(79, 162), S(0, 0)};
constexpr Score ThreatByRook[8] = {S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43), S(0, 0)};
constexpr Score ThreatByKing = S(24, 89);
constexpr Score Hanging = S(69, 36);
constexpr Score WeakQueenProtection = S(14, 0);
constexpr Score RestrictedPiece = S(7, 7);
constexpr Score ThreatBySafePawn = S(173, 94);
constexpr Score ThreatByPawnPush = S(48, 39);
constexpr Score KnightOnQueen = S(16, 11);
constexpr Score SliderOnQueen = S(60, 18);

// Files c to f on each side's second to fourth ranks: ranks 2 to 4 for White and 5 to 7 for Black,
// twelve squares each.
constexpr Bitboard SpaceArea[2] = {0x3C3C3C00ULL, 0x3C3C3C00000000ULL};

// King danger: a sum of the attack's parts, turned into a penalty of danger^2 / 4096 (midgame) and
// danger / 16 (endgame) once it is above KING_DANGER_MIN.
constexpr int KING_DANGER_KNIGHT_DEFENDER = -63;   // a knight of ours beside the king ...
constexpr int KING_DANGER_NO_KNIGHT_DEFENDER = 37; // ... or none
constexpr int KING_DANGER_PER_ZONE_HIT = 69;       // an attack on a square of the king's zone
constexpr int KING_DANGER_PER_WEAK_ZONE_SQUARE = 183;
constexpr int KING_DANGER_SHELTER_EIGHTHS = 6;   // the pawn shelter's midgame value counts 6/8 against
constexpr int KING_DANGER_NO_QUEEN = 873;        // taken off when the attacker has no queen
constexpr int KING_DANGER_PER_RISKY_CHECK = 148; // a check square that is not safe for the checker
constexpr int KING_DANGER_PER_FLANK_DEFENCE = 4;
constexpr int KING_DANGER_PER_BLOCKER = 98;         // a piece pinned to or discovering on the king
constexpr int KING_DANGER_FLANK_ATTACK_EIGHTHS = 3; // flank attacks count 3/8 of their square
// The floor also keeps a negative danger out of the squared term, where it would turn into a
// penalty.
constexpr int KING_DANGER_MIN = 100;
// A danger of 2048 costs 2048 * 2048 / 4096 = 1024 in the midgame and 2048 / 16 = 128 in the
// endgame.
constexpr int KING_DANGER_MG_DIVISOR = 4096;
constexpr int KING_DANGER_EG_DIVISOR = 16;

// Endgame scaling of the endgame score, in 64ths (SCALE_NORMAL is the full score), where no
// specialised function decides.
constexpr int SCALE_NORMAL = 64;
constexpr int PHASE_MIDGAME = 128;   // the material entry's phase of a full midgame; 0 is a pure ending
constexpr int NPM_BISHOP_ONLY = 825; // each side's non-pawn material is one bishop
constexpr int NPM_ROOK_ONLY = 1276;  // each side's non-pawn material is one rook
constexpr int SCALE_OCB_BASE = 18;   // opposite-coloured bishops alone: per passed pawn ...
constexpr int SCALE_OCB_PER_PASSER = 4;
constexpr int SCALE_OCB_PIECES_BASE = 22; // ... with other pieces: per piece of the strong side
constexpr int SCALE_OCB_PER_PIECE = 3;
constexpr int SCALE_ROOK_ONE_WING = 36; // rook endings with at most one pawn more on one wing
constexpr int SCALE_QUEEN_BASE = 37;    // one queen on the board: per minor piece of the other side
constexpr int SCALE_QUEEN_PER_MINOR = 3;
// Four pawns give 28; with pawns on both wings 28 + 36 = 64 is the full score again, with pawns on
// one wing it is 28 + 32 - 4 = 56.
constexpr int SCALE_PER_PAWN = 7; // otherwise by the strong side's pawns, up to SCALE_PAWNS_MAX ...
constexpr int SCALE_PAWNS_MAX = 28;
constexpr int SCALE_BOTH_WINGS = 36; // ... plus this with pawns on both wings ...
constexpr int SCALE_ONE_WING = 32;   // ... or this without
// Taken off after whichever rule chose the scale, opposite bishops and rook endings included, when
// pawns do not stand on both wings.
constexpr int SCALE_ONE_WING_PENALTY = 4;

// attackMap index 0 is the union of all pieces' attacks, as in Position::typeMask.
constexpr int ALL = 0;

// Scratch state of one classical evaluation, filled step by step and read by the later steps. The
// first index is a colour. Maps and mobility belong to the side that owns the pieces, kingZone to
// the king's owner, and the zone counters to the side attacking the other king.
struct EvalInfo {
    const MaterialEntry* me = nullptr;
    PawnHashEntry* pe = nullptr;
    Bitboard attackMap[2][8] = {};
    // Squares a side attacks at least twice. Filled as pieces are added, so it is complete only
    // after the queens have been scored.
    Bitboard doubleAttackMap[2] = {};
    // Squares that count towards a side's mobility; the threats on the enemy queen use it as well.
    Bitboard mobilityZone[2] = {};
    Bitboard kingZone[2] = {};
    Score mobility[2] = {};
    int zoneAttackerCount[2] = {};
    int zoneAttackerWeight[2] = {};
    // Counts attacks on squares next to the enemy king, while the count and weight above ask
    // whether a piece touches kingZone, which can be larger or lie differently.
    int zoneHitCount[2] = {};
};

// Gives -1, 0 or 1, so a correction multiplied by it moves a value along its own sign and leaves
// zero alone.
inline int sign_of(int v) {
    return (v > 0) - (v < 0);
}

// Prepares one side's maps, mobility zone and king zone. Both sides' pawn attacks must already be
// in attackMap, since the zone reads the enemy's and the double attacks read ours. It must run for
// both colours before any piece is scored, because piece scoring reads the enemy king's zone and
// attacks.
template <Color Us>
void init_info(const Position& pos, EvalInfo& ei) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr Bitboard LowRanks = Us == WHITE ? RANK_2_BB | RANK_3_BB : RANK_7_BB | RANK_6_BB;
    const Square ksq = king_square(pos, Us);
    const Bitboard ourPawns = color_type_set(pos, Us, PAWN);
    // Our pawns that have something directly in front of them, or still stand on their second or
    // third rank; neither kind of square counts for mobility.
    const Bitboard b = ourPawns & (pull<Us>(all_pieces(pos)) | LowRanks);

    // Besides those pawns, the squares of our king and queens, of our pieces shielding the king,
    // and those hit by enemy pawns do not count.
    ei.mobilityZone[Us] =
        ~(b | color_type_set(pos, Us, KING, QUEEN) | pos.st->kingBlockers[Us] | ei.attackMap[Them][PAWN]);
    ei.attackMap[Us][KING] = PseudoAttacks[KING][ksq];
    // Seeds the double attacks with squares hit by two pawns or by a pawn and the king;
    // evaluate_pieces adds the rest.
    ei.doubleAttackMap[Us] =
        pawn_double_attacks_bb<Us>(ourPawns) | (ei.attackMap[Us][KING] & ei.attackMap[Us][PAWN]);
    ei.attackMap[Us][ALL] = ei.attackMap[Us][KING] | ei.attackMap[Us][PAWN];

    // The centre is kept off the edge so that the zone always has nine squares: a king on h1 gives
    // centre g2 and the zone f1 to h3.
    const Square centre = make_square(std::clamp(file_of(ksq), 1, 6), std::clamp(rank_of(ksq), 1, 6));
    ei.kingZone[Us] = square_bb(centre) | PseudoAttacks[KING][centre];
    // Enemy pawns open the attacker count with the number of zone squares they hit, but bring no
    // weight, so pawns alone contribute nothing to the product of count and weight.
    ei.zoneAttackerCount[Them] = popcount(ei.kingZone[Us] & ei.attackMap[Them][PAWN]);
    ei.zoneAttackerWeight[Them] = ei.zoneHitCount[Them] = 0;
    // Must follow the pawn count above: squares two of our pawns guard leave the zone for the
    // pieces' attacks, yet still counted for enemy pawns.
    ei.kingZone[Us] &= ~pawn_double_attacks_bb<Us>(ourPawns);
}

// Scores one side's pieces of one type and adds their attacks to the shared maps and to the zone
// counters. Mobility is gathered in ei.mobility and is not part of the returned score, because
// king danger needs it on its own.
template <Color Us, PieceType Pt>
Score evaluate_pieces(const Position& pos, EvalInfo& ei) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr Bitboard OutpostRanks =
        Us == WHITE ? RANK_4_BB | RANK_5_BB | RANK_6_BB : RANK_5_BB | RANK_4_BB | RANK_3_BB;
    const Square ksq = king_square(pos, Us);
    const Bitboard occ = all_pieces(pos);
    const Bitboard pawns = pos.typeMask[PAWN];
    const Bitboard ourPawns = color_type_set(pos, Us, PAWN);
    const Bitboard theirPawns = color_type_set(pos, Them, PAWN);
    // An outpost lies on our fourth to sixth rank, is guarded by our pawn or directly behind a
    // pawn of either colour, and is outside the enemy's pawnReach.
    const Bitboard outposts =
        OutpostRanks & (ei.attackMap[Us][PAWN] | pull<Us>(pawns)) & ~ei.pe->pawnReach[Them];

    Score score = 0;
    Bitboard pieces = color_type_set(pos, Us, Pt);
    while (pieces) {
        const Square s = pop_lowest(&pieces);
        Bitboard b;
        // Bishops look through queens of both colours, rooks through queens and our own rooks, so
        // batteries count in the maps. Queens look through nothing.
        if constexpr (Pt == KNIGHT)
            b = PseudoAttacks[KNIGHT][s];
        else if constexpr (Pt == BISHOP)
            b = bishop_attacks(s, occ ^ pos.typeMask[QUEEN]);
        else if constexpr (Pt == ROOK)
            b = rook_attacks(s, occ ^ pos.typeMask[QUEEN] ^ color_type_set(pos, Us, ROOK));
        else
            b = queen_attacks(s, occ);
        // A piece shielding our king keeps just the squares on the line through both. For a knight
        // that leaves none.
        if (pos.st->kingBlockers[Us] & square_bb(s))
            b &= LineBB[ksq][s];

        // Must come before the union is updated; afterwards the piece would count as its own
        // second attacker.
        ei.doubleAttackMap[Us] |= b & ei.attackMap[Us][ALL];
        ei.attackMap[Us][Pt] |= b;
        ei.attackMap[Us][ALL] |= b;

        // A piece touching the zone counts once with its type's weight, however many zone squares
        // it hits.
        if (b & ei.kingZone[Them]) {
            ei.zoneAttackerCount[Us] += 1;
            ei.zoneAttackerWeight[Us] += AttackWeight[Pt];
            ei.zoneHitCount[Us] += popcount(b & ei.attackMap[Them][KING]);
        }
        // A queen reaches at most 27 squares, so the index stays inside the 32 columns; the unused
        // ones are zero.
        const int mob = popcount(b & ei.mobilityZone[Us]);
        ei.mobility[Us] += MobilityBonus[Pt - KNIGHT][mob];

        if constexpr (Pt == KNIGHT || Pt == BISHOP) {
            const Bitboard front = push<Us>(square_bb(s));
            if constexpr (Pt == KNIGHT) {
                // The half of the board the knight stands on, files a to d or e to h.
                const Bitboard half = (square_bb(s) & QUEEN_SIDE) ? QUEEN_SIDE : KING_SIDE;
                const Bitboard enemyPieces = color_set(pos, Them) & ~pawns;
                // At most one of the three outpost scores is given. The rim case needs files a, b,
                // g or h, no enemy piece other than a pawn under attack, and at most one such
                // piece on this half of the board.
                if ((outposts & square_bb(s) & ~CENTER_FILES) && !(b & enemyPieces) &&
                    !several_set(enemyPieces & half))
                    score += FlankOutpost;
                else if (outposts & square_bb(s))
                    score += KnightOutpost;
                else if (b & outposts & ~color_set(pos, Us))
                    score += ReachableOutpost;
                if (front & pawns)
                    score += MinorBehindPawn;
                // Grows with the distance to our king: four steps away costs 4 * 8 = 32 in the
                // midgame and 4 * 9 = 36 in the endgame.
                score -= KnightProtector * distance(s, ksq);
            } else {
                // Rays stopped by pawns alone, showing what the bishop would see if the pieces
                // moved away.
                const Bitboard xray = bishop_attacks(s, pawns);
                // Given when the bishop does not hit the zone now but would with the pieces gone,
                // so it does not add to an attack already counted.
                if (!(b & ei.kingZone[Them]) && (xray & ei.kingZone[Them]))
                    score += BishopOnKingRing;
                if (outposts & square_bb(s))
                    score += BishopOutpost;
                if (front & pawns)
                    score += MinorBehindPawn;
                // Our pawns on files c to f with an occupied square in front.
                const Bitboard blocked = ourPawns & pull<Us>(occ) & CENTER_FILES;
                const int shade = (square_bb(s) & DARK_SQUARES) ? 1 : 0;
                const int undefended = (ei.attackMap[Us][PAWN] & square_bb(s)) ? 0 : 1;
                // A d-file bishop with four of our pawns on its shade, one blocked central pawn
                // and no pawn guarding it pays 4 * (1 + 1) = 8 times S(3, 7). If a pawn guards it
                // and no central pawn is blocked, the factor is 0.
                score -= BishopPawns[file_of(s)] * ei.pe->pawnsByShade[Us][shade] *
                         (popcount(blocked) + undefended);
                score -= BishopProtector * distance(s, ksq);
                // Uses the empty-board diagonals, so enemy pawns count even behind other pieces.
                score -= BishopXRayPawns * popcount(PseudoAttacks[BISHOP][s] & theirPawns);
                // Needs two of d4, e4, d5 and e5 on its pawn-stopped rays, as from b2 or g2 when
                // no pawn is in the way.
                if (several_set(xray & CENTER))
                    score += LongDiagonalBishop;
                if (pos.chess960 && (s == relative_square(Us, A1) || s == relative_square(Us, H1))) {
                    // The diagonal step out of the corner: 9 from a1 to b2, 7 from h1 to g2, -7
                    // from a8 to b7, -9 from h8 to g7.
                    const int d = (Us == WHITE ? 8 : -8) + (file_of(s) == 0 ? 1 : -1);
                    if (ourPawns & square_bb(s + d)) {
                        // Our pawn on that square shuts the bishop in. The cost is fourfold if the
                        // pawn is blocked, double if another of our pawns stands one step further
                        // along the diagonal, otherwise single.
                        if (occ & square_bb(s + d + (Us == WHITE ? 8 : -8)))
                            score -= CorneredBishop * 4;
                        else if (ourPawns & square_bb(s + 2 * d))
                            score -= CorneredBishop * 2;
                        else
                            score -= CorneredBishop;
                    }
                }
            }
        }
        if constexpr (Pt == ROOK) {
            const Bitboard file = FileBB[file_of(s)];
            // The rook's file crosses the zone although its own attacks do not reach it yet.
            if (!(b & ei.kingZone[Them]) && (file & ei.kingZone[Them]))
                score += RookOnKingRing;
            if (!(ourPawns & file)) {
                score += RookOnOpenFile[(theirPawns & file) ? 0 : 1];
            } else {
                // Applies when one of our pawns on the file has an occupied square in front.
                if (ourPawns & file & pull<Us>(occ))
                    score -= RookOnClosedFile;
                const int kf = file_of(ksq), rf = file_of(s);
                // True for a rook with under four mobility squares on the edge side of its king:
                // king g1 with rook h1, or king c1 with rook a1, but not king e1 with rook d1.
                // Without castling rights the cost doubles.
                if (mob < 4 && ((kf >= 4) == (rf >= kf))) {
                    const int rights =
                        pos.st->castleRights & (Us == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO);
                    score -= rights ? TrappedRook : TrappedRook * 2;
                }
            }
        }
        if constexpr (Pt == QUEEN) {
            // Enemy bishops and rooks that would attack the queen on an empty board.
            const Bitboard snipers =
                color_set(pos, Them) & ((PseudoAttacks[BISHOP][s] & pos.typeMask[BISHOP]) |
                                        (PseudoAttacks[ROOK][s] & pos.typeMask[ROOK]));
            // The snipers themselves do not count as pieces in between, so one standing behind
            // another is still considered.
            const Bitboard blockers = occ ^ snipers;
            Bitboard sn = snipers;
            while (sn) {
                const Square snSq = pop_lowest(&sn);
                const Bitboard between = BetweenBB[s][snSq] & blockers;
                // Exactly one piece of either colour between means that moving it would expose the
                // queen. The penalty is given once per queen, hence the break.
                if (between && !several_set(between)) {
                    score -= WeakQueen;
                    break;
                }
            }
        }
    }
    return score;
}

// Scores one king: pawn shelter minus a penalty drawn from the summed danger. Both sides' attack
// maps, double attacks, mobility and zone counters must be complete, so it runs after every
// evaluate_pieces call. The flank attack count goes out through the pointer because the caller
// charges for it separately.
template <Color Us>
Score evaluate_king(const Position& pos, EvalInfo& ei, int* flankAttacksOut) {
    constexpr Color Them = Color(Us ^ 1);
    const Square ksq = king_square(pos, Us);
    PawnHashEntry* pe = ei.pe;
    const int rights = pos.st->castleRights & (Us == WHITE ? WHITE_OO | WHITE_OOO : BLACK_OO | BLACK_OOO);
    // The shelter kept in the pawn entry holds for one king square and one set of castling rights;
    // if either differs it is computed again.
    if (pe->shelterKingSq[Us] != ksq || pe->shelterCastling[Us] != rights)
        pe->shelterScore[Us] =
            Us == WHITE ? do_king_safety_white(pe, pos, ksq) : do_king_safety_black(pe, pos, ksq);
    const Score shelter = pe->shelterScore[Us];
    Score score = shelter;

    // Squares the enemy attacks that we do not guard twice, and that have no guard or just the
    // king or a queen as the single one.
    const Bitboard weak = ei.attackMap[Them][ALL] & ~ei.doubleAttackMap[Us] &
                          (~ei.attackMap[Us][ALL] | ei.attackMap[Us][KING] | ei.attackMap[Us][QUEEN]);
    // Where an enemy piece could give check without simply being taken: not on its own men, and
    // either unguarded by us or weak and attacked twice by the enemy.
    const Bitboard safe =
        ~color_set(pos, Them) & (~ei.attackMap[Us][ALL] | (weak & ei.doubleAttackMap[Them]));

    // Our queen is taken off the board for the lines to the king, so a check through her square
    // counts as well.
    const Bitboard occ = all_pieces(pos) ^ color_type_set(pos, Us, QUEEN);
    const Bitboard r1 = rook_attacks(ksq, occ), b1 = bishop_attacks(ksq, occ);
    int kingThreat = 0;
    Bitboard risky = 0;

    // Rays from the king find the squares a rook would check from. If at least one is safe, the
    // table value is added, higher for several; otherwise the squares go to risky and count at a
    // lower rate.
    const Bitboard rookChecks = r1 & ei.attackMap[Them][ROOK] & safe;
    if (rookChecks)
        kingThreat += SafeCheck[ROOK][several_set(rookChecks)];
    else
        risky |= r1 & ei.attackMap[Them][ROOK];

    // Leaves out squares already counted as rook checks and those our queen guards. Queen checks
    // that fail these tests are not added to risky.
    const Bitboard queenChecks =
        (r1 | b1) & ei.attackMap[Them][QUEEN] & safe & ~(rookChecks | ei.attackMap[Us][QUEEN]);
    if (queenChecks)
        kingThreat += SafeCheck[QUEEN][several_set(queenChecks)];

    // Squares already counted as queen checks are left out, so this must follow the queen's step.
    const Bitboard bishopChecks = b1 & ei.attackMap[Them][BISHOP] & safe & ~queenChecks;
    if (bishopChecks)
        kingThreat += SafeCheck[BISHOP][several_set(bishopChecks)];
    else
        risky |= b1 & ei.attackMap[Them][BISHOP];

    const Bitboard knightSteps = PseudoAttacks[KNIGHT][ksq];
    const Bitboard knightChecks = knightSteps & ei.attackMap[Them][KNIGHT] & safe;
    if (knightChecks)
        kingThreat += SafeCheck[KNIGHT][several_set(knightChecks)];
    else
        risky |= knightSteps & ei.attackMap[Them][KNIGHT];

    const Bitboard flank = KingFlank[file_of(ksq)] & Camp[Us];
    // A flank square the enemy attacks twice counts twice here, while our defence below counts it
    // once.
    const int flankAttacks =
        popcount(flank & ei.attackMap[Them][ALL]) + popcount(flank & ei.doubleAttackMap[Them]);
    const int flankDefence = popcount(flank & ei.attackMap[Us][ALL]);

    // Zone attackers multiply: two pieces with weights 81 and 10 add 2 * 91 = 182. Flank attacks
    // grow with their square: eight of them add 3 * 64 / 8 = 24. A missing enemy queen takes off
    // so much that the danger often falls below the minimum.
    kingThreat +=
        ((ei.attackMap[Us][KNIGHT] & ei.attackMap[Us][KING]) ? KING_DANGER_KNIGHT_DEFENDER
                                                             : KING_DANGER_NO_KNIGHT_DEFENDER) +
        ei.zoneAttackerCount[Them] * ei.zoneAttackerWeight[Them] +
        KING_DANGER_PER_ZONE_HIT * ei.zoneHitCount[Them] +
        KING_DANGER_PER_WEAK_ZONE_SQUARE * popcount(ei.kingZone[Us] & weak) +
        score_mg(ei.mobility[Them] - ei.mobility[Us]) - KING_DANGER_SHELTER_EIGHTHS * score_mg(shelter) / 8 -
        (color_type_set(pos, Them, QUEEN) ? 0 : KING_DANGER_NO_QUEEN) +
        KING_DANGER_PER_RISKY_CHECK * popcount(risky) - KING_DANGER_PER_FLANK_DEFENCE * flankDefence +
        KING_DANGER_PER_BLOCKER * popcount(pos.st->kingBlockers[Us]) +
        KING_DANGER_FLANK_ATTACK_EIGHTHS * flankAttacks * flankAttacks / 8;

    if (kingThreat > KING_DANGER_MIN)
        score -=
            pack_score(kingThreat * kingThreat / KING_DANGER_MG_DIVISOR, kingThreat / KING_DANGER_EG_DIVISOR);
    // Looks at pawns of both colours over the whole height of the flank's files.
    if (!(pos.typeMask[PAWN] & KingFlank[file_of(ksq)]))
        score -= PawnlessFlank;
    *flankAttacksOut = flankAttacks;
    return score;
}

// Scores one side's passed pawns from the list in the pawn entry by rank, king distances, and how
// freely the pawn can advance. It reads both sides' complete attack maps, so it must follow the
// piece scoring.
template <Color Us>
Score evaluate_passed(const Position& pos, const EvalInfo& ei) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr int Up = Us == WHITE ? 8 : -8;
    const Square ourKing = king_square(pos, Us), theirKing = king_square(pos, Them);
    const Bitboard occ = all_pieces(pos);

    Bitboard b = ei.pe->passers[Us];
    // Passers with an enemy pawn directly in front.
    const Bitboard blockedPassers = b & pull<Us>(color_type_set(pos, Them, PAWN));
    if (blockedPassers) {
        // Such a passer is kept if one of our pawns can step up beside it, from where it attacks
        // the blocking pawn. The step must not land on an enemy man, nor on a square attacked
        // twice by the enemy that we do not attack.
        const Bitboard support = push<Us>(color_type_set(pos, Us, PAWN)) & ~color_set(pos, Them) &
                                 (~ei.doubleAttackMap[Them] | ei.attackMap[Us][ALL]);
        b &= ~blockedPassers | shift_west(support) | shift_east(support);
    }

    Score score = 0;
    while (b) {
        const Square s = pop_lowest(&b);
        const int r = relative_rank(Us, s);
        if (r >= 7) // a pawn on the last rank is no passer of a legal position
            continue;
        int mg = PassedRank[MG][r], eg = PassedRank[EG][r];
        if (r >= 3) {
            // Weight of the terms below by rank: 2, 7, 12 and 17 for r from 3 to 6. Lower passers
            // get just the table value.
            const int w = 5 * r - 13;
            const int blockSq = s + Up;
            const int theirDist = distance(blockSq, theirKing) < 5 ? distance(blockSq, theirKing) : 5;
            const int ourDist = distance(blockSq, ourKing) < 5 ? distance(blockSq, ourKing) : 5;
            // Distances are capped at 5. With the enemy king 5 away, ours 1 away and r = 5, this
            // adds (23 - 2) * 12 = 252 to the endgame half.
            eg += (theirDist * 19 / 4 - ourDist * 2) * w;
            // For r = 6 the square after next would be off the board.
            if (r != 6) {
                const int d2 = distance(blockSq + Up, ourKing);
                eg -= (d2 < 5 ? d2 : 5) * w;
            }
            if (!(occ & square_bb(blockSq))) {
                const Bitboard behind = pos.typeMask[ROOK] | pos.typeMask[QUEEN];
                // Rooks and queens of either colour on the file behind the pawn, counted even when
                // something stands between.
                const Bitboard behindOnFile = behind & ForwardFileBB[Them][s];
                Bitboard unsafe = PassedPawnSpan[Us][s];
                // With an enemy rook or queen behind, the whole span stays unsafe; otherwise only
                // squares the enemy occupies or attacks do.
                if (!(behindOnFile & color_set(pos, Them)))
                    unsafe &= color_set(pos, Them) | ei.attackMap[Them][ALL];
                // From best to worst: nothing unsafe; each unsafe square guarded by our pawns; the
                // pawn's own file clear; just the next square clear; not even that.
                int k = !unsafe                               ? 36
                        : !(unsafe & ~ei.attackMap[Us][PAWN]) ? 30
                        : !(unsafe & ForwardFileBB[Us][s])    ? 17
                        : !(unsafe & square_bb(blockSq))      ? 7
                                                              : 0;
                // Support from behind or a guard on the next square adds 5. At best k is 41, which
                // for r = 5 gives 41 * 12 = 492 to both halves.
                if ((behindOnFile & color_set(pos, Us)) || (ei.attackMap[Us][ALL] & square_bb(blockSq)))
                    k += 5;
                mg += k * w;
                eg += k * w;
            }
        }
        score += pack_score(mg, eg) - PassedFile[file_of(s)];
    }
    return score;
}

// Scores what one side attacks or could attack with a pawn push. It reads both sides' finished
// maps and our mobility zone.
template <Color Us>
Score evaluate_threats(const Position& pos, const EvalInfo& ei) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr Bitboard Rank3 = Us == WHITE ? RANK_3_BB : RANK_6_BB;
    const Bitboard theirPieces = color_set(pos, Them);
    const Bitboard enemyPieces = theirPieces & ~pos.typeMask[PAWN];
    // Squares held by an enemy pawn, or attacked twice by the enemy and not twice by us.
    const Bitboard wellGuarded =
        ei.attackMap[Them][PAWN] | (ei.doubleAttackMap[Them] & ~ei.doubleAttackMap[Us]);
    // Splits the targets: well-guarded pieces without pawns, and poorly guarded men, pawns
    // included, that we attack. Minor pieces score against both groups, rooks and the king against
    // the second alone.
    const Bitboard defended = enemyPieces & wellGuarded;
    const Bitboard weak = theirPieces & ~wellGuarded & ei.attackMap[Us][ALL];

    Score score = 0;
    if (defended | weak) {
        Bitboard b = (defended | weak) & (ei.attackMap[Us][KNIGHT] | ei.attackMap[Us][BISHOP]);
        while (b)
            score += ThreatByMinor[type_of(pos.board[pop_lowest(&b)])];
        b = weak & ei.attackMap[Us][ROOK];
        while (b)
            score += ThreatByRook[type_of(pos.board[pop_lowest(&b)])];
        // Given once, however many weak men the king attacks.
        if (weak & ei.attackMap[Us][KING])
            score += ThreatByKing;
        // Counts weak men without any defender, and weak pieces other than pawns that we attack
        // twice.
        score +=
            Hanging * popcount(weak & (~ei.attackMap[Them][ALL] | (enemyPieces & ei.doubleAttackMap[Us])));
        score += WeakQueenProtection * popcount(weak & ei.attackMap[Them][QUEEN]);
    }
    // Squares both sides attack that the enemy does not hold firmly.
    score += RestrictedPiece * popcount(ei.attackMap[Them][ALL] & ~wellGuarded & ei.attackMap[Us][ALL]);

    const Bitboard ourPawns = color_type_set(pos, Us, PAWN);
    const Bitboard safe = ~ei.attackMap[Them][ALL] | ei.attackMap[Us][ALL];
    // Counts the pieces attacked, so one hit by two pawns scores once.
    score += ThreatBySafePawn * popcount(pawn_attacks_bb<Us>(ourPawns & safe) & enemyPieces);

    const Bitboard empty = ~all_pieces(pos);
    Bitboard pushes = push<Us>(ourPawns) & empty;
    // Pawns now on their third rank have just left the second, so they may go one further. The
    // occupancy test of the first step already rules out jumping over a piece.
    pushes |= push<Us>(pushes & Rank3) & empty;
    pushes &= ~ei.attackMap[Them][PAWN] & safe;
    score += ThreatByPawnPush * popcount(pawn_attacks_bb<Us>(pushes) & enemyPieces);

    const Bitboard theirQueens = color_type_set(pos, Them, QUEEN);
    // Scored against a single enemy queen.
    if (theirQueens && !several_set(theirQueens)) {
        const Square q = lsb(theirQueens);
        const Bitboard sq = ei.mobilityZone[Us] & ~wellGuarded & ~ourPawns;
        // Counts double when we have no queen, as we then cannot offer an exchange of queens.
        const int factor = color_type_set(pos, Us, QUEEN) ? 1 : 2;
        const Bitboard occ = all_pieces(pos);
        const Bitboard sliders = (bishop_attacks(q, occ) & ei.attackMap[Us][BISHOP]) |
                                 (rook_attacks(q, occ) & ei.attackMap[Us][ROOK]);
        // Knight squares need one attacker. Slider squares must also be attacked twice by us, so
        // the piece arriving there has support.
        score += (KnightOnQueen * popcount(ei.attackMap[Us][KNIGHT] & PseudoAttacks[KNIGHT][q] & sq) +
                  SliderOnQueen * popcount(sq & ei.doubleAttackMap[Us] & sliders)) *
                 factor;
    }
    return score;
}

// Scores room behind the central pawns for the midgame alone.
template <Color Us>
Score evaluate_space(const Position& pos, const EvalInfo& ei) {
    constexpr Color Them = Color(Us ^ 1);
    const Bitboard ourPawns = color_type_set(pos, Us, PAWN);
    const Bitboard safe = SpaceArea[Us] & ~ourPawns & ~ei.attackMap[Them][PAWN];
    // Two steps cover a pawn's own square and up to three squares behind it: the first adds one
    // square, the second shifts both by two.
    Bitboard behind = ourPawns;
    behind |= pull<Us>(behind);
    behind |= pull<Us>(pull<Us>(behind));
    // A square behind our pawns that the enemy does not attack counts twice.
    const int bonus = popcount(safe) + popcount(safe & behind & ~ei.attackMap[Them][ALL]);
    const int blocked = ei.pe->blockedPawnCount < 9 ? ei.pe->blockedPawnCount : 9;
    // Grows with our men and with blocked pawns, capped at 9. With bonus 12, 14 men and 4 blocked
    // pawns the weight is 15 and the result 12 * 225 / 16 = 168.
    const int weight = popcount(color_set(pos, Us)) + blocked - 3;
    return pack_score(int(unsigned(bonus * weight * weight) / 16), 0);
}

// Corrects the halves for how winnable the position is, scales the endgame half and blends them by
// phase. Returns the White-relative value before tempo.
template <bool Trace>
Value final_blend(const Position& pos, const EvalInfo& ei, Score score, EvalTrace* trace) {
    const MaterialEntry* me = ei.me;
    const PawnHashEntry* pe = ei.pe;
    int mg = score_mg(score), eg = score_eg(score);

    const Square wk = king_square(pos, WHITE), bk = king_square(pos, BLACK);
    const Bitboard pawns = pos.typeMask[PAWN];
    // File distance between the kings plus White's rank minus Black's, so kings that have advanced
    // past each other raise it: g1 against g8 gives -7.
    const int kingOutflank = std::abs(file_of(wk) - file_of(bk)) + rank_of(wk) - rank_of(bk);
    const bool bothWingPawns = (pawns & QUEEN_SIDE) && (pawns & KING_SIDE);
    // White's king on the fifth rank or beyond, or Black's on the fourth or below.
    const bool kingInvasion = wk >= 32 || bk < 32;
    const bool nearlyDrawn = kingOutflank < 0 && !bothWingPawns;
    const int npm = int(non_pawn_material(pos.st));
    // Sixteen pawns on both wings, no passers and kings on e1 and e8 give 192 + 21 - 63 = 150.
    // That adds 150 - 110 = 40 to the size of the endgame half and leaves the midgame half alone.
    const int raw = 12 * popcount(pawns) + 21 * bothWingPawns + 24 * kingInvasion + 51 * (npm == 0) +
                    9 * (kingOutflank + pe->passerCount) - 43 * nearlyDrawn;
    // The midgame half can only shrink towards zero, while the endgame half may also grow. The
    // clamps keep both from changing sign.
    const int mgAdjust = sign_of(mg) * std::clamp(raw - 60, -std::abs(mg), 0);
    const int egAdjustRaw = raw - 110 > -std::abs(eg) ? raw - 110 : -std::abs(eg);
    const int egAdjust = sign_of(eg) * egAdjustRaw;
    mg += mgAdjust;
    eg += egAdjust;

    // Decided after the correction. An endgame half of zero counts as Black's.
    const Color strong = eg > 0 ? WHITE : BLACK;
    const Color weak = ~strong;
    int sf = SCALE_NONE;
    // A specialised scale function comes first, then the material entry's default. The rules below
    // apply only while the result is the full scale.
    if (me->scaleFunctionIndex[strong])
        sf = endgame_funcs[me->scaleFunctionIndex[strong]](pos, strong);
    if (sf == SCALE_NONE)
        sf = me->defaultScale[strong];

    if (sf == SCALE_NORMAL) {
        const int npmW = int(non_pawn_material(pos.st, WHITE)), npmB = int(non_pawn_material(pos.st, BLACK));
        const Bitboard bishops = pos.typeMask[BISHOP];
        const Bitboard strongPawns = color_type_set(pos, strong, PAWN);
        // One bishop each, on squares of different colours.
        if (pos.pieceCount[W_BISHOP] == 1 && pos.pieceCount[B_BISHOP] == 1 && (bishops & DARK_SQUARES) &&
            (bishops & LIGHT_SQUARES)) {
            if (npmW == NPM_BISHOP_ONLY && npmB == NPM_BISHOP_ONLY)
                sf = SCALE_OCB_BASE + SCALE_OCB_PER_PASSER * popcount(pe->passers[strong]);
            else
                sf = SCALE_OCB_PIECES_BASE + SCALE_OCB_PER_PIECE * popcount(color_set(pos, strong));
        } else if (npmW == NPM_ROOK_ONLY && npmB == NPM_ROOK_ONLY &&
                   popcount(strongPawns) - popcount(color_type_set(pos, weak, PAWN)) <= 1 &&
                   bool(strongPawns & QUEEN_SIDE) != bool(strongPawns & KING_SIDE) &&
                   (PseudoAttacks[KING][king_square(pos, weak)] & color_type_set(pos, weak, PAWN))) {
            // Asks as well that the stronger side's pawns stand on a single wing and that the
            // weaker king is next to one of its own pawns.
            sf = SCALE_ROOK_ONE_WING;
        } else if (popcount(pos.typeMask[QUEEN]) == 1) {
            const Color noQueen = color_type_set(pos, WHITE, QUEEN) ? BLACK : WHITE;
            sf = SCALE_QUEEN_BASE +
                 SCALE_QUEEN_PER_MINOR * popcount(color_type_set(pos, noQueen, KNIGHT, BISHOP));
        } else {
            const int p = SCALE_PER_PAWN * popcount(strongPawns);
            sf = (p < SCALE_PAWNS_MAX ? p : SCALE_PAWNS_MAX) +
                 (bothWingPawns ? SCALE_BOTH_WINGS : SCALE_ONE_WING);
        }
        if (!bothWingPawns)
            sf -= SCALE_ONE_WING_PENALTY;
    }

    const int phase = me->phase;
    // The division by 64 applies to the endgame product alone, so the sum is in 128ths of the
    // phase.
    int v = mg * phase + eg * sf * (PHASE_MIDGAME - phase) / SCALE_NORMAL;
    // Divides by 128 and rounds towards zero to a multiple of 16: 20000 becomes 9 * 16 = 144.
    v = v / 2048 * 16;

    if constexpr (Trace) {
        trace->total[TERM_WINNABLE] = pack_score(mgAdjust, egAdjust);
        trace->totalOnly[TERM_WINNABLE] = true;
        trace->phase = phase;
        trace->scaleFactor = sf;
    }
    return v;
}

// Stores a term for both sides and their difference. Without tracing the body is empty, so the
// null trace pointer is not touched.
template <bool Trace>
void record(EvalTrace* trace, TraceTerm term, Score white, Score black) {
    if constexpr (Trace) {
        trace->side[term][WHITE] = white;
        trace->side[term][BLACK] = black;
        trace->total[term] = white - black;
    }
}

// For terms known just as one White-relative sum; the flag marks that there are no separate sides.
template <bool Trace>
void record_total(EvalTrace* trace, TraceTerm term, Score total) {
    if constexpr (Trace) {
        trace->total[term] = total;
        trace->totalOnly[term] = true;
    }
}

// Runs the classical evaluation and returns the value for the side to move. Trace is a template
// parameter, so the plain version carries no recording code.
template <bool Trace>
Value classical(Position& pos, EvalTrace* trace) {
    EvalInfo ei;
    ei.me = probe_material_table(pos);
    // A specialised endgame function replaces everything below, including the blend and the tempo
    // bonus. Its value is already relative to the side to move.
    if (ei.me->evalFunctionIndex) {
        const Value v = endgame_funcs[ei.me->evalFunctionIndex](pos, Color(ei.me->evalStrongSide));
        if constexpr (Trace) {
            trace->endgameFunction = ei.me->evalFunctionIndex;
            trace->whiteValue = pos.toMove == WHITE ? v : -v;
        }
        return v;
    }

    // From here to final_blend the score is White's minus Black's.
    Score score = pos.st->psq + ei.me->imbalance + pos.contempt;
    // Fetched before the first early exit because final_blend reads passers and passerCount on
    // that path too.
    ei.pe = probe_pawn_table(pos);
    score += ei.pe->score;

    if constexpr (Trace) {
        Score material[2] = {0, 0};
        for (int s = 0; s < 64; ++s)
            if (const Piece pc = pos.board[s])
                material[color_of(pc)] += psqt[pc][s];
        // Black's table values carry a negative sign; it is turned here because record subtracts
        // Black's side.
        record<true>(trace, TERM_MATERIAL, material[WHITE], -material[BLACK]);
        record_total<true>(trace, TERM_IMBALANCE, ei.me->imbalance);
        record_total<true>(trace, TERM_CONTEMPT, pos.contempt);
        record_total<true>(trace, TERM_PAWNS, ei.pe->score);
    }

    const int npm = int(non_pawn_material(pos.st));
    // Captures score by reference, so the second call judges the sum as it stands by then.
    auto lazy = [&](int threshold) {
        return std::abs(score_mg(score) + score_eg(score)) / 2 > threshold + npm / 64;
    };

    int lazyExit = 0;
    if (lazy(LAZY_THRESHOLD_1)) {
        lazyExit = 1;
    } else {
        // Each side's set-up reads the other's pawn attacks.
        ei.attackMap[WHITE][PAWN] = pawn_attacks_bb<WHITE>(color_type_set(pos, WHITE, PAWN));
        ei.attackMap[BLACK][PAWN] = pawn_attacks_bb<BLACK>(color_type_set(pos, BLACK, PAWN));
        init_info<WHITE>(pos, ei);
        init_info<BLACK>(pos, ei);

        const Score knights[2] = {evaluate_pieces<WHITE, KNIGHT>(pos, ei),
                                  evaluate_pieces<BLACK, KNIGHT>(pos, ei)};
        const Score bishops[2] = {evaluate_pieces<WHITE, BISHOP>(pos, ei),
                                  evaluate_pieces<BLACK, BISHOP>(pos, ei)};
        const Score rooks[2] = {evaluate_pieces<WHITE, ROOK>(pos, ei), evaluate_pieces<BLACK, ROOK>(pos, ei)};
        const Score queens[2] = {evaluate_pieces<WHITE, QUEEN>(pos, ei),
                                 evaluate_pieces<BLACK, QUEEN>(pos, ei)};
        score += knights[WHITE] - knights[BLACK] + bishops[WHITE] - bishops[BLACK] + rooks[WHITE] -
                 rooks[BLACK] + queens[WHITE] - queens[BLACK];

        int flank[2];
        // Waits for the pieces of both colours, since each king's weak and checking squares depend
        // on complete maps.
        const Score king[2] = {evaluate_king<WHITE>(pos, ei, &flank[WHITE]),
                               evaluate_king<BLACK>(pos, ei, &flank[BLACK])};
        score += king[WHITE] - king[BLACK];

        const Score passed[2] = {evaluate_passed<WHITE>(pos, ei), evaluate_passed<BLACK>(pos, ei)};
        // Each flank count holds the attacks on that side's own king, so White's is taken off and
        // Black's is added.
        score += ei.mobility[WHITE] - ei.mobility[BLACK] + passed[WHITE] - passed[BLACK] -
                 FlankAttacks * flank[WHITE] + FlankAttacks * flank[BLACK];

        if constexpr (Trace) {
            record<true>(trace, TERM_KNIGHTS, knights[WHITE], knights[BLACK]);
            record<true>(trace, TERM_BISHOPS, bishops[WHITE], bishops[BLACK]);
            record<true>(trace, TERM_ROOKS, rooks[WHITE], rooks[BLACK]);
            record<true>(trace, TERM_QUEENS, queens[WHITE], queens[BLACK]);
            record<true>(trace, TERM_MOBILITY, ei.mobility[WHITE], ei.mobility[BLACK]);
            record<true>(trace, TERM_KING_SAFETY, king[WHITE] - FlankAttacks * flank[WHITE],
                         king[BLACK] - FlankAttacks * flank[BLACK]);
            record<true>(trace, TERM_PASSED, passed[WHITE], passed[BLACK]);
        }

        if (lazy(LAZY_THRESHOLD_2)) {
            lazyExit = 2;
        } else {
            const Score threats[2] = {evaluate_threats<WHITE>(pos, ei), evaluate_threats<BLACK>(pos, ei)};
            Score space[2] = {0, 0};
            if (npm >= SPACE_THRESHOLD) {
                space[WHITE] = evaluate_space<WHITE>(pos, ei);
                space[BLACK] = evaluate_space<BLACK>(pos, ei);
            }
            score += threats[WHITE] - threats[BLACK] + space[WHITE] - space[BLACK];
            if constexpr (Trace) {
                record<true>(trace, TERM_THREATS, threats[WHITE], threats[BLACK]);
                record<true>(trace, TERM_SPACE, space[WHITE], space[BLACK]);
            }
        }
    }

    const Value v = final_blend<Trace>(pos, ei, score, trace);
    if constexpr (Trace) {
        trace->lazyExit = lazyExit;
        trace->whiteValue = v + (pos.toMove == WHITE ? TEMPO_BONUS : -TEMPO_BONUS);
    }
    // The blend is White-relative; the bonus comes after the sign is turned, so it favours the
    // side to move.
    return (pos.toMove == WHITE ? v : -v) + TEMPO_BONUS;
}

} // namespace

Value evaluate_classical(Position& pos) {
    return classical<false>(pos, nullptr);
}

// Clears the trace first, so terms skipped by an early exit or an endgame function keep their
// default values.
Value evaluate_classical_traced(Position& pos, EvalTrace* trace) {
    *trace = EvalTrace{};
    return classical<true>(pos, trace);
}

// With 6400 of non-pawn material and 10 pawns: (6400 + 1260) / 32 + 679 = 239 + 679 = 918.
int network_material_factor(int nonPawnMaterial, int pawns) {
    return (nonPawnMaterial + NETWORK_PAWN_WEIGHT * pawns) / 32 + NETWORK_SCALE_BASE;
}

int network_material_factor(const Position& pos) {
    return network_material_factor(int(non_pawn_material(pos.st)), popcount(pos.typeMask[PAWN]));
}

// The tempo bonus is added after scaling and so does not depend on material.
Value network_scale(const Position& pos, Value raw) {
    return raw * network_material_factor(pos) / NETWORK_SCALE_DIVISOR + TEMPO_BONUS;
}

Value evaluate_network_scaled(Position& pos) {
    return network_scale(pos, nnue_evaluate(pos));
}

// Any other value of useNNUE, or a network mode without a loaded network, yields the classical
// evaluation.
std::int32_t eval_mode_in_use() {
    if (useNNUE == EVAL_HYBRID || useNNUE == EVAL_PURE)
        return nnue_is_loaded() ? useNNUE : EVAL_CLASSICAL;
    return EVAL_CLASSICAL;
}

namespace {

// The entry's body; usedNetwork (when not null) reports whether the network's value was taken.
Value evaluate_body(Position& pos, bool* usedNetwork) {
    const std::int32_t mode = eval_mode_in_use();
    bool network = false;
    Value v;
    if (mode == EVAL_CLASSICAL) {
        v = evaluate_classical(pos);
    } else if (mode == EVAL_PURE) {
        v = evaluate_network_scaled(pos);
        network = true;
    } else {
        const int npm = int(non_pawn_material(pos.st));
        // Takes the endgame half of the piece-square balance alone.
        const int psqEg = std::abs(score_eg(pos.st->psq));
        const int r50 = pos.st->halfmoveClock + HYBRID_CLOCK_OFFSET;
        const int lazyGate = npm / 64 + HYBRID_GATE_BASE;
        const bool lowPieceEndgame = npm < HYBRID_LOW_MATERIAL_NPM && popcount(pos.typeMask[PAWN]) < 2;
        const bool sampled = (pos.nodes & HYBRID_SAMPLE_MASK) == 0;
        const bool useClassical = psqEg * 16 > r50 * lazyGate;
        if (useClassical || lowPieceEndgame || (psqEg >= HYBRID_SAMPLE_MIN_PSQ && sampled)) {
            v = evaluate_classical(pos);
            // The second opinion is for positions sent here by their large balance; low-material
            // endings and sampled positions keep the classical value.
            if (!lowPieceEndgame && useClassical) {
                const Bitboard bishops = pos.typeMask[BISHOP];
                const bool oppositeBishops = pos.pieceCount[W_BISHOP] == 1 && pos.pieceCount[B_BISHOP] == 1 &&
                                             (bishops & DARK_SQUARES) && (bishops & LIGHT_SQUARES);
                // With opposite-coloured bishops the bound widens on sampled nodes: at clock 0 and
                // a gate of 782, values under 782 go to the network instead of those under 176.
                if (std::abs(v) * 16 < HYBRID_SMALL_VALUE * r50 ||
                    (oppositeBishops && std::abs(v) * 16 < r50 * lazyGate && sampled)) {
                    v = evaluate_network_scaled(pos);
                    network = true;
                }
            }
        } else {
            v = evaluate_network_scaled(pos);
            network = true;
        }
    }
    if (usedNetwork)
        *usedNetwork = network;
    // A clock beyond 100 (only from a FEN) would otherwise flip the sign.
    const int left = pos.st->halfmoveClock < 100 ? 100 - pos.st->halfmoveClock : 0;
    // Fades towards a draw as the clock runs: at 20 the value keeps 80 per cent, at 100 it is
    // zero.
    v = v * left / 100;
    // Keeps a static value from going past the bound on either side.
    return v > TB_WIN_BOUND ? TB_WIN_BOUND : v < -TB_WIN_BOUND ? -TB_WIN_BOUND : v;
}

} // namespace

// Tests the mode asked for, not the one in use, so it does not look at whether a network is
// loaded.
void evaluate_prefetch(const Position& pos, Move m) {
    if (useNNUE != EVAL_CLASSICAL)
        nnue_prefetch_move(pos, m);
}

Value evaluate(Position& pos) {
    return evaluate_body(pos, nullptr);
}

// Same path as evaluate, also reporting whether the returned value came from the network.
Value evaluate_explained(Position& pos, bool* usedNetwork) {
    return evaluate_body(pos, usedNetwork);
}

// Without a name from the caller the loaded file's is used, and an empty string if there is none,
// so the format never receives null. The line is cut to fit size.
void eval_mode_line(char* buf, std::size_t size, const char* evalFile) {
    const char* name = evalFile ? evalFile : nnue_loaded_file();
    if (!name)
        name = "";
    // Reports the mode in use, so a hybrid or pure request without a loaded network is shown as
    // classical.
    switch (eval_mode_in_use()) {
    case EVAL_PURE:
        std::snprintf(buf, size, "info string Pure NNUE evaluation using %s enabled.\n", name);
        break;
    case EVAL_HYBRID:
        std::snprintf(buf, size, "info string Hybrid NNUE evaluation using %s enabled.\n", name);
        break;
    default:
        std::snprintf(buf, size, "info string Classical evaluation enabled.\n");
        break;
    }
}

} // namespace vexmir
