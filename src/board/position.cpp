#include "board/position.h"

namespace vexmir {

void pos_set(Position& pos, const char* fen, bool chess960) {
    (void)pos;
    (void)fen;
    (void)chess960;
}
void pos_fen(const Position& pos, char* buf) {
    (void)pos;
    buf[0] = 0;
}
void pos_set_check_info(Position& pos) { (void)pos; }
bool fen_is_valid(const char* fen, const char** why) {
    (void)fen;
    (void)why;
    return true;
}

} // namespace vexmir
