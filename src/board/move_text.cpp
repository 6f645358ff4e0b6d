/*
 * Turns moves and values into UCI protocol text in a buffer that the caller owns.
 */
#include "board/move_text.h"

#include <cstdio>

namespace vexmir {

const char* uci_move(char* buf, Move m, bool chess960) {
    if (m == NO_MOVE)
        return "(none)";
    if (m == NULL_MOVE)
        return "0000";
    Square from = move_from(m), to = move_to(m);
    // Castling is stored king-takes-rook; standard chess writes the king's destination instead.
    if (move_type(m) == MOVE_CASTLING && !chess960)
        to = make_square(to > from ? 6 : 2, rank_of(from));
    char* p = buf;
    *p++ = char('a' + file_of(from));
    *p++ = char('1' + rank_of(from));
    *p++ = char('a' + file_of(to));
    *p++ = char('1' + rank_of(to));
    if (move_type(m) == MOVE_PROMOTION)
        *p++ = PromoChar[promotion_type(m)];
    *p = 0;
    return buf;
}

const char* uci_value(char* buf, Value v) {
    // The count is in moves, not plies: MATE_VALUE - 3 gives (1 + 3) / 2 = 2, and -MATE_VALUE + 2
    // gives -2 / 2 = -1.
    if (v > TB_WIN_VALUE || v < -TB_WIN_VALUE)
        std::snprintf(buf, 24, "mate %d", ((v > 0 ? MATE_VALUE + 1 : -MATE_VALUE) - v) / 2);
    else
        std::snprintf(buf, 24, "cp %d", v * 100 / PAWN_VALUE_EG);
    return buf;
}

} // namespace vexmir
