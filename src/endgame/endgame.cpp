/*
 * Scores or scales endgames with special material, using tables built once at startup.
 * endgame_init must run before the evaluators or endgame_keys are used. The evaluating functions
 * return a score from the view of the side to move, while the scaling ones return a factor for the
 * strong side, with 0 for a recognised draw and SCALE_NONE when no rule applies. Most of them
 * first mirror the board or use relative ranks, so that one rule serves both colours.
 */
#include "endgame/endgame.h"

#include <cstdlib>
#include <cstring>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/zobrist.h"

namespace vexmir {

// Second index 0 is the material key with the colours as written in the code string, 1 the key
// with colours swapped.
Key endgame_keys[ENDGAME_CODE_COUNT][2];
std::uint32_t KPKBitbase[KPK_INDEX_COUNT / 32];
int PushToEdges[64];
int PushToCorners[64];

// The order matches entries 1-9 and 11-16 of endgame_funcs. The other functions there cover
// open-ended material and have no code here.
const char* const endgame_codes[ENDGAME_CODE_COUNT] = {
    "KPk",  "KNNk",  "KNNkp", "KBNk",  "KRkp",  "KRkb",   "KRkn",    "KQkp",
    "KQkr", "KRPkr", "KRPkb", "KBPkb", "KBPkn", "KBPPkb", "KRPPkrp",
};

namespace {

int kpkPassCount = 0;

// Parity of file + rank: 0 for a1's colour.
constexpr int square_shade(int s) {
    return (file_of(s) + rank_of(s)) & 1;
}
constexpr bool same_shade(int a, int b) {
    return square_shade(a) == square_shade(b);
}

Bitboard pieces_of(const Position& pos, Color c, PieceType pt) {
    return color_type_set(pos, c, pt);
}
Square the_piece(const Position& pos, Color c, PieceType pt) {
    return lsb(pieces_of(pos, c, pt));
}

int pawn_count(const Position& pos, Color c) {
    return pos.pieceCount[make_piece(c, PAWN)];
}

// +v for the strong side to move, -v otherwise.
int for_side_to_move(const Position& pos, Color strong, int v) {
    return pos.toMove == strong ? v : -v;
}

// KPK construction states are bit values so that successor results can be OR-ed.
enum : std::uint8_t { KPK_INVALID = 0, KPK_UNKNOWN = 1, KPK_DRAW = 2, KPK_WIN = 4 };

// Packs a position into 18 bits; the pawn must be on files a-d and ranks 2-7. Kings d6 (43) and d8
// (59), White to move and a pawn on d5 (35) give 43 + 3776 + 24576 + 65536 = 93931.
constexpr unsigned kpk_index(int whiteKing, int blackKing, int blackToMove, int pawn) {
    return unsigned(whiteKing | blackKing << 6 | blackToMove << 12 | file_of(pawn) << 13 |
                    (6 - rank_of(pawn)) << 15);
}

// Settles the positions that need no look-ahead and leaves the rest KPK_UNKNOWN for the passes in
// kpk_bitbase_init.
std::uint8_t kpk_classify(unsigned idx) {
    const int w = idx & 63, b = (idx >> 6) & 63, blackToMove = (idx >> 12) & 1;
    // Reverses kpk_index: a stored rank field of 2 means rank index 4, so with file 3 the pawn is
    // on 35, d5.
    const int p = int((idx >> 13) & 3) + 8 * (6 - int((idx >> 15) & 7));
    const int q = p + 8;
    if (w == p || b == p || distance(w, b) < 2)
        return KPK_INVALID;
    if (!blackToMove) {
        // Black would be in check with White to move, which cannot arise in legal play.
        if (PawnAttacks[WHITE][p] & square_bb(b))
            return KPK_INVALID;
        // The pawn promotes at once and the new queen survives, because the black king is not next
        // to the queening square or the white king guards it. A black king standing on that square
        // beside the white king was already rejected as touching kings.
        if (rank_of(p) == 6 && w != q && (distance(b, q) > 1 || (PseudoAttacks[KING][w] & square_bb(q))))
            return KPK_WIN;
        return KPK_UNKNOWN;
    }
    const Bitboard guarded = PawnAttacks[WHITE][p] | PseudoAttacks[KING][w];
    // Every step of the black king is covered, so it has no move and the position counts as a
    // draw.
    if (!(PseudoAttacks[KING][b] & ~guarded))
        return KPK_DRAW;
    // Black takes a pawn that the white king does not defend.
    if ((PseudoAttacks[KING][b] & square_bb(p)) && !(PseudoAttacks[KING][w] & square_bb(p)))
        return KPK_DRAW;
    return KPK_UNKNOWN;
}

// ORs together the states of all positions one move ahead. Illegal moves lead to KPK_INVALID,
// which is 0, and so drop out without a legality test here.
std::uint8_t kpk_successors(const std::uint8_t* db, unsigned idx) {
    const int w = idx & 63, b = (idx >> 6) & 63, blackToMove = (idx >> 12) & 1;
    const int p = int((idx >> 13) & 3) + 8 * (6 - int((idx >> 15) & 7));
    std::uint8_t r = 0;
    Bitboard steps = PseudoAttacks[KING][blackToMove ? b : w];
    while (steps) {
        const int s = pop_lowest(&steps);
        r |= blackToMove ? db[kpk_index(w, s, 0, p)] : db[kpk_index(s, b, 1, p)];
    }
    // A pawn on the seventh rank gets no push here, since winning promotions were already
    // classified. A single push onto an occupied square lands on an invalid index, but the double
    // push must check the square it jumps over.
    if (!blackToMove && rank_of(p) < 6) {
        r |= db[kpk_index(w, b, 1, p + 8)];
        if (rank_of(p) == 1 && w != p + 8 && b != p + 8)
            r |= db[kpk_index(w, b, 1, p + 16)];
    }
    return r;
}

// The three squares normalised so that the strong side is White with its pawn on files a-d.
struct KpkSquares {
    int strongKing, weakKing, pawn;
};

// Applies the same flips to all three squares, which keeps their distances. XOR 7 mirrors files
// (f3, 21, becomes c3, 18) and XOR 56 mirrors ranks (c6, 42, becomes c3, 18). The caller still has
// to pass the side to move separately.
KpkSquares kpk_normalise(int strongKing, int weakKing, int pawn, Color strong) {
    if (file_of(pawn) >= 4) {
        strongKing ^= 7, weakKing ^= 7, pawn ^= 7;
    }
    if (strong == BLACK) {
        strongKing ^= 56, weakKing ^= 56, pawn ^= 56;
    }
    return {strongKing, weakKing, pawn};
}

} // namespace

void kpk_bitbase_init() {
    // A failed allocation leaves the bitbase empty: every KPK position then reads as a draw,
    // which costs strength but not soundness.
    auto* db = static_cast<std::uint8_t*>(std::malloc(KPK_INDEX_COUNT));
    std::memset(KPKBitbase, 0, sizeof(KPKBitbase));
    kpkPassCount = 0;
    if (!db)
        return;
    for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); ++idx)
        db[idx] = kpk_classify(idx);
    // Repeats until a pass settles nothing. Results are written in place, so a later index in the
    // same pass already sees them; this affects the number of passes, not the final table.
    bool changed = true;
    while (changed) {
        changed = false;
        ++kpkPassCount;
        for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); ++idx) {
            if (db[idx] != KPK_UNKNOWN)
                continue;
            const std::uint8_t r = kpk_successors(db, idx);
            std::uint8_t v;
            // Black needs one drawing move, White one winning move. An unknown successor postpones
            // the verdict, and only when none is left does the side to move get the worse result.
            if ((idx >> 12) & 1)
                v = (r & KPK_DRAW) ? KPK_DRAW : (r & KPK_UNKNOWN) ? KPK_UNKNOWN : KPK_WIN;
            else
                v = (r & KPK_WIN) ? KPK_WIN : (r & KPK_UNKNOWN) ? KPK_UNKNOWN : KPK_DRAW;
            if (v != KPK_UNKNOWN) {
                db[idx] = v;
                changed = true;
            }
        }
    }
    // Positions still unknown at the fixed point contain no forced win, so they stay 0 and read as
    // draws. Index 93931 lands in word 2935, bit 11.
    for (unsigned idx = 0; idx < unsigned(KPK_INDEX_COUNT); ++idx)
        if (db[idx] == KPK_WIN)
            KPKBitbase[idx >> 5] |= 1u << (idx & 31);
    std::free(db);
}

// Counts the last pass too, the one that found nothing to change; 0 means the working array could
// not be allocated.
int kpk_passes() {
    return kpkPassCount;
}

bool kpk_probe(Square strongKing, Square weakKing, Square pawn, Color strong, bool weakToMove) {
    const KpkSquares n = kpk_normalise(strongKing, weakKing, pawn, strong);
    return kpk_bit(kpk_index(n.strongKing, n.weakKing, weakToMove ? 1 : 0, n.pawn));
}

void endgame_keys_init() {
    for (int i = 0; i < ENDGAME_CODE_COUNT; ++i) {
        Key first = 0, second = 0;
        for (const char* c = endgame_codes[i]; *c; ++c) {
            int pc = 1;
            while (pc < 16 && PieceToChar[pc] != *c)
                ++pc;
            if (pc == 16)
                continue;
            // Adding the keys makes letter order irrelevant and counts repeated pieces, so KNNk
            // adds the knight's key twice. A letter absent from PieceToChar is skipped.
            first += matKey[pc];
            second += matKey[pc ^ 8];
        }
        endgame_keys[i][0] = first;
        endgame_keys[i][1] = second;
    }
}

// PushToEdges falls from 90 in a corner to 28 on d4 (90 - 31 - 31, with integer division).
// PushToCorners is 2940 on a1 and h8 and 0 along the a8-h1 diagonal.
void push_tables_init() {
    for (int s = 0; s < 64; ++s) {
        const int r = rank_of(s) < 4 ? rank_of(s) : 7 - rank_of(s);
        const int f = file_of(s) < 4 ? file_of(s) : 7 - file_of(s);
        PushToEdges[s] = 90 - 7 * r * r / 2 - 7 * f * f / 2;
        PushToCorners[s] = std::abs(7 - rank_of(s) - file_of(s)) * 420;
    }
}

// The three steps do not depend on each other, but they read the attack tables, the distances and
// matKey, which must be ready by now.
void endgame_init() {
    kpk_bitbase_init();
    endgame_keys_init();
    push_tables_init();
}

int EvaluateKPK(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const KpkSquares n =
        kpk_normalise(king_square(pos, strong), king_square(pos, weak), the_piece(pos, strong, PAWN), strong);
    const int weakToMove = pos.toMove == weak ? 1 : 0;
    if (!kpk_bit(kpk_index(n.strongKing, n.weakKing, weakToMove, n.pawn)))
        return 0;
    // The pawn's rank is added so that among won positions the search prefers those with the pawn
    // further up the board.
    return for_side_to_move(pos, strong, KNOWN_WIN_VALUE + PAWN_VALUE_EG + rank_of(n.pawn));
}

int EvaluateKNNK(const Position&, Color) {
    return 0;
}

int EvaluateKNNKP(const Position& pos, Color strong) {
    const Color weak = ~strong;
    // The score rises as the weak king nears the edge and drops by 10 for each rank its pawn has
    // advanced.
    const int v = PAWN_VALUE_EG + 2 * PushToEdges[king_square(pos, weak)] -
                  10 * relative_rank(weak, the_piece(pos, weak, PAWN));
    return for_side_to_move(pos, strong, v);
}

int EvaluateKBNK(const Position& pos, Color strong) {
    int strongKing = king_square(pos, strong), weakKing = king_square(pos, ~strong);
    // The table drives towards a1/h8; a light-squared bishop mates on a8/h1 instead.
    if (pieces_of(pos, strong, BISHOP) & ~DARK_SQUARES) {
        // Flipping ranks maps a8 to a1 and h1 to h8, so one table serves both bishops. Both kings
        // are flipped to keep the distance between them.
        strongKing ^= 56;
        weakKing ^= 56;
    }
    const int v = 13520 + PushClose[distance(strongKing, weakKing)] + PushToCorners[weakKing];
    return for_side_to_move(pos, strong, v);
}

int EvaluateKRKP(const Position& pos, Color strong) {
    const Color weak = ~strong;
    // Flips the board for a black strong side, so below the strong side plays as White and the
    // weak pawn runs down towards rank index 0.
    const int f = strong == WHITE ? 0 : 56;
    const int sk = king_square(pos, strong) ^ f, wk = king_square(pos, weak) ^ f;
    const int r = the_piece(pos, strong, ROOK) ^ f, p = the_piece(pos, weak, PAWN) ^ f;
    // A file number is also the square on the first rank, so this is where the weak pawn promotes.
    const int queening = file_of(p);
    // High scores go to a strong king in the pawn's path, or a weak king too far from both pawn
    // and rook. A pawn escorted by its king with the strong king far off scores low. Otherwise the
    // kings race to the square before the pawn: distances 4 and 1 with the pawn 2 from promotion
    // give 200 - 8 * (4 - 1 - 2) = 192.
    int v;
    if (ForwardFileBB[WHITE][sk] & square_bb(p))
        v = 1380 - distance(sk, p);
    else if (distance(wk, p) >= 3 + (pos.toMove == weak) && distance(wk, r) >= 3)
        v = 1380 - distance(sk, p);
    else if (rank_of(wk) <= 2 && rank_of(sk) >= 3 && distance(wk, p) == 1 &&
             distance(sk, p) > 2 + (pos.toMove == strong))
        v = 80 - 8 * distance(sk, p);
    else
        v = 200 - 8 * (distance(sk, p - 8) - distance(wk, p - 8) - distance(p, queening));
    return for_side_to_move(pos, strong, v);
}

int EvaluateKRKB(const Position& pos, Color strong) {
    return for_side_to_move(pos, strong, PushToEdges[king_square(pos, ~strong)]);
}

int EvaluateKRKN(const Position& pos, Color strong) {
    const Square wk = king_square(pos, ~strong);
    // Rewards a weak king near the edge and adds a term for how far it stands from its knight.
    const int v = PushToEdges[wk] + PushAway[distance(wk, the_piece(pos, ~strong, KNIGHT))];
    return for_side_to_move(pos, strong, v);
}

int EvaluateKQKP(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square wk = king_square(pos, weak), p = the_piece(pos, weak, PAWN);
    int v = PushClose[distance(king_square(pos, strong), wk)];
    // A pawn one step from promotion on the a, c, f or h file, with its king beside it, often
    // holds against a queen. The material bonus is then left out and only the closeness of the
    // kings counts.
    const bool holdsDraw = relative_rank(weak, p) == 6 && distance(wk, p) == 1 &&
                           ((FILE_A_BB | FileBB[2] | FileBB[5] | FILE_H_BB) & square_bb(p));
    if (!holdsDraw)
        v += 2682 - PAWN_VALUE_EG;
    return for_side_to_move(pos, strong, v);
}

int EvaluateKQKR(const Position& pos, Color strong) {
    const Square wk = king_square(pos, ~strong);
    const int v = 2682 - 1380 + PushToEdges[wk] + PushClose[distance(king_square(pos, strong), wk)];
    return for_side_to_move(pos, strong, v);
}

int EvaluateKXK(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square wk = king_square(pos, weak);
    // Looks for stalemate before scoring, as a big material lead is worth nothing if the weak king
    // cannot move. The king is removed from the occupancy so that sliders see through its old
    // square: stepping straight back from a rook is still illegal.
    if (pos.toMove == weak) {
        // The weak side has only its king, so its legal moves are the king steps to squares the
        // strong side does not attack once the king has left its square.
        const Bitboard occ = all_pieces(pos) ^ square_bb(wk);
        Bitboard steps = PseudoAttacks[KING][wk] & ~color_set(pos, weak);
        bool hasMove = false;
        while (steps && !hasMove) {
            const Square s = pop_lowest(&steps);
            // A strong piece on s is itself a target here, so capturing a defended piece is
            // rejected as well.
            hasMove = !(attackers_of(pos, s, occ) & color_set(pos, strong));
        }
        if (!hasMove)
            return 0;
    }
    const Square sk = king_square(pos, strong);
    int v = int(non_pawn_material(pos.st, strong)) + PAWN_VALUE_EG * pawn_count(pos, strong) +
            PushToEdges[wk] + PushClose[distance(sk, wk)];
    // Only material that can force mate earns the known-win bonus: bishops that all stand on one
    // shade do not. These masks cover both colours, but the weak side has just its king.
    const Bitboard bishops = pos.typeMask[BISHOP];
    if (pos.typeMask[QUEEN] || pos.typeMask[ROOK] || (pos.typeMask[KNIGHT] && bishops) ||
        ((bishops & DARK_SQUARES) && (bishops & ~DARK_SQUARES))) {
        // Capped before the bonus is added, so the sum cannot exceed TB_WIN_BOUND.
        if (v > TB_WIN_BOUND - KNOWN_WIN_VALUE)
            v = TB_WIN_BOUND - KNOWN_WIN_VALUE;
        v += KNOWN_WIN_VALUE;
    }
    return for_side_to_move(pos, strong, v);
}

int ScaleKRPKR(const Position& pos, Color strong) {
    const Color weak = ~strong;
    int sk = king_square(pos, strong), wk = king_square(pos, weak);
    int sr = the_piece(pos, strong, ROOK), wr = the_piece(pos, weak, ROOK);
    int p = the_piece(pos, strong, PAWN);
    if (file_of(p) >= 4) {
        sk ^= 7, wk ^= 7, sr ^= 7, wr ^= 7, p ^= 7;
    }
    if (strong == BLACK) {
        sk ^= 56, wk ^= 56, sr ^= 56, wr ^= 56, p ^= 56;
    }
    // q is the queening square and f the square in front of the pawn, after the mirroring that
    // makes the strong side White with its pawn on files a-d.
    const int q = make_square(file_of(p), 7), f = p + 8;
    // The tempo, which adjusts the distance comparisons below for the side to move.
    const int t = pos.toMove == strong ? 1 : 0;
    const int rp = rank_of(p);

    // The third-rank defence: the weak king is at the queening square and its rook on the sixth
    // rank keeps the strong king back. A pawn no further than the third rank is also a draw if the
    // strong rook does not hold the sixth.
    if (rp <= 4 && rank_of(sk) <= 4 && distance(wk, q) <= 1) {
        if (rank_of(wr) == 5)
            return 0;
        if (rp <= 2 && rank_of(sr) != 5)
            return 0;
    }
    // With the pawn on the sixth, the weak rook draws by checking from the first rank, or from the
    // side when it is more than two files away and has the move.
    if (rp == 5 && distance(wk, q) <= 1 && rank_of(sk) + t <= 5) {
        if (rank_of(wr) == 0 || (!t && std::abs(file_of(wr) - file_of(p)) > 2))
            return 0;
    } else if (rank_of(wr) == 0 && rp >= 5 && wk == q) {
        if (!t || distance(sk, p) >= 2)
            return 0;
    }
    if (p == A7 && sr == A8 && (wk == G7 || wk == H7) && file_of(wr) == 0) {
        // The strong rook is tied to the corner in front of its pawn. The rule is waived when the
        // strong king is already on files a-c at the sixth rank or beyond and the weak rook is on
        // the fourth rank or higher.
        if (!(rank_of(sk) >= 5 && file_of(sk) <= 2 && rank_of(wr) >= 3))
            return 0;
    }
    // The weak king blocks the pawn directly, and the strong king is too far away to dislodge it
    // or to trouble the weak rook.
    if (rp <= 4 && wk == f && distance(sk, p) - t >= 2 && distance(sk, wr) - t >= 2)
        return 0;
    // A pawn on the seventh with its rook behind it nearly wins. The strong king must be clearly
    // first to the queening square: at distance 1 with the move, the weak king must be at least 3
    // away, and the factor is 126.
    if (rp == 6 && file_of(p) != 0 && file_of(sr) == file_of(p) && sr != q &&
        distance(sk, q) < distance(wk, q) - 2 + t && distance(sk, q) < distance(wk, sr) + t)
        return 128 - 2 * distance(sk, q);
    // The same idea for a pawn further back, with 8 taken off for each step it still needs. Four
    // steps to go and the strong king 3 from the queening square give 128 - 6 - 32 = 90.
    if (file_of(p) != 0 && file_of(sr) == file_of(p) && sr < p && distance(sk, q) < distance(wk, q) - 2 + t &&
        distance(sk, f) < distance(wk, f) - 2 + t) {
        const int d = distance(wk, sr) + t;
        // The weak king must not reach the supporting rook in time, or the pawn loses its backing.
        if (d >= 3 || (d > distance(sk, q) && d > distance(sk, f)))
            return 128 - 2 * distance(sk, q) - 8 * distance(p, q);
    }
    // The pawn is on the fourth rank or lower with the weak king on a higher-numbered square. On
    // the pawn's file the factor is 10; on a neighbouring file with the kings 3 apart it is 24 - 6
    // = 18.
    if (p <= 31 && wk > p) {
        if (file_of(wk) == file_of(p))
            return 10;
        if (std::abs(file_of(wk) - file_of(p)) == 1 && distance(sk, wk) >= 3)
            return 24 - 2 * distance(sk, wk);
    }
    return SCALE_NONE;
}

int ScaleKRPKB(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square p = the_piece(pos, strong, PAWN);
    if (!((FILE_A_BB | FILE_H_BB) & square_bb(p)))
        return SCALE_NONE;
    const int r = relative_rank(strong, p);
    const int d = strong == WHITE ? 8 : -8;
    const Square b = the_piece(pos, weak, BISHOP), wk = king_square(pos, weak);
    // Pawn on the sixth: the weak king is at the queening square and the bishop bears on the
    // square before the pawn from at least two files away. The attack is taken on an empty board,
    // so blockers are ignored.
    if (r == 5) {
        if (distance(p + 2 * d, wk) <= 1 && (PseudoAttacks[BISHOP][b] & square_bb(p + d)) &&
            std::abs(file_of(b) - file_of(p)) >= 2)
            return 8;
    } else if (r == 4 && same_shade(b, p)) {
        // Distance from the weak king to the queening square, three steps ahead of a pawn on the
        // fifth.
        const int e = distance(p + 3 * d, wk);
        if (e > 2)
            return 48;
        if (e >= 1)
            return 24;
        // The king is on the queening square; the higher factor applies when the strong king faces
        // it two ranks below on the same file.
        return wk == king_square(pos, strong) + 2 * d ? 48 : 24;
    }
    return SCALE_NONE;
}

namespace {

// The weak king stops a lone bishop pawn when it stands in front of it and cannot be driven
// away by the bishop.
bool king_blocks_bishop_pawn(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square p = the_piece(pos, strong, PAWN), wk = king_square(pos, weak);
    const Square b = the_piece(pos, strong, BISHOP);
    // Below the last two ranks it is enough to stand in front of the pawn. On those two the square
    // must also be of the shade the bishop cannot attack.
    return file_of(wk) == file_of(p) && relative_rank(strong, wk) > relative_rank(strong, p) &&
           (relative_rank(strong, wk) < 6 || !same_shade(wk, b));
}

} // namespace

int ScaleKBPKB(const Position& pos, Color strong) {
    if (king_blocks_bishop_pawn(pos, strong))
        return 0;
    // With bishops on opposite shades the weak one can fight for squares that the strong one
    // cannot contest.
    if (!same_shade(the_piece(pos, strong, BISHOP), the_piece(pos, ~strong, BISHOP)))
        return 0;
    return SCALE_NONE;
}

int ScaleKBPKN(const Position& pos, Color strong) {
    return king_blocks_bishop_pawn(pos, strong) ? 0 : SCALE_NONE;
}

int ScaleKBPPKB(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square sb = the_piece(pos, strong, BISHOP), wb = the_piece(pos, weak, BISHOP);
    if (same_shade(sb, wb))
        return SCALE_NONE;
    const Bitboard pawns = pieces_of(pos, strong, PAWN);
    const Square p1 = lsb(pawns), p2 = msb(pawns);
    const bool firstAdvanced = relative_rank(strong, p1) > relative_rank(strong, p2);
    const Square adv = firstAdvanced ? p1 : p2, other = firstAdvanced ? p2 : p1;
    // b1 is the square in front of the more advanced pawn; b2 is level with that pawn on the other
    // pawn's file. When both pawns share a rank, p2 counts as advanced and b2 is p1's own square.
    const int b1 = adv + (strong == WHITE ? 8 : -8);
    const int b2 = make_square(file_of(other), rank_of(adv));
    const Square wk = king_square(pos, weak);
    const bool offColour = !same_shade(wk, sb);
    const int fileGap = std::abs(file_of(p1) - file_of(p2));
    // Doubled pawns: a king ahead of the front one, on a square the strong bishop cannot attack,
    // stops both.
    if (fileGap == 0) {
        if (file_of(wk) == file_of(b1) && relative_rank(strong, wk) >= relative_rank(strong, b1) && offColour)
            return 0;
        return SCALE_NONE;
    }
    if (fileGap == 1) {
        const Bitboard occ = all_pieces(pos);
        // The king blocks the front pawn, and the bishop covers b2 so that the other cannot come
        // level. Pawns more than one rank apart need no such cover.
        if (wk == b1 && offColour) {
            if (wb == b2 || (bishop_attacks(b2, occ) & square_bb(wb)) ||
                std::abs(rank_of(p1) - rank_of(p2)) > 1)
                return 0;
        } else if (wk == b2 && offColour) {
            // The roles are reversed: the king holds b2 and the bishop holds or attacks b1.
            if (wb == b1 || (bishop_attacks(b1, occ) & square_bb(wb)))
                return 0;
        }
    }
    return SCALE_NONE;
}

int ScaleKRPPKRP(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Bitboard pawns = pieces_of(pos, strong, PAWN), theirs = pieces_of(pos, weak, PAWN);
    const Square p1 = lsb(pawns), p2 = msb(pawns);
    // Goes on only if the enemy pawn stands in the way of both pawns, so neither is passed.
    if (!(PassedPawnSpan[strong][p1] & theirs) || !(PassedPawnSpan[strong][p2] & theirs))
        return SCALE_NONE;
    const int m = relative_rank(strong, p1) > relative_rank(strong, p2) ? relative_rank(strong, p1)
                                                                        : relative_rank(strong, p2);
    const Square wk = king_square(pos, weak);
    // The weak king is ahead of both pawns and within one file of each. The factor grows with the
    // more advanced one: m = 4 gives 28.
    if (std::abs(file_of(wk) - file_of(p1)) <= 1 && std::abs(file_of(wk) - file_of(p2)) <= 1 &&
        relative_rank(strong, wk) > m)
        return 7 * m;
    return SCALE_NONE;
}

int ScaleKBPsK(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Bitboard strongPawns = pieces_of(pos, strong, PAWN);
    const Bitboard allPawns = pos.typeMask[PAWN];
    const int file = file_of(lsb(strongPawns));
    const Square sb = the_piece(pos, strong, BISHOP), wk = king_square(pos, weak);
    if (file == 0 || file == 7) {
        const int queening = make_square(file, strong == WHITE ? 7 : 0);
        // All pawns are on one rook file, the bishop cannot cover the queening square and the weak
        // king reaches it, so the pawns cannot get through.
        if (!(strongPawns & ~FileBB[file]) && !same_shade(queening, sb) && distance(queening, wk) <= 1)
            return 0;
        return SCALE_NONE;
    }
    if (file != 1 && file != 6)
        return SCALE_NONE;
    const Bitboard weakPawns = pieces_of(pos, weak, PAWN);
    if ((allPawns & ~FileBB[file]) || non_pawn_material(pos.st, weak) || !weakPawns)
        return SCALE_NONE;
    // The weak pawn nearest its own home rank; the next test requires it to be still on that rank.
    const Square wp = strong == WHITE ? msb(weakPawns) : lsb(weakPawns);
    if (relative_rank(strong, wp) != 6)
        return SCALE_NONE;
    // A strong pawn must stand directly in front of it, locking the file.
    const int inFront = wp + (strong == WHITE ? -8 : 8);
    if (!(strongPawns & square_bb(inFront)))
        return SCALE_NONE;
    // If the bishop can attack the weak pawn and there is a spare strong pawn, the lock may be
    // broken, so no draw is claimed.
    if (same_shade(sb, wp) && popcount(strongPawns) != 1)
        return SCALE_NONE;
    const int ds = distance(wp, king_square(pos, strong)), dw = distance(wp, wk);
    // The weak king is at least as close to its pawn as the strong king, within two steps and on
    // the last two ranks, so it can hold the lock.
    if (dw <= ds && relative_rank(strong, wk) >= 6 && dw <= 2)
        return 0;
    return SCALE_NONE;
}

int ScaleKQKRPs(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Square wk = king_square(pos, weak), sk = king_square(pos, strong);
    const Square rook = the_piece(pos, weak, ROOK);
    // A fortress: the weak rook on its third rank is guarded by a pawn that its own king protects,
    // with the strong king kept outside. Looking up the strong side's pawn attacks from the rook's
    // square yields the squares from which a weak pawn guards it.
    if (relative_rank(weak, wk) <= 1 && relative_rank(weak, sk) >= 3 && relative_rank(weak, rook) == 2 &&
        (pieces_of(pos, weak, PAWN) & PseudoAttacks[KING][wk] & PawnAttacks[strong][rook]))
        return 0;
    return SCALE_NONE;
}

int ScaleKPsK(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const Bitboard pawns = pieces_of(pos, strong, PAWN);
    // Every pawn is on a rook file and lies ahead of the weak king within its three-file span.
    // That span cannot reach both edges, so they all share one file and the king stands in front
    // of them.
    if (!(pawns & ~(FILE_A_BB | FILE_H_BB)) && !(pawns & ~PassedPawnSpan[weak][king_square(pos, weak)]))
        return 0;
    return SCALE_NONE;
}

int ScaleKPKP(const Position& pos, Color strong) {
    const Color weak = ~strong;
    const KpkSquares n =
        kpk_normalise(king_square(pos, strong), king_square(pos, weak), the_piece(pos, strong, PAWN), strong);
    // An advanced pawn off the rook file is left to the normal evaluation, because ignoring the
    // weak pawn would be too crude there.
    if (rank_of(n.pawn) >= 4 && file_of(n.pawn) != 0)
        return SCALE_NONE;
    const int weakToMove = pos.toMove == weak ? 1 : 0;
    // Ignores the weak pawn and asks the bitbase: if the strong side cannot win even without it,
    // the position is taken as a draw.
    return kpk_bit(kpk_index(n.strongKing, n.weakKing, weakToMove, n.pawn)) ? SCALE_NONE : 0;
}

// Indexed by function number, so the order must stay in step with the numbers callers hold. Entry
// 0 means no function, 1-10 return scores and 11-20 scale factors, which must not be mixed up
// because they share one type.
const EndgameFunction endgame_funcs[ENDGAME_FUNC_COUNT] = {
    nullptr,      EvaluateKPK,  EvaluateKNNK, EvaluateKNNKP, EvaluateKBNK, EvaluateKRKP, EvaluateKRKB,
    EvaluateKRKN, EvaluateKQKP, EvaluateKQKR, EvaluateKXK,   ScaleKRPKR,   ScaleKRPKB,   ScaleKBPKB,
    ScaleKBPKN,   ScaleKBPPKB,  ScaleKRPPKRP, ScaleKBPsK,    ScaleKQKRPs,  ScaleKPsK,    ScaleKPKP,
};

} // namespace vexmir
