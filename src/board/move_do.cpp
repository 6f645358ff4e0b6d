#include "board/move_do.h"

namespace vexmir {

void do_move(Position& pos, Move m, bool givesCheck) {
    (void)givesCheck;
    (void)m;
    ++pos.st;
}
void undo_move(Position& pos, Move m) {
    (void)m;
    --pos.st;
}
void do_null_move(Position& pos) { ++pos.st; }
void undo_null_move(Position& pos) { --pos.st; }
bool is_pseudo_legal(const Position& pos, Move m) {
    (void)pos;
    (void)m;
    return false;
}
bool is_legal(const Position& pos, Move m) {
    (void)pos;
    (void)m;
    return false;
}
bool gives_check_special(const Position& pos, const PlyState* st, Move m) {
    (void)pos;
    (void)st;
    (void)m;
    return false;
}

} // namespace vexmir
