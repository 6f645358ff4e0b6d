#pragma once

#include "board/position.h"
#include "board/types.h"

namespace vexmir {

// The key of the position after m (a move do_move accepts), without making it: the search asks the
// memory for the child's table entry with it while there is still work to do before the probe.
[[nodiscard]] Key key_after(const Position& pos, Move m);

// Makes a move that passed is_pseudo_legal and is_legal (or came from a generator and passed is_legal).
// givesCheck must be the exact result of gives_check: it decides whether checkers are computed.
// newKey must be key_after(pos, m). Advances st by one stack element and increments pos.nodes.
void do_move(Position& pos, Move m, bool givesCheck, Key newKey);

inline void do_move(Position& pos, Move m, bool givesCheck) {
    do_move(pos, m, givesCheck, key_after(pos, m));
}
// Takes back the last do_move; m must be the same move.
void undo_move(Position& pos, Move m);
// A pass, for the search only, never when in check. Does not count a node.
void do_null_move(Position& pos);
void undo_null_move(Position& pos);

// The move could have been generated here (including the check-evasion restriction).
[[nodiscard]] bool is_pseudo_legal(const Position& pos, Move m);
// A pseudo-legal move does not leave the own king attacked.
[[nodiscard]] bool is_legal(const Position& pos, Move m);
// General check test; gives_check takes the one-lookup path when it can.
[[nodiscard]] bool gives_check_special(const Position& pos, const PlyState* st, Move m);

inline bool gives_check(const Position& pos, Move m) {
    const PlyState* st = pos.st;
    if (move_type(m) == MOVE_NORMAL && !(st->kingBlockers[~pos.toMove] & pos.colorMask[pos.toMove]))
        return (st->checkTargets[type_of(pos.board[move_from(m)])] & square_bb(move_to(m))) != 0;
    return gives_check_special(pos, st, m);
}

// do_move for callers off the hot paths, which do not know whether m gives check.
inline void do_move(Position& pos, Move m) {
    do_move(pos, m, gives_check(pos, m));
}

} // namespace vexmir
