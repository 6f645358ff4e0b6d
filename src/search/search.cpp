#include "search/search.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/limits.h"
#include "board/move_do.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/repetition.h"
#include "board/see.h"
#include "control/rootmove.h"
#include "control/thread.h"
#include "control/timeman.h"
#include "control/tt.h"
#include "endgame/tablebase/tbprobe.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "search/history.h"
#include "search/movepick.h"
#include "search/qsearch.h"
#include "search/tuning.h"

namespace vexmir {

std::atomic<std::uint64_t> breadcrumbs[BREADCRUMB_COUNT];

namespace {

// Mixed into the key of a singular-verification node so that its result lives apart from the
// position's normal entry (the MMIX linear congruential constants).
constexpr Key EXCLUDED_MUL = 6364136223846793005ULL;
constexpr Key EXCLUDED_ADD = 1442695040888963407ULL;

struct Breadcrumb {
    std::atomic<std::uint64_t>* entry = nullptr; // set when this node owns the mark

    void release() {
        if (entry) {
            entry->store(0, std::memory_order_relaxed);
            entry = nullptr;
        }
    }
};

// What the transposition table holds for a node. key is the node's own key, which differs from the
// position's in a singular-verification search; value is NO_VALUE when nothing usable is stored.
struct TTProbe {
    TTEntry* entry;
    Key key;
    Value value;
    Move move;
    int bound;
    Depth depth;
    bool found;
};

// What the move loop knows of its node, for the pruning and the reduction of every move.
struct MoveLoop {
    const PieceToTable& h1; // continuation histories of the moves 1, 2, 4 and 6 plies back
    const PieceToTable& h2;
    const PieceToTable& h4;
    const PieceToTable& h6;
    Depth depth;
    bool improving;
    bool cutNode;
    bool othersExploring;     // another thread is searching this node now
    bool ttMoveCaptures;      // the table's move is a capture or promotion
    bool skipLateQuiets;      // enough moves tried: the picker skips the remaining quiet moves
    bool quietTtMoveExtended; // the table's move is quiet and was extended as singular
};

// The move being tried and what is known of it before it is made.
struct TriedMove {
    Move move;
    Piece mover;
    int to;
    bool capOrPromo;
    bool givesCheck;
};

template <bool Pv>
Value search(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth, bool cutNode);

// The histories after a cutoff by the table's move: a bonus when it beats beta (and a penalty for
// the parent's quiet move, refuted at once), a penalty for a quiet one that stays below. The end of
// the move loop teaches them in update_histories.
void update_tt_cut_stats(Position& pos, PlyState* ss, Move ttMove, Value ttValue, Value beta, Depth depth) {
    SearchThread& th = *pos.thread;
    const int prevTo = move_to((ss - 1)->playedMove);
    if (ttValue >= beta) {
        if (!is_capture_or_promotion(pos, ttMove))
            update_quiet_stats(pos, ss, ttMove, historyBonus(depth), depth);
        if ((ss - 1)->movesTried <= 2 && !ss->takenPiece)
            update_cm_stats(ss - 1, pos.board[prevTo], prevTo, -historyBonus(depth + 1));
    } else if (!is_capture_or_promotion(pos, ttMove)) {
        const int penalty = -historyBonus(depth);
        update_from_to(*th.fromToHistory, pos.toMove, ttMove, penalty);
        update_cm_stats(ss, pos.board[move_from(ttMove)], move_to(ttMove), penalty);
    }
}

// Tablebases inside the tree: a position of few enough pieces, right after a capture or pawn move
// and without castling rights, is scored by its WDL value (and by its DTM value where that table
// exists). Returns the value that ends the node, or NO_VALUE; a PV node keeps a bound that does not
// end it in bestValue (a lower one, also raising alpha) or maxValue (an upper one).
template <bool Pv>
Value probe_tablebases(Position& pos, PlyState* ss, const TTProbe& tt, Value& alpha, Value beta, Depth depth,
                       Value& bestValue, Value& maxValue) {
    const int pieces = popcount(all_pieces(pos));
    if (pieces > TB_Cardinality || (pieces == TB_Cardinality && depth < TB_ProbeDepth) ||
        ss->halfmoveClock != 0 || ss->castleRights != 0)
        return NO_VALUE;
    int success = 0;
    const int wdl = TB_probe_wdl(pos, &success);
    if (!success)
        return NO_VALUE;

    const int ply = ss->plyIndex;
    thread_counter_add(pos.thread->tbHitCount, 1);
    const int drawScore = TB_UseRule50 ? 1 : 0;
    Value value;
    int bound;
    if (wdl < -drawScore) {
        value = ply - TB_WIN_VALUE;
        bound = UPPER_BOUND;
    } else if (wdl > drawScore) {
        value = TB_WIN_VALUE - ply;
        bound = LOWER_BOUND;
    } else {
        value = 2 * drawScore * wdl;
        bound = EXACT_BOUND;
    }
    const Depth tbDepth = std::min(depth + TB_STORE_DEPTH_BONUS, TB_STORE_DEPTH_MAX);
    if (bound == EXACT_BOUND || (bound == LOWER_BOUND ? value >= beta : value <= alpha)) {
        tt_store(tt.entry, tt.key, toStoredValue(value, ply), ss->onPvLine, bound, tbDepth, NO_MOVE,
                 NO_VALUE);
        return value;
    }
    if (TB_CardinalityDTM >= pieces) {
        int dtmSuccess = 1;
        const Value v = wdl > 0 ? probe_dtm_win(pos, &dtmSuccess) : probe_dtm_loss(pos, &dtmSuccess);
        if (dtmSuccess) {
            const Value mateValue = wdl > 0 ? v - ply : v + ply;
            tt_store(tt.entry, tt.key, toStoredValue(mateValue, ply), ss->onPvLine, EXACT_BOUND, tbDepth,
                     NO_MOVE, NO_VALUE);
            return mateValue;
        }
    }
    if constexpr (Pv) {
        if (bound == LOWER_BOUND) {
            bestValue = value;
            alpha = alpha > value ? alpha : value;
        } else
            maxValue = value;
    }
    return NO_VALUE;
}

// The static value of a node out of check: from the table when it has one (in a non-PV node
// sharpened by a stored bound), else evaluated and stored. Sets ss->staticValue and returns the value
// the pruning uses; improving is set when it is above ours of two (or four) plies back. The change
// against the parent's static value teaches the parent's move's history.
template <bool Pv>
[[gnu::always_inline]] inline Value static_evaluation(Position& pos, PlyState* ss, const TTProbe& tt,
                                                      Depth depth, bool& improving) {
    Value eval;
    if (tt.found) {
        ss->staticValue = tte_eval(tt.entry);
        if (ss->staticValue == NO_VALUE)
            ss->staticValue = evaluate(pos);
        eval = ss->staticValue;
        if constexpr (!Pv) {
            if (eval == DRAW_VALUE)
                eval = search_draw_value(pos);
            if (tt.value != NO_VALUE && (tt.bound & (tt.value > eval ? LOWER_BOUND : UPPER_BOUND)))
                eval = tt.value;
        }
    } else {
        eval = (ss - 1)->playedMove == NULL_MOVE ? 2 * TEMPO_BONUS - (ss - 1)->staticValue : evaluate(pos);
        ss->staticValue = eval;
        tt_store(tt.entry, tt.key, NO_VALUE, ss->onPvLine, 0, DEPTH_EVAL_ONLY, NO_MOVE, eval);
    }

    const Move prevMove = (ss - 1)->playedMove;
    if (move_is_ok(prevMove) && !(ss - 1)->checkingPieces && !ss->takenPiece) {
        int bonus = -EVAL_HISTORY_SCALE * depth * ((ss - 1)->staticValue + ss->staticValue - 2 * TEMPO_BONUS);
        bonus = std::clamp(bonus, -EVAL_HISTORY_LIMIT, EVAL_HISTORY_LIMIT);
        update_from_to(*pos.thread->fromToHistory, ~pos.toMove, prevMove, bonus);
    }

    if ((ss - 2)->staticValue == NO_VALUE)
        improving = ss->staticValue > (ss - 4)->staticValue || (ss - 4)->staticValue == NO_VALUE;
    else
        improving = ss->staticValue > (ss - 2)->staticValue;
    return eval;
}

// Null move: when passing still leaves us at or above beta in a reduced search, a real move will
// too. Not after a null move, a move with a very good history, in a singular-verification search or
// without pieces (zugzwang). At high depth or near decisive scores a fail high is verified by a
// reduced search of the position itself, during which the side to move may not pass again.
// Returns the value that cuts the node, or NO_VALUE.
Value try_null_move(Position& pos, PlyState* ss, Value beta, Depth depth, Value eval, bool improving,
                    Move excluded, bool cutNode) {
    SearchThread& th = *pos.thread;
    const int ply = ss->plyIndex;
    const Color us = pos.toMove;
    if ((ss - 1)->playedMove == NULL_MOVE || (ss - 1)->moveHistoryScore > NULL_MOVE_MAX_PREV_HISTORY ||
        eval < beta || eval < ss->staticValue ||
        ss->staticValue < beta - NULL_MOVE_MARGIN_PER_DEPTH * depth - NULL_MOVE_MARGIN_IMPROVING * improving +
                              NULL_MOVE_MARGIN_PV * ss->onPvLine + NULL_MOVE_MARGIN_BASE ||
        excluded || !non_pawn_material(ss, us) || (ply < th.nullVerifyPly && us == th.nullVerifyColor))
        return NO_VALUE;

    const int gain = (eval - beta) / NULL_MOVE_GAIN_DIVISOR;
    const Depth R = (NULL_MOVE_R_BASE + NULL_MOVE_R_PER_DEPTH * depth) / 256 +
                    (gain < NULL_MOVE_GAIN_CAP ? gain : NULL_MOVE_GAIN_CAP);

    ss->playedMove = NULL_MOVE;
    ss->contTable = &th.cmhBlock->v[0][0][0][0];
    do_null_move(pos);
    tt_prefetch(pos.st->key);
    ss->pickEnd = (ss - 1)->pickEnd;
    Value nullResult = -search<false>(pos, ss + 1, -beta, -beta + 1, depth - R, !cutNode);
    undo_null_move(pos);

    if (nullResult < beta)
        return NO_VALUE;
    if (nullResult >= TB_SCORE_MIN)
        nullResult = beta;
    if (th.nullVerifyPly || (std::abs(beta) < KNOWN_WIN_VALUE && depth < NULL_MOVE_VERIFY_DEPTH))
        return nullResult;
    th.nullVerifyPly = ply + 3 * (depth - R) / 4;
    th.nullVerifyColor = us;
    const Value v = search<false>(pos, ss, beta - 1, beta, depth - R, false);
    th.nullVerifyPly = 0;
    return v >= beta ? nullResult : NO_VALUE;
}

// Probcut: a capture that beats beta by a margin in a quiescence search and then in a reduced
// search cuts the node; a deep enough table entry decides without searching. Returns the value that
// cuts the node, or NO_VALUE.
Value try_probcut(Position& pos, PlyState* ss, const TTProbe& tt, Value beta, Depth depth, bool improving,
                  Move excluded, bool cutNode) {
    SearchThread& th = *pos.thread;
    const Value probcutBound = beta + PROBCUT_MARGIN - PROBCUT_MARGIN_IMPROVING * improving;
    const bool ttDeepEnough = tt.found && tt.depth >= depth - PROBCUT_TT_DEPTH_CUT && tt.value != NO_VALUE;
    if (ttDeepEnough) {
        if (tt.value < probcutBound)
            return NO_VALUE;
        if (tt.move && is_capture_or_promotion(pos, tt.move))
            return probcutBound;
    }

    pick_init_probcut(pos, ss, tt.move, probcutBound - ss->staticValue);
    const std::uint8_t savedPv = ss->onPvLine;
    ss->onPvLine = false;
    const int probcutLimit = PROBCUT_CAPTURES * (1 + cutNode);
    int probcutCount = 0;
    Move m;
    while (probcutCount < probcutLimit && (m = next_move(pos, false)) != NO_MOVE) {
        if (m == excluded || !is_legal(pos, m))
            continue;
        probcutCount++;
        const Key childKey = key_after(pos, m);
        tt_prefetch(childKey);
        const bool givesCheck = gives_check(pos, m);
        ss->playedMove = m;
        ss->contTable = &th.cmhBlock->v[0][1][pos.board[move_from(m)]][move_to(m)];
        do_move(pos, m, givesCheck, childKey);
        Value value = givesCheck ? -qsearch_NonPV_true(pos, ss + 1, -probcutBound, 0)
                                 : -qsearch_NonPV_false(pos, ss + 1, -probcutBound, 0);
        if (value >= probcutBound)
            value = -search<false>(pos, ss + 1, -probcutBound, -probcutBound + 1, depth - PROBCUT_DEPTH_CUT,
                                   !cutNode);
        undo_move(pos, m);
        if (value >= probcutBound) {
            if (!ttDeepEnough)
                tt_store(tt.entry, tt.key, toStoredValue(value, ss->plyIndex), savedPv, LOWER_BOUND,
                         depth - PROBCUT_TT_DEPTH_CUT, m, ss->staticValue);
            return value;
        }
    }
    ss->onPvLine = savedPv;
    return NO_VALUE;
}

// Marks a node near the root as being searched by this thread. Returns whether another thread
// already searches it (this one then reduces more); crumb owns the mark when this thread set it.
bool claim_breadcrumb(Breadcrumb& crumb, Key nodeKey, int threadIdx) {
    const std::uint64_t claim = (nodeKey & ~Key(0xFFFF)) | std::uint64_t(threadIdx + 1);
    std::atomic<std::uint64_t>& entry = breadcrumbs[nodeKey & (BREADCRUMB_COUNT - 1)];
    std::uint64_t old = 0;
    if (entry.compare_exchange_strong(old, claim, std::memory_order_relaxed)) {
        crumb.entry = &entry;
        return false;
    }
    return ((old ^ claim) - 1) < 0xFFFF;
}

// Shallow-depth pruning: whether a move is not worth searching at all, judged at the depth its late
// reduction would leave. Captures and checks by their history and exchange value, quiet moves by
// their continuation histories, the static value's distance below alpha and their exchange value.
[[gnu::always_inline]] inline bool prune_at_shallow_depth(Position& pos, PlyState* ss, const MoveLoop& loop,
                                                          const TriedMove& tm, int moveCount, Value alpha) {
    const Depth depth = loop.depth;
    const Piece mover = tm.mover;
    const int to = tm.to;
    int reducedDepth = depth - 1 - lmrReduction(loop.improving, depth, moveCount);
    reducedDepth = reducedDepth > 0 ? reducedDepth : 0;
    if (tm.capOrPromo || tm.givesCheck) {
        if (!tm.givesCheck && reducedDepth < 1 &&
            pos.thread->captureStats->v[mover][to][type_of(pos.board[to])] < 0)
            return true;
        return !see_test(pos, tm.move, -SEE_CAPTURE_MARGIN_PER_DEPTH * depth);
    }
    const int contLimit = (ss - 1)->moveHistoryScore > 0 || (ss - 1)->movesTried == 1
                              ? CONTINUATION_PRUNE_DEPTH + 1
                              : CONTINUATION_PRUNE_DEPTH;
    if (reducedDepth < contLimit && loop.h1[mover][to] < 0 && loop.h2[mover][to] < 0)
        return true;
    if (!ss->checkingPieces && reducedDepth < QUIET_FUTILITY_MAX_DEPTH &&
        ss->staticValue + QUIET_FUTILITY_MARGIN + QUIET_FUTILITY_MARGIN_PER_DEPTH * reducedDepth <= alpha &&
        loop.h1[mover][to] + loop.h2[mover][to] + loop.h4[mover][to] + loop.h6[mover][to] / 2 <
            QUIET_FUTILITY_HISTORY_LIMIT)
        return true;
    const int capped = reducedDepth < SEE_QUIET_DEPTH_CAP ? reducedDepth : SEE_QUIET_DEPTH_CAP;
    return !see_test(pos, tm.move, -(SEE_QUIET_SCALE - capped) * reducedDepth * reducedDepth);
}

// Singular extension: the table's move is searched one ply deeper when every other move, in a
// reduced search without it, stays below a margin under its stored value. When instead the others
// also beat beta, the node is cut: returns that value (otherwise NO_VALUE). The move picker is put
// back as it was, past the table's move, for the loop to go on.
template <bool Pv>
Value singular_test(Position& pos, PlyState* ss, const TTProbe& tt, Move move, Value beta, Depth depth,
                    bool cutNode, bool onPv, Move counterMove, bool& extend) {
    const Value singularBound = Pv ? tt.value - 2 * depth : tt.value - ((4 + onPv) * depth) / 2;
    const Depth singularSearchDepth = Pv ? (depth - 1) / 2 : (depth - 1 + 3 * onPv) / 2;
    const Move savedCounter = ss->pickCounterMove;
    const Move savedKiller0 = ss->pickKillers[0], savedKiller1 = ss->pickKillers[1];
    auto restore_picker = [&] {
        pick_init_main(pos, ss, tt.move, depth, counterMove);
        ss->pickStage += 1;
        ss->pickCounterMove = savedCounter;
        ss->pickKillers[0] = savedKiller0;
        ss->pickKillers[1] = savedKiller1;
    };

    ss->skipMove = move;
    Value value =
        search<false>(pos, ss, singularBound - 1, singularBound, singularSearchDepth, Pv ? false : cutNode);
    ss->skipMove = NO_MOVE;
    if (value < singularBound)
        extend = true;
    else if (singularBound >= beta) {
        // Several moves beat beta even without the transposition-table move.
        return singularBound;
    } else if (tt.value >= beta) {
        restore_picker();
        ss->skipMove = move;
        value = search<false>(pos, ss, beta - 1, beta, (depth + 3) / 2, Pv ? false : cutNode);
        ss->skipMove = NO_MOVE;
        if (value >= beta)
            return beta;
    }
    restore_picker();
    return NO_VALUE;
}

// Late-move reduction, for a move already made: the depth of its first, null-window search, or 0
// when the move is searched at full depth straight away. Moves after the first few are reduced by
// the base amount for their number, less on the PV, for a good history or a singular table move,
// more in expected cut nodes, in stable late iterations and for quiet moves after a capturing
// table move.
template <bool Pv>
[[gnu::always_inline]] inline Depth late_move_depth(Position& pos, PlyState* ss, const MoveLoop& loop,
                                                    const TriedMove& tm, int moveCount, Value alpha,
                                                    Depth newDepth) {
    SearchThread& th = *pos.thread;
    const bool atRoot = Pv && ss->plyIndex == 0;
    const Depth depth = loop.depth;
    const Piece mover = tm.mover;
    const int to = tm.to;
    const Piece captured = pos.st->takenPiece;
    // The move is made: its side is no longer the one to move.
    const Color us = ~pos.toMove;
    if (depth < LMR_MIN_DEPTH || moveCount <= (atRoot ? 3 : 1))
        return 0;
    if (tm.capOrPromo && !loop.skipLateQuiets && ss->staticValue + PieceValue[EG][captured] > alpha &&
        (Pv || !loop.cutNode) &&
        (Pv || ss->onPvLine ||
         th.captureStats->v[mover][to][type_of(captured)] >= LMR_CAPTURE_HISTORY_LIMIT) &&
        (th.ttHitRate >> 16) > TT_HIT_RATE_LOW)
        return 0;

    int r = lmrReduction(loop.improving, depth, moveCount) + loop.othersExploring -
            (th.ttHitRate > TT_HIT_RATE_HIGH);
    if (ss->onPvLine)
        r -= 2;
    if ((atRoot || !Pv) && th.iterDepth >= LMR_LATE_ITERATION &&
        thread_counter_load(th.bestMoveSwitches) < LMR_STABLE_SWITCHES)
        r += 1;
    if (loop.skipLateQuiets && (Pv || !ss->onPvLine))
        r += 1;
    if (loop.quietTtMoveExtended)
        r -= 1;
    if ((ss - 1)->movesTried > LMR_PARENT_MOVE_COUNT)
        r -= 1;
    if (tm.capOrPromo) {
        if (!tm.givesCheck &&
            ss->staticValue + LMR_CAPTURE_FUTILITY_PER_DEPTH * depth + PieceValue[EG][captured] <= alpha)
            r += 1;
    } else {
        r += loop.ttMoveCaptures;
        if (atRoot)
            r += th.failHighCount * th.failHighCount * moveCount / LMR_ROOT_FAIL_HIGH_DIVISOR;
        if (!Pv && loop.cutNode)
            r += 2;
        else if (move_type(tm.move) == MOVE_NORMAL && !see_test(pos, make_move(to, move_from(tm.move)), 0))
            r -= 2 + ss->onPvLine - (type_of(mover) == PAWN);
        const int hs = from_to_score(*th.fromToHistory, us, tm.move) + loop.h1[mover][to] +
                       loop.h2[mover][to] + loop.h4[mover][to] - LMR_HISTORY_OFFSET;
        ss->moveHistoryScore = hs;
        if (hs >= LMR_HISTORY_GOOD && (ss - 1)->moveHistoryScore < LMR_PREV_HISTORY_BAD)
            r -= 1;
        else if ((ss - 1)->moveHistoryScore >= LMR_PREV_HISTORY_GOOD && hs < LMR_HISTORY_BAD)
            r += 1;
        r -= hs / LMR_HISTORY_DIVISOR;
    }
    const Depth d = newDepth - r;
    return d < 1 ? 1 : d > newDepth ? newDepth : d;
}

// Whether a root move is one of the lines this MultiPV pass searches (the root moves are legal).
bool in_root_group(const SearchThread& th, Move move) {
    for (int i = th.lineIndex; i < th.lineGroupEnd; ++i)
        if (th.rootList->moves[i].pv[0] == move)
            return true;
    return false;
}

// A root move's score and line after its search: the first move and any that raised alpha get the
// new line, every other one -INFINITE_VALUE so that a stable sort keeps it behind them.
void record_root_move(SearchThread& th, Move move, Value value, Value alpha, int moveCount, const Move* pv) {
    RootMove* rm = th.rootList->moves;
    while (rm->pv[0] != move)
        ++rm;
    if (moveCount == 1 || value > alpha) {
        rm->score = value;
        rm->maxPlyReached = th.maxPlyReached;
        rm->pv[0] = move;
        int len = 1;
        for (const Move* p = pv; *p && len < ROOT_PV_LENGTH; ++p)
            rm->pv[len++] = *p;
        rm->lineLength = len;
        if (moveCount > 1)
            thread_counter_add(th.bestMoveSwitches, 1);
    } else
        rm->score = -INFINITE_VALUE;
}

// The histories after the move loop of a node that tried moves. With a best move: it gets a bonus
// (a quiet one also as killer and counter move), the moves tried before it a penalty, and a previous
// quiet move refuted early a penalty. Without one: the previous move, which left us no good reply,
// gets a bonus.
template <bool Pv>
void update_histories(Position& pos, PlyState* ss, Move bestMove, Value bestValue, Value beta, Depth depth,
                      const Move* quiets, int quietCount, const Move* captures, int captureCount) {
    SearchThread& th = *pos.thread;
    const int prevTo = move_to((ss - 1)->playedMove);
    if (!bestMove) {
        if ((Pv || depth >= 3) && !ss->takenPiece)
            update_cm_stats(ss - 1, pos.board[prevTo], prevTo, historyBonus(depth));
        return;
    }
    const int bonus1 = historyBonus(depth + 1);
    const int bonus2 = bestValue > beta + HISTORY_BIG_CUT_MARGIN ? bonus1 : historyBonus(depth);
    if (!is_capture_or_promotion(pos, bestMove)) {
        update_quiet_stats(pos, ss, bestMove, bonus2, depth);
        for (int i = 0; i < quietCount; ++i) {
            const Move q = quiets[i];
            update_from_to(*th.fromToHistory, pos.toMove, q, -bonus2);
            update_cm_stats(ss, pos.board[move_from(q)], move_to(q), -bonus2);
        }
    } else
        history_gravity(th.captureStats->v[pos.board[move_from(bestMove)]][move_to(bestMove)]
                                          [type_of(pos.board[move_to(bestMove)])],
                        bonus1, CAPTURE_DIVISOR);
    for (int i = 0; i < captureCount; ++i) {
        const Move c = captures[i];
        history_gravity(
            th.captureStats->v[pos.board[move_from(c)]][move_to(c)][type_of(pos.board[move_to(c)])], -bonus1,
            CAPTURE_DIVISOR);
    }
    if (((ss - 1)->movesTried == 1 + (ss - 1)->ttFound || (ss - 1)->playedMove == (ss - 1)->killerMoves[0]) &&
        !ss->takenPiece)
        update_cm_stats(ss - 1, pos.board[prevTo], prevTo, -bonus1);
}

template <bool Pv>
Value search(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
    SearchThread& th = *pos.thread;
    const int ply = ss->plyIndex;
    const bool atRoot = Pv && ply == 0;

    // Step 1: an upcoming repetition. A reversible move of the side to move may repeat an earlier
    // position, so a draw is assured and alpha rises to it.
    if (!atRoot && alpha < DRAW_VALUE && has_upcoming_cycle(pos, ply)) {
        alpha = search_draw_value(pos);
        if (alpha >= beta)
            return alpha;
    }

    // Step 2: at the horizon, quiescence search takes over.
    if (depth <= 0) {
        if constexpr (Pv)
            return ss->checkingPieces ? qsearch_PV_true(pos, ss, alpha, beta, 0)
                                      : qsearch_PV_false(pos, ss, alpha, beta, 0);
        else
            return ss->checkingPieces ? qsearch_NonPV_true(pos, ss, alpha, 0)
                                      : qsearch_NonPV_false(pos, ss, alpha, 0);
    }

    Move pv[PLY_LIMIT + 1];
    Move quietsSearched[MAX_QUIETS_SEARCHED], capturesSearched[MAX_CAPTURES_SEARCHED];
    int quietCount = 0, captureCount = 0;

    int pvChildMaxDepth = atRoot ? depth : depth + 1;
    const bool inCheck = ss->checkingPieces != 0;
    const Color us = pos.toMove;
    ss->movesTried = 0;

    check_time(th);

    if (Pv && th.maxPlyReached < ply)
        th.maxPlyReached = ply;

    // Step 3: nodes that end at once: a stop, a draw by rule, the deepest ply, or a mate already
    // found nearer the root than any line from here could beat (mate-distance pruning).
    if (!atRoot) {
        if (Threads.stop.load(std::memory_order_relaxed) || position_is_draw(pos, ply) || ply >= PLY_LIMIT)
            return ply >= PLY_LIMIT && !inCheck ? evaluate(pos) : search_draw_value(pos);

        alpha = alpha > mated_in(ply) ? alpha : mated_in(ply);
        beta = beta < mate_in(ply + 1) ? beta : mate_in(ply + 1);
        if (alpha >= beta)
            return alpha;
    }

    (ss + 1)->onPvLine = false;
    (ss + 1)->skipMove = NO_MOVE;
    (ss + 2)->killerMoves[0] = (ss + 2)->killerMoves[1] = NO_MOVE;
    const int prevTo = move_to((ss - 1)->playedMove);
    if (!atRoot)
        (ss + 2)->moveHistoryScore = 0;

    // Step 4: the transposition table. A singular-verification search (one move excluded) has an
    // entry of its own. A deep enough entry whose bound settles the window ends a non-PV node.
    const Move excluded = ss->skipMove;
    const Key nodeKey = ss->key ^ (excluded ? Key(excluded) * EXCLUDED_MUL + EXCLUDED_ADD : 0);
    bool found;
    TTEntry* tte = tt_probe(nodeKey, &found);
    ss->ttFound = found;
    const TTProbe tt{
        .entry = tte,
        .key = nodeKey,
        .value = found && tte_value(tte) != NO_VALUE ? fromStoredValue(tte_value(tte), ply, ss->halfmoveClock)
                                                     : NO_VALUE,
        .move = atRoot  ? th.rootList->moves[th.lineIndex].pv[0]
                : found ? tte_move(tte)
                        : NO_MOVE,
        .bound = found ? tte_bound(tte) : 0,
        .depth = found ? tte_depth(tte) : -DEPTH_OFFSET,
        .found = found,
    };

    if (!excluded) {
        if constexpr (Pv)
            ss->onPvLine = true;
        else
            ss->onPvLine = found && tte_is_pv(tte);
    }

    if (depth > EARLY_PLY_MIN_DEPTH && ss->onPvLine && ply <= EARLY_PLY_MAX_PLY && !ss->takenPiece &&
        move_is_ok((ss - 1)->playedMove))
        history_gravity(th.earlyPlyHistory->v[ply - 1][(ss - 1)->playedMove & 4095],
                        historyBonus(depth - EARLY_PLY_BONUS_DEPTH_CUT), EARLY_PLY_DIVISOR);

    th.ttHitRate = ((th.ttHitRate * 4095) >> 12) + (found ? TT_HIT_WEIGHT : 0);

    if (!Pv && found && tt.value != NO_VALUE && tt.depth >= depth &&
        (tt.bound & (tt.value >= beta ? LOWER_BOUND : UPPER_BOUND))) {
        if (tt.move)
            update_tt_cut_stats(pos, ss, tt.move, tt.value, beta, depth);
        // Near the fifty-move limit a stored value may be from a line that no longer scores alike.
        if (ss->halfmoveClock < TT_CUTOFF_MAX_HALFMOVES)
            return tt.value;
    }

    Value bestValue = -INFINITE_VALUE;
    Value maxValue = INFINITE_VALUE;

    // Step 5: tablebases inside the tree.
    if (!atRoot && TB_Cardinality) {
        const Value tbValue = probe_tablebases<Pv>(pos, ss, tt, alpha, beta, depth, bestValue, maxValue);
        if (tbValue != NO_VALUE)
            return tbValue;
    }

    // Step 6: the static value, and whether it improved on our previous move's.
    Value eval = NO_VALUE;
    bool improving = false;
    if (inCheck) {
        ss->staticValue = NO_VALUE;
    } else {
        eval = static_evaluation<Pv>(pos, ss, tt, depth, improving);

        // Step 7: forward pruning of a non-PV node out of check.
        if constexpr (!Pv) {
            // Child futility: the static value is so far above beta that a quiet move will not drop it.
            if (depth < FUTILITY_MAX_DEPTH && eval < KNOWN_WIN_VALUE &&
                eval - FUTILITY_MARGIN_PER_DEPTH * (depth - improving) >= beta)
                return eval;

            const Value nullValue = try_null_move(pos, ss, beta, depth, eval, improving, excluded, cutNode);
            if (nullValue != NO_VALUE)
                return nullValue;

            if (depth > PROBCUT_MIN_DEPTH && std::abs(beta) < TB_SCORE_MIN) {
                const Value probcutValue =
                    try_probcut(pos, ss, tt, beta, depth, improving, excluded, cutNode);
                if (probcutValue != NO_VALUE)
                    return probcutValue;
            }
        }

        // Internal iterative reduction: without a move to try first the node is searched shallower.
        if (Pv && !tt.move && depth >= IIR_MIN_DEPTH)
            depth -= IIR_REDUCTION;
    }

    // Step 8: the move loop, in the picker's order: table move, good captures, killers and counter
    // move, quiet moves by history, bad captures.
    const Move counterMove = th.counterMoveTable->v[pos.board[prevTo]][prevTo];
    pick_init_main(pos, ss, tt.move, depth, counterMove);

    Breadcrumb crumb;
    MoveLoop loop{*(ss - 1)->contTable,
                  *(ss - 2)->contTable,
                  *(ss - 4)->contTable,
                  *(ss - 6)->contTable,
                  depth,
                  improving,
                  cutNode,
                  ply <= BREADCRUMB_MAX_PLY && claim_breadcrumb(crumb, nodeKey, th.idx),
                  tt.move && is_capture_or_promotion(pos, tt.move),
                  false,
                  false};

    const bool onPv = ss->onPvLine;
    int moveCount = 0;
    Move bestMove = NO_MOVE;
    const int lateMoveLimit =
        improving ? LATE_MOVE_BASE + depth * depth : (LATE_MOVE_BASE + depth * depth) / 2;

    Move move;
    while ((move = next_move(pos, loop.skipLateQuiets)) != NO_MOVE) {
        if (move == ss->skipMove)
            continue;
        if (atRoot ? !in_root_group(th, move) : !is_legal(pos, move))
            continue;

        ss->movesTried = ++moveCount;
        // The pruning and the extensions below give the memory time to fetch the child's entry.
        const Key childKey = key_after(pos, move);
        tt_prefetch(childKey);

        if (atRoot && th.idx == 0 && !Limits.quiet && time_elapsed() > CURRMOVE_AFTER_MS) {
            char text[8];
            std::printf("info depth %d currmove %s currmovenumber %d\n", depth,
                        uci_move(text, move, pos.chess960), moveCount + th.lineIndex);
            std::fflush(stdout);
        }

        if constexpr (Pv)
            (ss + 1)->pvLine = nullptr;

        const TriedMove tm{move, pos.board[move_from(move)], move_to(move),
                           is_capture_or_promotion(pos, move), gives_check(pos, move)};

        // Step 9: shallow-depth pruning, once a line that is not lost is in hand.
        if (!atRoot && non_pawn_material(ss, us) && bestValue > -TB_SCORE_MIN) {
            loop.skipLateQuiets = moveCount >= lateMoveLimit;
            if (prune_at_shallow_depth(pos, ss, loop, tm, moveCount, alpha))
                continue;
        }

        // Step 10: extensions: a singular table move, a safe check, a capture of a piece when little
        // material is left.
        int extension = 0;
        if (!atRoot && depth >= SINGULAR_MIN_DEPTH && move == tt.move && !ss->skipMove &&
            std::abs(tt.value) < KNOWN_WIN_VALUE && (tt.bound & LOWER_BOUND) &&
            tt.depth >= depth - SINGULAR_TT_DEPTH_CUT) {
            bool singular = false;
            const Value cut =
                singular_test<Pv>(pos, ss, tt, move, beta, depth, cutNode, onPv, counterMove, singular);
            if (cut != NO_VALUE) {
                crumb.release();
                return cut;
            }
            if (singular) {
                extension = 1;
                loop.quietTtMoveExtended = !loop.ttMoveCaptures;
            }
        } else if (tm.givesCheck &&
                   ((ss->kingBlockers[~us] & square_bb(move_from(move))) || see_test(pos, move, 0)))
            extension = 1;
        else if (PieceValue[EG][ss->takenPiece] > PAWN_VALUE_EG &&
                 non_pawn_material(ss) <= ENDGAME_EXTENSION_MAX_NPM)
            extension = 1;

        const Depth newDepth = depth - 1 + extension;

        ss->playedMove = move;
        ss->contTable = &th.cmhBlock->v[inCheck][tm.capOrPromo][tm.mover][tm.to];
        evaluate_prefetch(pos, move);
        do_move(pos, move, tm.givesCheck, childKey);
        if (atRoot)
            ss->key ^= pos.rootKeyNotRepeated;

        // Step 11: the searches of the move: a reduced null-window one for a late move, a full-depth
        // null-window one when that fails high or the move was not reduced, and a full-window one on
        // the PV for the first move and any that raised alpha.
        Value value = -INFINITE_VALUE;
        bool needFullSearch;
        const Depth reducedDepth = late_move_depth<Pv>(pos, ss, loop, tm, moveCount, alpha, newDepth);
        if (reducedDepth) {
            value = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, reducedDepth, true);
            needFullSearch = value > alpha && reducedDepth != newDepth;
        } else
            needFullSearch = Pv ? moveCount > 1 : true;

        if (needFullSearch) {
            value = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, Pv ? true : !cutNode);
            if (reducedDepth && !tm.capOrPromo)
                update_cm_stats(ss, tm.mover, tm.to,
                                value > alpha ? historyBonus(newDepth) : -historyBonus(newDepth));
        }

        if (Pv && (moveCount == 1 || (value > alpha && (atRoot || value < beta)))) {
            (ss + 1)->pvLine = pv;
            pv[0] = NO_MOVE;
            const Depth pvDepth = pvChildMaxDepth < newDepth ? pvChildMaxDepth : newDepth;
            value = -search<true>(pos, ss + 1, -beta, -alpha, pvDepth, false);
        }

        if (atRoot)
            ss->key ^= pos.rootKeyNotRepeated;
        undo_move(pos, move);

        if (Threads.stop.load(std::memory_order_relaxed)) {
            crumb.release();
            return DRAW_VALUE;
        }

        // Step 12: the result of the move: the root's record, a new best move, a raised alpha or a
        // cutoff; moves that did not become best are kept for the history penalties.
        if (atRoot)
            record_root_move(th, move, value, alpha, moveCount, pv);

        if (value > bestValue) {
            bestValue = value;
            if (value > alpha) {
                bestMove = move;
                if (Pv && !atRoot)
                    update_pv(ss->pvLine, move, (ss + 1)->pvLine);
                if (Pv && value < beta)
                    alpha = value;
                else {
                    ss->moveHistoryScore = 0;
                    break;
                }
            }
        }

        if (move != bestMove) {
            if (tm.capOrPromo) {
                if (captureCount < MAX_CAPTURES_SEARCHED)
                    capturesSearched[captureCount++] = move;
            } else if (quietCount < MAX_QUIETS_SEARCHED)
                quietsSearched[quietCount++] = move;
        }
    }

    crumb.release();

    // Step 13: the node's value (mate or stalemate without a legal move), the histories, whether
    // the node counts as on the PV from now on, and the table entry.
    if (!moveCount)
        bestValue = ss->skipMove ? alpha : inCheck ? mated_in(ply) : DRAW_VALUE;
    else
        update_histories<Pv>(pos, ss, bestMove, bestValue, beta, depth, quietsSearched, quietCount,
                             capturesSearched, captureCount);

    if constexpr (Pv)
        bestValue = bestValue < maxValue ? bestValue : maxValue;

    if (bestValue <= alpha)
        ss->onPvLine = ss->onPvLine || ((ss - 1)->onPvLine && depth > 3);
    else if (depth > 3)
        ss->onPvLine = ss->onPvLine && (ss + 1)->onPvLine;

    if (!ss->skipMove && !(atRoot && th.lineIndex != 0)) {
        const int bound = bestValue >= beta ? LOWER_BOUND : Pv && bestMove ? EXACT_BOUND : UPPER_BOUND;
        tt_store(tte, nodeKey, toStoredValue(bestValue, ply), ss->onPvLine, bound, depth, bestMove,
                 ss->staticValue);
    }
    return bestValue;
}

} // namespace

Value search_PV(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
    return search<true>(pos, ss, alpha, beta, depth, false);
}

Value search_NonPV(Position& pos, PlyState* ss, Value alpha, Depth depth, bool cutNode) {
    return search<false>(pos, ss, alpha, alpha + 1, depth, cutNode);
}

} // namespace vexmir
