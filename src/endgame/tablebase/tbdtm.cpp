#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "endgame/tablebase/tbprobe.h"
#include "endgame/tablebase/tbtables.h"

namespace vexmir {

int probe_dtm_win(Position& pos, int* success) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = in_check(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
    int best = -INFINITE_VALUE;
    for (ScoredMove* m = list; m < end; ++m) {
        const Move move = m->move;
        if (!is_legal(pos, move))
            continue;
        do_move(pos, move, gives_check(pos, move));
        int c = -INFINITE_VALUE;
        // Without an en passant square no stalemate can hide behind a capture, so the cheaper
        // capture search suffices to see whether the opponent loses.
        const bool loses =
            (pos.st->epTarget != A1 ? TB_probe_wdl(pos, success) : probe_ab(pos, -1, 0, success)) < 0;
        if (loses && *success)
            c = -probe_dtm_loss(pos, success) - 1;
        undo_move(pos, move);
        if (c > best)
            best = c;
        if (*success == 0)
            return 0;
    }
    return best;
}

int probe_dtm_loss(Position& pos, int* success) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = tb_generate_captures(pos, list);
    int best = -INFINITE_VALUE, epCount = 0;
    for (ScoredMove* m = list; m < end; ++m) {
        const Move move = m->move;
        if (!is_capture(pos, move) || !is_legal(pos, move))
            continue;
        epCount += move_type(move) == MOVE_EN_PASSANT;
        do_move(pos, move, gives_check(pos, move));
        int v = 1 - probe_dtm_win(pos, success);
        undo_move(pos, move);
        if (v > best)
            best = v;
        if (*success == 0)
            return 0;
    }
    // With en passant captures as the only legal moves the table (which ignores them) could see a
    // stalemate.
    if (epCount) {
        ScoredMove legal[MAX_MOVES];
        if (generate_legal(pos, legal) - legal == epCount)
            return best;
    }
    int t = probe_dtm_table(pos, success);
    int v = -MATE_VALUE + 2 * t;
    return v > best ? v : best;
}

} // namespace vexmir
