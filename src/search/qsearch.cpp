/*
 * Resolves captures, checks and check evasions at the leaves until the position is quiet enough
 * for a static score. The template first tries draws and the transposition table, then lets the
 * static value stand as a lower limit when not in check, and finally recurses through moves from
 * next_move, with the window negated and swapped. Each result is stored in the table for later
 * visits. Data for the child travels through the stack entry, so playedMove and contTable must be
 * set before the recursion.
 */
#include "search/qsearch.h"

#include "board/move_do.h"
#include "board/position.h"
#include "board/repetition.h"
#include "board/see.h"
#include "control/thread.h"
#include "control/tt.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/tuning.h"

namespace vexmir {
namespace {

template <bool Pv, bool InCheck>
Value qsearch(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
    Move pv[PLY_LIMIT + 1];
    const int ply = ss->plyIndex;
    const Value oldAlpha = alpha;
    SearchThread& th = *pos.thread;

    // The child writes its line into this frame's array. Emptying our own line first covers the
    // case where no move raises alpha.
    if constexpr (Pv) {
        (ss + 1)->pvLine = pv;
        ss->pvLine[0] = NO_MOVE;
    }

    if (position_is_draw(pos, ply) || ply >= PLY_LIMIT)
        return ply >= PLY_LIMIT && !InCheck ? evaluate(pos) : DRAW_VALUE;

    const Key key = ss->key;
    bool found;
    TTEntry* tte = tt_probe(key, &found);
    ss->ttFound = found;
    const Move ttMove = found ? tte_move(tte) : NO_MOVE;
    const bool ttPv = found && tte_is_pv(tte);
    const Value ttValue = found ? fromStoredValue(tte_value(tte), ply, ss->halfmoveClock) : NO_VALUE;
    const int ttBound = found ? tte_bound(tte) : 0;
    // Depth 0 entries come from searches that include quiet checks or all evasions. They can serve
    // a request at -1, but not the reverse.
    const Depth storeDepth = InCheck || depth >= 0 ? 0 : -1;

    // The window is one point wide here, so a value above alpha is already at least beta and needs
    // a lower bound; otherwise an upper bound is needed.
    if (!Pv && ttValue != NO_VALUE && tte_depth(tte) >= storeDepth &&
        (ttBound & (ttValue > alpha ? LOWER_BOUND : UPPER_BOUND)))
        return ttValue;

    Value bestValue, futilityFloor;
    if constexpr (InCheck) {
        ss->staticValue = NO_VALUE;
        bestValue = futilityFloor = -INFINITE_VALUE;
    } else {
        Value staticValue;
        // After a null move only the side to move differs. If the parent scored x + TEMPO_BONUS,
        // this side scores -x + TEMPO_BONUS, which is 2 * TEMPO_BONUS minus the parent's value.
        if (found) {
            staticValue = tte_eval(tte);
            if (staticValue == NO_VALUE)
                staticValue = evaluate(pos);
        } else
            staticValue =
                (ss - 1)->playedMove == NULL_MOVE ? 2 * TEMPO_BONUS - (ss - 1)->staticValue : evaluate(pos);
        ss->staticValue = staticValue;
        bestValue = staticValue;
        if (ttValue != NO_VALUE && (ttBound & (ttValue > bestValue ? LOWER_BOUND : UPPER_BOUND)))
            bestValue = ttValue;

        if (bestValue >= beta) {
            // Stored only when the probe missed, so an existing entry is not replaced by a bare
            // evaluation.
            if (!found)
                tt_store(tte, key, toStoredValue(bestValue, ply), false, LOWER_BOUND, DEPTH_EVAL_ONLY,
                         NO_MOVE, staticValue);
            return bestValue;
        }
        if (Pv && bestValue > alpha)
            alpha = bestValue;
        futilityFloor = bestValue + QSEARCH_FUTILITY_MARGIN;
    }

    pick_init_qsearch(pos, ss, ttMove, depth);

    const Color us = pos.toMove;
    int moveCount = 0;
    Move bestMove = NO_MOVE;
    Move m;
    while ((m = next_move(pos, false)) != NO_MOVE) {
        const bool givesCheck = gives_check(pos, m);
        const int from = move_from(m), to = move_to(m);
        const Piece pc = pos.board[from];

        // Nothing is pruned while the best score is still a proven loss. In check it starts at
        // minus infinity, so a legal evasion must be searched first.
        if (bestValue > -TB_SCORE_MIN) {
            if (!InCheck && !givesCheck && futilityFloor > -KNOWN_WIN_VALUE &&
                !(type_of(pc) == PAWN && relative_rank(us, from) >= 4)) {
                if (moveCount > 1) {
                    moveCount++;
                    continue;
                }
                // With alpha 100 and a floor of -300, winning a piece worth 200 reaches only -100,
                // so the move is skipped. bestValue still rises to that estimate, keeping the
                // returned bound honest about what was skipped.
                Value captureEstimate = futilityFloor + PieceValue[EG][pos.board[to]];
                if (captureEstimate <= alpha) {
                    bestValue = bestValue > captureEstimate ? bestValue : captureEstimate;
                    moveCount++;
                    continue;
                }
                if (futilityFloor <= alpha && !see_test(pos, m, 1)) {
                    bestValue = bestValue > futilityFloor ? bestValue : futilityFloor;
                    moveCount++;
                    continue;
                }
            }
            if (!see_test(pos, m, 0)) {
                if (!InCheck)
                    moveCount++;
                continue;
            }
        }

        // The picker yields pseudo-legal moves, and testing legality this late spares the check
        // for moves already pruned.
        if (!is_legal(pos, m))
            continue;
        if (!InCheck)
            moveCount++;

        const bool capOrPromo = is_capture_or_promotion(pos, m);
        ss->playedMove = m;
        ss->contTable = &th.cmhBlock->v[InCheck][capOrPromo][pc][to];

        // Quiet moves are dropped when both previous plies' continuation tables rate them
        // negative; a sentinel's -1 counts as negative too.
        if (bestValue > -TB_SCORE_MIN && !capOrPromo && (*(ss - 1)->contTable)[pc][to] < 0 &&
            (*(ss - 2)->contTable)[pc][to] < 0)
            continue;

        // The key is computed before the move is made so that the table entry can be prefetched
        // early.
        const Key childKey = key_after(pos, m);
        tt_prefetch(childKey);
        evaluate_prefetch(pos, m);
        do_move(pos, m, givesCheck, childKey);
        Value value = givesCheck ? -qsearch<Pv, true>(pos, ss + 1, -beta, -alpha, depth - 1)
                                 : -qsearch<Pv, false>(pos, ss + 1, -beta, -alpha, depth - 1);
        undo_move(pos, m);

        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = m;
                if constexpr (Pv)
                    update_pv(ss->pvLine, m, (ss + 1)->pvLine);
                // Only a PV node can continue with a raised alpha; any other value above alpha is
                // a cutoff.
                if (Pv && value < beta)
                    alpha = value;
                else
                    break;
            }
        }
    }

    // Pruning requires a better score than this, so an untouched bestValue means that no legal
    // evasion exists.
    if (InCheck && bestValue == -INFINITE_VALUE)
        return mated_in(ply);

    // Compares with the original alpha, since the static value or a move may have raised it. For a
    // PV window of 10 to 50, a result of 30 is exact and 5 is an upper bound.
    const int bound = bestValue >= beta            ? LOWER_BOUND
                      : Pv && bestValue > oldAlpha ? EXACT_BOUND
                                                   : UPPER_BOUND;
    tt_store(tte, key, toStoredValue(bestValue, ply), ttPv, bound, storeDepth, bestMove, ss->staticValue);
    return bestValue;
}

} // namespace

Value qsearch_PV_true(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
    return qsearch<true, true>(pos, ss, alpha, beta, depth);
}
Value qsearch_PV_false(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
    return qsearch<true, false>(pos, ss, alpha, beta, depth);
}
// Non-PV callers pass only alpha; beta is fixed at alpha + 1, which the cutoff logic above depends
// on.
Value qsearch_NonPV_true(Position& pos, PlyState* ss, Value alpha, Depth depth) {
    return qsearch<false, true>(pos, ss, alpha, alpha + 1, depth);
}
Value qsearch_NonPV_false(Position& pos, PlyState* ss, Value alpha, Depth depth) {
    return qsearch<false, false>(pos, ss, alpha, alpha + 1, depth);
}

} // namespace vexmir
