/*
 * Decides whether a capture sequence on one square reaches a threshold, without computing its
 * exact value. see_test plays the captures with the cheapest attacker first and keeps in swap what
 * the side that just moved would be short if its piece were taken. Sliders behind a used piece
 * join in as the attacks are recomputed.
 */
#include "board/see.h"

#include "board/bitboard.h"

namespace vexmir {
namespace {

// Midgame piece values by type; the king is worth nothing in an exchange.
constexpr Value SeeValue[8] = {0, 126, 781, 825, 1276, 2538, 0, 0};

} // namespace

bool see_test(const Position& pos, Move m, Value threshold) {
    if (move_type(m) != MOVE_NORMAL)
        return threshold <= 0;

    const Square from = move_from(m), to = move_to(m);
    // Best case, with no recapture; then the moved piece is assumed lost. Rook takes pawn at
    // threshold 0 gives 126, then 1276 - 126 = 1150, so the exchange must be played out.
    int swap = SeeValue[type_of(pos.board[to])] - threshold;
    if (swap < 0)
        return false;
    swap = SeeValue[type_of(pos.board[from])] - swap;
    if (swap <= 0)
        return true;

    Bitboard occupied = pos.typeMask[0] ^ square_bb(from) ^ square_bb(to);
    Color stm = ~color_of(pos.board[from]);
    Bitboard attackers = attackers_of(pos, to, occupied) & occupied;
    const Bitboard diagonal = type_set(pos, BISHOP, QUEEN), straight = type_set(pos, ROOK, QUEEN);
    int res = 1;

    while (true) {
        Bitboard stmAttackers = attackers & pos.colorMask[stm];
        if (!stmAttackers)
            break;
        // A piece pinned to its king sits out while its pinner is still on the board.
        if ((stmAttackers & pos.st->kingBlockers[stm]) && (pos.st->kingPinners[stm] & occupied)) {
            stmAttackers &= ~pos.st->kingBlockers[stm];
            if (!stmAttackers)
                break;
        }
        res ^= 1;
        Bitboard bb;
        if ((bb = stmAttackers & pos.typeMask[PAWN])) {
            // res is 1 while the mover's side captures, for which a tie is enough, and 0 for the
            // opponent, who needs more. A pawn recapturing the rook above gives 126 - 1150 =
            // -1024, so the result is 0.
            if ((swap = SeeValue[PAWN] - swap) < res)
                break;
            occupied ^= square_bb(lsb(bb));
            attackers |= bishop_attacks(to, occupied) & diagonal;
        } else if ((bb = stmAttackers & pos.typeMask[KNIGHT])) {
            if ((swap = SeeValue[KNIGHT] - swap) < res)
                break;
            occupied ^= square_bb(lsb(bb));
        } else if ((bb = stmAttackers & pos.typeMask[BISHOP])) {
            if ((swap = SeeValue[BISHOP] - swap) < res)
                break;
            occupied ^= square_bb(lsb(bb));
            attackers |= bishop_attacks(to, occupied) & diagonal;
        } else if ((bb = stmAttackers & pos.typeMask[ROOK])) {
            if ((swap = SeeValue[ROOK] - swap) < res)
                break;
            occupied ^= square_bb(lsb(bb));
            attackers |= rook_attacks(to, occupied) & straight;
        } else if ((bb = stmAttackers & pos.typeMask[QUEEN])) {
            if ((swap = SeeValue[QUEEN] - swap) < res)
                break;
            occupied ^= square_bb(lsb(bb));
            attackers |= (bishop_attacks(to, occupied) & diagonal) | (rook_attacks(to, occupied) & straight);
        } else // only the king is left: it may not capture into a defended square
            return (attackers & ~pos.colorMask[stm]) ? !res : res;
        stm = ~stm;
        // Used sliders are still in typeMask and can reappear in the recomputed attacks, so drop
        // them.
        attackers &= occupied;
    }
    return res;
}

} // namespace vexmir
