/*
 * Builds pseudo-legal move lists from bitboards and, in generate_legal, filters them down to legal
 * ones. The public functions pick a colour once and enter templates in which colour and generation
 * type are constants; these append moves and hand the advanced end pointer on. Captures, quiets
 * and non-evasions share generate_all, while evasions and quiet checks have their own paths. The
 * code reads the check data in pos.st (checkers, blockers, target squares, enemy king), which must
 * be up to date for the position. Outside generate_legal, moves that expose the own king may
 * remain in a list.
 */
#include "board/movegen.h"

#include <cassert>
#include <initializer_list>

#include "board/bitboard.h"
#include "board/move_do.h"

namespace vexmir {
namespace {

enum GenType { CAPTURES, QUIETS, NON_EVASIONS, EVASIONS };
// Splits the promotions so that captures plus quiets yield each one once: PROMO_CAPTURE takes the
// queen and a checking knight, PROMO_QUIET the rest. If the knight gives no check they add 1 and 3
// moves, if it does 2 and 2; PROMO_ALL adds 4 either way.
enum PromoPattern { PROMO_CAPTURE, PROMO_QUIET, PROMO_ALL };

template <PromoPattern P>
inline ScoredMove* add_promotions(ScoredMove* list, int from, int to, Bitboard enemyKing) {
    const bool knightChecks = (PseudoAttacks[KNIGHT][to] & enemyKing) != 0;
    if constexpr (P != PROMO_QUIET) {
        (list++)->move = make_promotion(from, to, QUEEN);
        if (knightChecks)
            (list++)->move = make_promotion(from, to, KNIGHT);
    }
    if constexpr (P != PROMO_CAPTURE) {
        (list++)->move = make_promotion(from, to, ROOK);
        (list++)->move = make_promotion(from, to, BISHOP);
        if (!knightChecks)
            (list++)->move = make_promotion(from, to, KNIGHT);
    }
    return list;
}

template <PromoPattern P>
inline ScoredMove* add_promotion_set(ScoredMove* list, Bitboard b, int delta, Bitboard enemyKing) {
    while (b) {
        Square to = pop_lowest(&b);
        list = add_promotions<P>(list, to - delta, to, enemyKing);
    }
    return list;
}

inline ScoredMove* add_pawn_set(ScoredMove* list, Bitboard b, int delta) {
    while (b) {
        Square to = pop_lowest(&b);
        (list++)->move = make_move(to - delta, to);
    }
    return list;
}

// Capture in the direction numbered 9 (White +9, Black -9) and 7 (White +7, Black -7).
template <Color Us>
constexpr Bitboard shift_capture9(Bitboard b) {
    return Us == WHITE ? shift_up_east(b) : shift_down_west(b);
}
template <Color Us>
constexpr Bitboard shift_capture7(Bitboard b) {
    return Us == WHITE ? shift_up_west(b) : shift_down_east(b);
}

// target: for EVASIONS the blocking/capturing squares; ignored otherwise.
template <Color Us, GenType Type>
ScoredMove* generate_pawn_moves(const Position& pos, ScoredMove* list, Bitboard target) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr int Up = Us == WHITE ? 8 : -8;
    constexpr int D9 = Us == WHITE ? 9 : -9;
    constexpr int D7 = Us == WHITE ? 7 : -7;
    constexpr Bitboard Rank7 = Us == WHITE ? RANK_7_BB : RANK_2_BB;
    constexpr Bitboard Rank3 = Us == WHITE ? RANK_3_BB : RANK_6_BB;
    constexpr PromoPattern Pattern = Type == CAPTURES ? PROMO_CAPTURE
                                     : Type == QUIETS ? PROMO_QUIET
                                                      : PROMO_ALL;

    const Bitboard pawns = color_type_set(pos, Us, PAWN);
    const Bitboard on7 = pawns & Rank7;
    const Bitboard notOn7 = pawns & ~Rank7;
    const Bitboard empty = ~pos.typeMask[0];
    Bitboard enemies = pos.colorMask[Them];
    Bitboard pushTargets = empty;
    // Against a single check a pawn can only capture the checker or step between it and the king,
    // so both sets shrink to target.
    if constexpr (Type == EVASIONS) {
        enemies &= target;
        pushTargets &= target;
    }
    const Bitboard enemyKing = square_bb(pos.st->enemyKingSquare);

    auto promotions = [&](ScoredMove* out) {
        if (on7) {
            out = add_promotion_set<Pattern>(out, shift_capture9<Us>(on7) & enemies, D9, enemyKing);
            out = add_promotion_set<Pattern>(out, shift_capture7<Us>(on7) & enemies, D7, enemyKing);
            out = add_promotion_set<Pattern>(out, push<Us>(on7) & pushTargets, Up, enemyKing);
        }
        return out;
    };

    if constexpr (Type == CAPTURES)
        list = promotions(list);

    if constexpr (Type != CAPTURES) {
        Bitboard single = push<Us>(notOn7) & empty;
        Bitboard twice = push<Us>(single & Rank3) & empty;
        // The mask comes after the double push is computed, because that push may block where the
        // single one does not: with e4 in target and e3 not, e2-e4 must survive.
        if constexpr (Type == EVASIONS) {
            single &= target;
            twice &= target;
        }
        list = add_pawn_set(list, single, Up);
        list = add_pawn_set(list, twice, 2 * Up);
        list = promotions(list);
    }

    if constexpr (Type != QUIETS) {
        list = add_pawn_set(list, shift_capture9<Us>(notOn7) & enemies, D9);
        list = add_pawn_set(list, shift_capture7<Us>(notOn7) & enemies, D7);
        const Square ep = pos.st->epTarget;
        if (ep) {
            // ep ^ 8 is the square of the pawn to be taken: e6 is 44 and gives 36, e5; e3 is 20
            // and gives 28, e4. In check the capture helps only if that pawn is the checker.
            if (Type == EVASIONS && !(target & square_bb(ep ^ 8)))
                return list;
            // An enemy pawn standing on ep would attack exactly the squares from which our pawns
            // can capture there.
            Bitboard b = notOn7 & PawnAttacks[Them][ep];
            while (b)
                (list++)->move = make_special(MOVE_EN_PASSANT, pop_lowest(&b), ep);
        }
    }
    return list;
}

template <Color Us, PieceType Pt>
ScoredMove* generate_piece_moves(const Position& pos, ScoredMove* list, Bitboard target) {
    Bitboard b = color_type_set(pos, Us, Pt);
    const Bitboard all = pos.typeMask[0];
    while (b) {
        Square from = pop_lowest(&b);
        Bitboard att = (Pt == KNIGHT   ? PseudoAttacks[KNIGHT][from]
                        : Pt == BISHOP ? bishop_attacks(from, all)
                        : Pt == ROOK   ? rook_attacks(from, all)
                                       : queen_attacks(from, all)) &
                       target;
        while (att)
            (list++)->move = make_move(from, pop_lowest(&att));
    }
    return list;
}

template <Color Us>
ScoredMove* generate_pieces(const Position& pos, ScoredMove* list, Bitboard target) {
    list = generate_piece_moves<Us, KNIGHT>(pos, list, target);
    list = generate_piece_moves<Us, BISHOP>(pos, list, target);
    list = generate_piece_moves<Us, ROOK>(pos, list, target);
    return generate_piece_moves<Us, QUEEN>(pos, list, target);
}

template <Color Us>
ScoredMove* generate_castling(const Position& pos, ScoredMove* list) {
    constexpr int Rights[2] = {Us == WHITE ? WHITE_OO : BLACK_OO, Us == WHITE ? WHITE_OOO : BLACK_OOO};
    const int rights = pos.st->castleRights;
    if (!(rights & (Rights[0] | Rights[1])))
        return list;
    const Square ksq = king_square(pos, Us);
    // Only an empty path is asked for here. Attacks on the king are left to is_legal, which
    // generate_legal calls for castling because the move starts on the king's square.
    for (int right : Rights)
        if ((rights & right) && !(pos.castleClearPath[right] & pos.typeMask[0]))
            (list++)->move = make_special(MOVE_CASTLING, ksq, pos.castleRookSq[right]);
    return list;
}

template <Color Us, GenType Type>
ScoredMove* generate_all(const Position& pos, ScoredMove* list) {
    const Bitboard ours = pos.colorMask[Us];
    const Bitboard target = Type == CAPTURES ? pos.colorMask[Us ^ 1]
                            : Type == QUIETS ? ~pos.typeMask[0]
                                             : ~ours;
    list = generate_pawn_moves<Us, Type>(pos, list, 0);
    list = generate_pieces<Us>(pos, list, target);
    Square ksq = king_square(pos, Us);
    Bitboard b = PseudoAttacks[KING][ksq] & target;
    while (b)
        (list++)->move = make_move(ksq, pop_lowest(&b));
    if constexpr (Type != CAPTURES)
        list = generate_castling<Us>(pos, list);
    return list;
}

template <Color Us>
ScoredMove* generate_evasions_for(const Position& pos, ScoredMove* list) {
    const Square ksq = king_square(pos, Us);
    const Bitboard checkers = pos.st->checkingPieces;
    // Stepping along the line of a sliding checker leaves the king attacked, even on the far side,
    // where he shades the square himself until he moves. The checker's own square is taken out
    // again so that he may capture it when adjacent.
    Bitboard sliderLines = 0;
    for (Bitboard b = checkers & ~pos.typeMask[PAWN] & ~pos.typeMask[KNIGHT]; b;) {
        Square s = pop_lowest(&b);
        sliderLines |= LineBB[ksq][s] ^ square_bb(s);
    }
    Bitboard k = PseudoAttacks[KING][ksq] & ~pos.colorMask[Us] & ~sliderLines;
    while (k)
        (list++)->move = make_move(ksq, pop_lowest(&k));
    // No single move of another piece can deal with two checkers, so the king moves are the whole
    // list.
    if (several_set(checkers))
        return list;
    // Evasions are generated only in check, so exactly one checker is left. Saying so also shows the
    // compiler that the index below is a square: an empty set would make lsb() return 64.
    assert(checkers);
    if (!checkers)
        __builtin_unreachable();
    const Square checker = lsb(checkers);
    // With the king on e1 and a rook checking from e8 this is e2 to e8: block or capture. For an
    // adjacent checker just its own square remains.
    const Bitboard target = BetweenBB[ksq][checker] | square_bb(checker);
    list = generate_pawn_moves<Us, EVASIONS>(pos, list, target);
    list = generate_pieces<Us>(pos, list, target);
    return list;
}

// Works in three steps: pieces that alone shield the enemy king from one of our sliders, then
// pawns, then direct checks by the other pieces. The last step leaves the blockers out, so no move
// is listed twice.
template <Color Us>
ScoredMove* generate_quiet_checks_for(const Position& pos, ScoredMove* list) {
    constexpr Color Them = Color(Us ^ 1);
    constexpr int Up = Us == WHITE ? 8 : -8;
    constexpr Bitboard Rank7 = Us == WHITE ? RANK_7_BB : RANK_2_BB;
    constexpr Bitboard Rank3 = Us == WHITE ? RANK_3_BB : RANK_6_BB;
    const PlyState* st = pos.st;
    const Square k = Square(st->enemyKingSquare);
    const Bitboard all = pos.typeMask[0], empty = ~all;
    const Bitboard blockers = st->kingBlockers[Them] & pos.colorMask[Us];

    for (Bitboard b = blockers & ~pos.typeMask[PAWN]; b;) {
        Square from = pop_lowest(&b);
        PieceType pt = type_of(pos.board[from]);
        Bitboard att = piece_attacks(pt, from, all) & empty;
        // A king can step along the line he blocks and keep it closed, so squares on lines through
        // the enemy king are dropped. Other pieces need no such mask: one able to move along that
        // line would already be giving check.
        if (pt == KING)
            att &= ~PseudoAttacks[QUEEN][k];
        while (att)
            (list++)->move = make_move(from, pop_lowest(&att));
    }

    const Bitboard pawns = color_type_set(pos, Us, PAWN) & ~Rank7;
    // A push on the enemy king's own file keeps the line closed, so such a pawn uncovers nothing.
    const Bitboard dcPawns = pawns & blockers & ~FileBB[file_of(k)];
    Bitboard single = push<Us>(pawns) & empty;
    Bitboard twice = push<Us>(single & Rank3) & empty;
    single &= PawnAttacks[Them][k] | push<Us>(dcPawns);
    twice &= PawnAttacks[Them][k] | push<Us>(push<Us>(dcPawns));
    list = add_pawn_set(list, single, Up);
    list = add_pawn_set(list, twice, 2 * Up);

    for (PieceType pt : {KNIGHT, BISHOP, ROOK, QUEEN}) {
        const Bitboard targets = empty & st->checkTargets[pt];
        for (Bitboard b = color_type_set(pos, Us, pt) & ~blockers; b;) {
            Square from = pop_lowest(&b);
            // The empty-board attacks are a cheap first test: if they miss the targets, the lookup
            // with the real occupancy cannot hit one.
            if (!(PseudoAttacks[pt][from] & targets))
                continue;
            Bitboard att = piece_attacks(pt, from, all) & targets;
            while (att)
                (list++)->move = make_move(from, pop_lowest(&att));
        }
    }
    return list;
}

} // namespace

ScoredMove* generate_captures(const Position& pos, ScoredMove* list) {
    return pos.toMove == WHITE ? generate_all<WHITE, CAPTURES>(pos, list)
                               : generate_all<BLACK, CAPTURES>(pos, list);
}
ScoredMove* generate_quiets(const Position& pos, ScoredMove* list) {
    return pos.toMove == WHITE ? generate_all<WHITE, QUIETS>(pos, list)
                               : generate_all<BLACK, QUIETS>(pos, list);
}
ScoredMove* generate_non_evasions(const Position& pos, ScoredMove* list) {
    return pos.toMove == WHITE ? generate_all<WHITE, NON_EVASIONS>(pos, list)
                               : generate_all<BLACK, NON_EVASIONS>(pos, list);
}
ScoredMove* generate_quiet_checks(const Position& pos, ScoredMove* list) {
    return pos.toMove == WHITE ? generate_quiet_checks_for<WHITE>(pos, list)
                               : generate_quiet_checks_for<BLACK>(pos, list);
}
ScoredMove* generate_evasions(const Position& pos, ScoredMove* list) {
    return pos.toMove == WHITE ? generate_evasions_for<WHITE>(pos, list)
                               : generate_evasions_for<BLACK>(pos, list);
}

ScoredMove* generate_legal(const Position& pos, ScoredMove* list) {
    const Color us = pos.toMove;
    ScoredMove* end =
        pos.st->checkingPieces ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
    // With no own piece shielding the king, an ordinary move of another piece cannot expose him,
    // so is_legal is asked just for the risky cases. En passant is one even without a blocker:
    // with king a5, pawn b5, enemy pawn c5 and enemy rook h5, two pieces stand between, and b5xc6
    // removes both from the rank.
    const bool pinned = (pos.st->kingBlockers[us] & pos.colorMask[us]) != 0;
    const Square ksq = king_square(pos, us);
    for (ScoredMove* cur = list; cur != end;) {
        Move m = cur->move;
        // The entry brought in from the end has not been tested yet, so cur stays where it is.
        if ((pinned || move_from(m) == ksq || move_type(m) == MOVE_EN_PASSANT) && !is_legal(pos, m))
            cur->move = (--end)->move;
        else
            ++cur;
    }
    return end;
}

// The check test runs first, so a position without check costs no move generation, and stalemate
// gives false.
bool is_checkmate(const Position& pos) {
    ScoredMove list[MAX_MOVES];
    return in_check(pos) && generate_legal(pos, list) == list;
}

} // namespace vexmir
