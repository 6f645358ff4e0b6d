/*
 * Ranks root moves by endgame tablebase results and completes mating lines from the same tables.
 * The setup step loads the limits, tries the DTZ probe, falls back to WDL, then lets the DTM probe
 * refine whichever ranking succeeded. Probes see the position after a move, so their results are
 * the opponent's and get negated.
 */
#include "control/tb_root.h"

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/rootmove.h"
#include "control/settings.h"
#include "control/thread.h"
#include "endgame/tablebase/tbprobe.h"

namespace vexmir {

namespace {

// The three tables run from 0 (root side loses) to 4 (root side wins); 1 and 3 are results spoilt
// by the fifty-move rule. The index is 2 - w, as w is the opponent's: w = -1 gives 3, hence 101,
// 899 and 2.
constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
constexpr int WdlToRank[5] = {-1000, -899, 0, 899, 1000};
constexpr int WdlToValue[5] = {-TB_WIN_VALUE, -2, 0, 2, TB_WIN_VALUE};

int piece_count(const Position& pos) {
    return popcount(all_pieces(pos));
}

} // namespace

bool TB_root_probe_dtz(Position& pos, RootMove* moves, int count) {
    const int c = pos.st->halfmoveClock;
    const bool rep = pos.gameHasRepetition != 0;
    const int bound = option_value(OPT_TB_50_MOVE_RULE) ? 900 : 1;
    for (int i = 0; i < count; ++i) {
        RootMove& rm = moves[i];
        int success;
        int v;
        do_move(pos, rm.pv[0]);
        if (pos.st->halfmoveClock == 0) {
            // A zeroing move: the new position's WDL gives the distance from the root side.
            int w = TB_probe_wdl(pos, &success);
            v = WdlToDtz[2 - w];
        } else {
            int d = TB_probe_dtz(pos, &success);
            // The move just made adds one: d = -5 for the opponent becomes 6 for the root side,
            // and d = 5 becomes -6.
            v = d < 0 ? 1 - d : d > 0 ? -d - 1 : 0;
        }
        // Delivering mate takes one ply, so a 2 from the conversion above is corrected here.
        if (v == 2 && is_checkmate(pos))
            v = 1;
        undo_move(pos, rm.pv[0]);
        if (success == 0)
            return false;

        // Rank 1000 is a win inside the fifty-move count with no earlier repetition. Otherwise c =
        // 20 and v = 90 give 890. For losses, c = 10 and v = -60 give 130, not under 100, so the
        // rank is -930: a long defence beats -1000.
        int r;
        if (v > 0)
            r = v + c <= 99 && !rep ? 1000 : 1000 - (v + c);
        else if (v < 0)
            r = c - 2 * v < 100 ? -1000 : c - v - 1000;
        else
            r = 0;
        rm.tbOrder = r;
        // With the fifty-move rule on, ranks from 900 score as full wins and lower positive ones
        // get a scaled score. With it off, bound is 1, so a nonzero rank is a full win or loss.
        rm.tbValue = r >= bound   ? TB_WIN_VALUE
                     : r > 0      ? ((r > 803 ? r : 803) * PAWN_VALUE_EG - 166400) / 200
                     : r == 0     ? 0
                     : r > -bound ? ((r < -803 ? r : -803) * PAWN_VALUE_EG + 166400) / 200
                                  : -TB_WIN_VALUE;
    }
    return true;
}

bool TB_root_probe_wdl(Position& pos, RootMove* moves, int count) {
    const bool rule50 = option_value(OPT_TB_50_MOVE_RULE) != 0;
    for (int i = 0; i < count; ++i) {
        RootMove& rm = moves[i];
        int success;
        do_move(pos, rm.pv[0]);
        int w = TB_probe_wdl(pos, &success);
        undo_move(pos, rm.pv[0]);
        if (success == 0)
            return false;
        int idx = rule50 ? 2 - w : w < 0 ? 4 : w == 0 ? 2 : 0;
        rm.tbOrder = WdlToRank[idx];
        rm.tbValue = WdlToValue[idx];
    }
    return true;
}

// Needs the tbValue left by the DTZ or WDL pass to choose the kind of probe; values within a pawn
// of zero count as draws. Results wait in a local array, so a failure leaves the earlier ranking
// intact.
bool TB_root_probe_dtm(Position& pos, RootMove* moves, int count) {
    int result[MAX_ROOT_MOVES];
    for (int i = 0; i < count && i < MAX_ROOT_MOVES; ++i) {
        const int s = moves[i].tbValue;
        result[i] = 0;
        if (s >= -PAWN_VALUE_EG && s <= PAWN_VALUE_EG)
            continue;
        int success = 1;
        do_move(pos, moves[i].pv[0]);
        if (s > PAWN_VALUE_EG)
            result[i] = -probe_dtm_loss(pos, &success) - 1;
        else
            result[i] = 1 - probe_dtm_win(pos, &success);
        undo_move(pos, moves[i].pv[0]);
        if (success == 0)
            return false;
    }
    for (int i = 0; i < count && i < MAX_ROOT_MOVES; ++i) {
        moves[i].tbOrder = moves[i].tbOrder == 900 ? 1001 : result[i];
        moves[i].tbValue = result[i];
    }
    return true;
}

bool TB_setup_search(Position& pos, RootMove* moves, int count) {
    TB_RootInTB = false;
    TB_UseRule50 = option_value(OPT_TB_50_MOVE_RULE) != 0;
    TB_ProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
    TB_Cardinality = option_value(OPT_TB_PROBE_LIMIT);
    if (TB_Cardinality > TB_MaxCardinality) {
        TB_Cardinality = TB_MaxCardinality;
        TB_ProbeDepth = 0;
    }
    TB_CardinalityDTM = 0;
    if (option_value(OPT_TB_USE_DTM))
        TB_CardinalityDTM = TB_Cardinality < TB_MaxCardinalityDTM ? TB_Cardinality : TB_MaxCardinalityDTM;

    const int pieces = piece_count(pos);
    if (count > 0 && pieces <= TB_Cardinality && !pos.st->castleRights) {
        const bool dtzDone = TB_root_probe_dtz(pos, moves, count);
        TB_RootInTB = dtzDone || TB_root_probe_wdl(pos, moves, count);
        if (TB_RootInTB) {
            const bool dtmDone = pieces <= TB_CardinalityDTM && TB_root_probe_dtm(pos, moves, count);
            // The best move after the sort is the one of highest rank.
            int best = moves[0].tbOrder;
            for (int i = 1; i < count; ++i)
                if (moves[i].tbOrder > best)
                    best = moves[i].tbOrder;
            // Probing stays on only when WDL alone ranked the moves and the best one wins, because
            // those ranks do not show which move makes progress.
            if (dtzDone || dtmDone || best <= 0)
                TB_Cardinality = 0;
        }
    }
    // Failed probes may have ranked the first few moves already, so those ranks are wiped.
    if (!TB_RootInTB)
        for (int i = 0; i < count; ++i)
            moves[i].tbOrder = 0;
    return TB_RootInTB;
}

void TB_expand_mate(Position& pos, RootMove& rm) {
    // The line is played out on the thread's state stack, and the probes at its end go a few
    // captures deeper still; a root far up a long game history would otherwise overrun the stack.
    int maxLength = ROOT_PV_LENGTH;
    if (pos.thread && pos.thread->stack) {
        constexpr int PROBE_PLIES = 32;
        // At record 100 this leaves 356 - 100 - 1 - 32 = 223 moves. A negative result makes the
        // length test below return.
        const int room = THREAD_STACK_SIZE - int(pos.st - pos.thread->stack) - 1 - PROBE_PLIES;
        maxLength = room < maxLength ? room : maxLength;
    }
    if (rm.lineLength >= maxLength)
        return;
    int v = rm.score;
    int s = v > 0 ? 2 : -2;
    const int entryLength = rm.lineLength;
    for (int i = 0; i < entryLength; ++i) {
        // Steps the expected value on by one ply, the inverse of the DTM root probe's arithmetic.
        // With M for MATE_VALUE, M - 3 becomes -(M - 2), then M - 1, then -M, which is checkmate.
        v = v <= 0 ? 1 - v : -v - 1;
        s = -s;
        do_move(pos, rm.pv[i]);
    }

    if (TB_CardinalityDTM >= piece_count(pos) && v != -MATE_VALUE && rm.lineLength < maxLength) {
        for (;;) {
            v = v <= 0 ? 1 - v : -v - 1;
            ScoredMove list[MAX_MOVES];
            ScoredMove* end = generate_legal(pos, list);
            if (end == list)
                break;
            int success = 1;
            Move found = NO_MOVE;
            for (ScoredMove* m = list; m < end; ++m) {
                do_move(pos, m->move);
                int f = 0;
                // The winning side checks WDL first, as a move may throw the win away; such moves
                // keep f = 0 and cannot match v. In a lost position every reply leaves the
                // opponent winning, so that case probes directly.
                if (s > 0) {
                    int w = TB_probe_wdl(pos, &success);
                    if (success && w < 0) {
                        success = 1;
                        f = probe_dtm_loss(pos, &success);
                    }
                } else {
                    success = 1;
                    f = probe_dtm_win(pos, &success);
                }
                undo_move(pos, m->move);
                if (success == 0)
                    break;
                if (f == v) {
                    found = m->move;
                    break;
                }
            }
            if (!found || success == 0)
                break;
            // Each appended move is also played, so the final loop undoes exactly lineLength
            // moves.
            rm.pv[rm.lineLength++] = found;
            do_move(pos, found);
            if (v == -MATE_VALUE)
                break;
            s = -s;
            if (rm.lineLength >= maxLength)
                break;
        }
    }
    for (int i = rm.lineLength - 1; i >= 0; --i)
        undo_move(pos, rm.pv[i]);
}

} // namespace vexmir
