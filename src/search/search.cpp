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
#include "control/iterdeep.h"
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

template <bool Pv>
Value search(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
    SearchThread& th = *pos.thread;
    const int ply = ss->plyIndex;
    const bool atRoot = Pv && ply == 0;

    // A reversible move of the side to move may repeat an earlier position: a draw is assured.
    if (!atRoot && alpha < DRAW_VALUE && has_upcoming_cycle(pos, ply)) {
        alpha = search_draw_value(pos);
        if (alpha >= beta)
            return alpha;
    }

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

    if (!atRoot) {
        if (Threads.stop.load(std::memory_order_relaxed) || position_is_draw(pos, ply) || ply >= PLY_LIMIT)
            return ply >= PLY_LIMIT && !inCheck ? evaluate(pos) : search_draw_value(pos);

        // Mate-distance pruning: no line from here can beat a mate already found nearer the root.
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

    // Transposition table.
    const Move excluded = ss->skipMove;
    const Key nodeKey = ss->key ^ (excluded ? Key(excluded) * EXCLUDED_MUL + EXCLUDED_ADD : 0);
    bool found;
    TTEntry* tte = tt_probe(nodeKey, &found);
    ss->ttFound = found;
    const Value ttValue = found && tte_value(tte) != NO_VALUE
                              ? fromStoredValue(tte_value(tte), ply, ss->halfmoveClock)
                              : NO_VALUE;
    const Move ttMove = atRoot ? th.rootList->moves[th.lineIndex].pv[0] : found ? tte_move(tte) : NO_MOVE;
    const int ttBound = found ? tte_bound(tte) : 0;
    const Depth ttDepth = found ? tte_depth(tte) : -DEPTH_OFFSET;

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

    if (!Pv && found && ttValue != NO_VALUE && ttDepth >= depth &&
        (ttBound & (ttValue >= beta ? LOWER_BOUND : UPPER_BOUND))) {
        if (ttMove) {
            if (ttValue >= beta) {
                if (!is_capture_or_promotion(pos, ttMove))
                    update_quiet_stats(pos, ss, ttMove, historyBonus(depth), depth);
                if ((ss - 1)->movesTried <= 2 && !ss->takenPiece)
                    update_cm_stats(ss - 1, pos.board[prevTo], prevTo, -historyBonus(depth + 1));
            } else if (!is_capture_or_promotion(pos, ttMove)) {
                int penalty = -historyBonus(depth);
                history_gravity(th.fromToHistory->v[us][ttMove & 4095], penalty, FROM_TO_DIVISOR);
                update_cm_stats(ss, pos.board[move_from(ttMove)], move_to(ttMove), penalty);
            }
        }
        // Near the fifty-move limit a stored value may be from a line that no longer scores alike.
        if (ss->halfmoveClock < TT_CUTOFF_MAX_HALFMOVES)
            return ttValue;
    }

    Value bestValue = -INFINITE_VALUE;
    Value maxValue = INFINITE_VALUE;

    // Tablebases inside the tree.
    if (!atRoot && TB_Cardinality) {
        const int pieces = popcount(all_pieces(pos));
        if (pieces <= TB_Cardinality && (pieces < TB_Cardinality || depth >= TB_ProbeDepth) &&
            ss->halfmoveClock == 0 && ss->castleRights == 0) {
            int success = 0;
            int wdl = TB_probe_wdl(pos, &success);
            if (success) {
                thread_counter_add(th.tbHitCount, 1);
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
                    tt_store(tte, nodeKey, toStoredValue(value, ply), ss->onPvLine, bound, tbDepth, NO_MOVE,
                             NO_VALUE);
                    return value;
                }
                if (TB_CardinalityDTM >= pieces) {
                    int dtmSuccess = 1;
                    Value v = wdl > 0 ? probe_dtm_win(pos, &dtmSuccess) : probe_dtm_loss(pos, &dtmSuccess);
                    if (dtmSuccess) {
                        Value mateValue = wdl > 0 ? v - ply : v + ply;
                        tt_store(tte, nodeKey, toStoredValue(mateValue, ply), ss->onPvLine, EXACT_BOUND,
                                 tbDepth, NO_MOVE, NO_VALUE);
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
            }
        }
    }

    // Static evaluation and forward pruning.
    Value eval = NO_VALUE;
    bool improving = false;
    if (inCheck) {
        ss->staticValue = NO_VALUE;
    } else {
        if (found) {
            ss->staticValue = tte_eval(tte);
            if (ss->staticValue == NO_VALUE)
                ss->staticValue = evaluate(pos);
            eval = ss->staticValue;
            if constexpr (!Pv) {
                if (eval == DRAW_VALUE)
                    eval = search_draw_value(pos);
                if (ttValue != NO_VALUE && (ttBound & (ttValue > eval ? LOWER_BOUND : UPPER_BOUND)))
                    eval = ttValue;
            }
        } else {
            eval =
                (ss - 1)->playedMove == NULL_MOVE ? 2 * TEMPO_BONUS - (ss - 1)->staticValue : evaluate(pos);
            ss->staticValue = eval;
            tt_store(tte, nodeKey, NO_VALUE, ss->onPvLine, 0, DEPTH_EVAL_ONLY, NO_MOVE, eval);
        }

        const Move prevMove = (ss - 1)->playedMove;
        if (move_is_ok(prevMove) && !(ss - 1)->checkingPieces && !ss->takenPiece) {
            int bonus =
                -EVAL_HISTORY_SCALE * depth * ((ss - 1)->staticValue + ss->staticValue - 2 * TEMPO_BONUS);
            bonus = std::clamp(bonus, -EVAL_HISTORY_LIMIT, EVAL_HISTORY_LIMIT);
            history_gravity(th.fromToHistory->v[~us][prevMove & 4095], bonus, FROM_TO_DIVISOR);
        }

        if ((ss - 2)->staticValue == NO_VALUE)
            improving = ss->staticValue > (ss - 4)->staticValue || (ss - 4)->staticValue == NO_VALUE;
        else
            improving = ss->staticValue > (ss - 2)->staticValue;

        if constexpr (!Pv) {
            // Child futility: the static value is so far above beta that a quiet move will not drop it.
            if (depth < FUTILITY_MAX_DEPTH && eval < KNOWN_WIN_VALUE &&
                eval - FUTILITY_MARGIN_PER_DEPTH * (depth - improving) >= beta)
                return eval;

            // Null move, verified at high depth or near decisive scores against zugzwang.
            if ((ss - 1)->playedMove != NULL_MOVE &&
                (ss - 1)->moveHistoryScore <= NULL_MOVE_MAX_PREV_HISTORY && eval >= beta &&
                eval >= ss->staticValue &&
                ss->staticValue >= beta - NULL_MOVE_MARGIN_PER_DEPTH * depth -
                                       NULL_MOVE_MARGIN_IMPROVING * improving +
                                       NULL_MOVE_MARGIN_PV * ss->onPvLine + NULL_MOVE_MARGIN_BASE &&
                !excluded && non_pawn_material(ss, us) &&
                (ply >= th.nullVerifyPly || us != th.nullVerifyColor)) {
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

                if (nullResult >= beta) {
                    if (nullResult >= TB_SCORE_MIN)
                        nullResult = beta;
                    if (th.nullVerifyPly ||
                        (std::abs(beta) < KNOWN_WIN_VALUE && depth < NULL_MOVE_VERIFY_DEPTH))
                        return nullResult;
                    th.nullVerifyPly = ply + 3 * (depth - R) / 4;
                    th.nullVerifyColor = us;
                    Value v = search<false>(pos, ss, beta - 1, beta, depth - R, false);
                    th.nullVerifyPly = 0;
                    if (v >= beta)
                        return nullResult;
                }
            }

            // Probcut: a capture that beats beta by a margin in a reduced search cuts the node.
            if (depth > PROBCUT_MIN_DEPTH && std::abs(beta) < TB_SCORE_MIN) {
                const Value probcutBound = beta + PROBCUT_MARGIN - PROBCUT_MARGIN_IMPROVING * improving;
                const bool ttDeepEnough =
                    found && ttDepth >= depth - PROBCUT_TT_DEPTH_CUT && ttValue != NO_VALUE;
                bool tryProbcut = true;
                if (ttDeepEnough) {
                    if (ttValue < probcutBound)
                        tryProbcut = false;
                    else if (ttMove && is_capture_or_promotion(pos, ttMove))
                        return probcutBound;
                }
                if (tryProbcut) {
                    pick_init_probcut(pos, ss, ttMove, probcutBound - ss->staticValue);
                    const std::uint8_t savedPv = ss->onPvLine;
                    ss->onPvLine = false;
                    const int probcutLimit = PROBCUT_CAPTURES * (1 + cutNode);
                    int probcutCount = 0;
                    Move m;
                    while (probcutCount < probcutLimit && (m = next_move(pos, false)) != NO_MOVE) {
                        if (m == excluded || !is_legal(pos, m))
                            continue;
                        probcutCount++;
                        const bool givesCheck = gives_check(pos, m);
                        ss->playedMove = m;
                        ss->contTable = &th.cmhBlock->v[0][1][pos.board[move_from(m)]][move_to(m)];
                        do_move(pos, m, givesCheck);
                        Value value = givesCheck ? -qsearch_NonPV_true(pos, ss + 1, -probcutBound, 0)
                                                 : -qsearch_NonPV_false(pos, ss + 1, -probcutBound, 0);
                        if (value >= probcutBound)
                            value = -search<false>(pos, ss + 1, -probcutBound, -probcutBound + 1,
                                                   depth - PROBCUT_DEPTH_CUT, !cutNode);
                        undo_move(pos, m);
                        if (value >= probcutBound) {
                            if (!ttDeepEnough)
                                tt_store(tte, nodeKey, toStoredValue(value, ply), savedPv, LOWER_BOUND,
                                         depth - PROBCUT_TT_DEPTH_CUT, m, ss->staticValue);
                            return value;
                        }
                    }
                    ss->onPvLine = savedPv;
                }
            }
        }

        // Internal iterative reduction: without a move to try first the node is searched shallower.
        if (Pv && !ttMove && depth >= IIR_MIN_DEPTH)
            depth -= IIR_REDUCTION;
    }

    // Move loop.
    const PieceToTable& h1 = *(ss - 1)->contTable;
    const PieceToTable& h2 = *(ss - 2)->contTable;
    const PieceToTable& h4 = *(ss - 4)->contTable;
    const PieceToTable& h6 = *(ss - 6)->contTable;

    const Move counterMove = th.counterMoveTable->v[pos.board[prevTo]][prevTo];
    pick_init_main(pos, ss, ttMove, depth, counterMove);
    const bool ttMoveCaptures = ttMove && is_capture_or_promotion(pos, ttMove);

    bool othersExploring = false;
    Breadcrumb crumb;
    if (ply <= BREADCRUMB_MAX_PLY) {
        const std::uint64_t claim = (nodeKey & ~Key(0xFFFF)) | std::uint64_t(th.idx + 1);
        std::atomic<std::uint64_t>& entry = breadcrumbs[nodeKey & (BREADCRUMB_COUNT - 1)];
        std::uint64_t old = 0;
        if (entry.compare_exchange_strong(old, claim, std::memory_order_relaxed))
            crumb.entry = &entry;
        else
            othersExploring = ((old ^ claim) - 1) < 0xFFFF;
    }

    const bool onPv = ss->onPvLine;
    int moveCount = 0;
    bool skipLateQuiets = false, quietTtMoveExtended = false;
    Move bestMove = NO_MOVE;
    const int lateMoveLimit =
        improving ? LATE_MOVE_BASE + depth * depth : (LATE_MOVE_BASE + depth * depth) / 2;
    const Value singularBound = Pv ? ttValue - 2 * depth : ttValue - ((4 + onPv) * depth) / 2;
    const Depth singularSearchDepth = Pv ? (depth - 1) / 2 : (depth - 1 + 3 * onPv) / 2;
    const RootMoveList* rootList = th.rootList;

    auto restore_picker = [&](Move savedCounter, Move savedKiller0, Move savedKiller1) {
        pick_init_main(pos, ss, ttMove, depth, counterMove);
        ss->pickStage += 1;
        ss->pickCounterMove = savedCounter;
        ss->pickKillers[0] = savedKiller0;
        ss->pickKillers[1] = savedKiller1;
    };

    Move move;
    while ((move = next_move(pos, skipLateQuiets)) != NO_MOVE) {
        if (move == ss->skipMove)
            continue;
        if (atRoot) {
            bool inGroup = false;
            for (int i = th.lineIndex; i < th.lineGroupEnd && !inGroup; ++i)
                inGroup = rootList->moves[i].pv[0] == move;
            if (!inGroup)
                continue;
        } else if (!is_legal(pos, move))
            continue;

        ss->movesTried = ++moveCount;

        if (atRoot && th.idx == 0 && time_elapsed() > CURRMOVE_AFTER_MS) {
            char text[8];
            std::printf("info depth %d currmove %s currmovenumber %d\n", depth,
                        uci_move(text, move, pos.chess960), moveCount + th.lineIndex);
            std::fflush(stdout);
        }

        if constexpr (Pv)
            (ss + 1)->pvLine = nullptr;

        const bool capOrPromo = is_capture_or_promotion(pos, move);
        const Piece mover = pos.board[move_from(move)];
        const int to = move_to(move);
        const bool givesCheck = gives_check(pos, move);

        // Shallow-depth pruning.
        if (!atRoot && non_pawn_material(ss, us) && bestValue > -TB_SCORE_MIN) {
            skipLateQuiets = moveCount >= lateMoveLimit;
            int reducedDepth = depth - 1 - lmrReduction(improving, depth, moveCount);
            reducedDepth = reducedDepth > 0 ? reducedDepth : 0;
            if (capOrPromo || givesCheck) {
                if (!givesCheck && reducedDepth < 1 &&
                    th.captureStats->v[mover][to][type_of(pos.board[to])] < 0)
                    continue;
                if (!see_test(pos, move, -SEE_CAPTURE_MARGIN_PER_DEPTH * depth))
                    continue;
            } else {
                const int contLimit = (ss - 1)->moveHistoryScore > 0 || (ss - 1)->movesTried == 1
                                          ? CONTINUATION_PRUNE_DEPTH + 1
                                          : CONTINUATION_PRUNE_DEPTH;
                if (reducedDepth < contLimit && h1[mover][to] < 0 && h2[mover][to] < 0)
                    continue;
                if (!inCheck && reducedDepth < QUIET_FUTILITY_MAX_DEPTH &&
                    ss->staticValue + QUIET_FUTILITY_MARGIN +
                            QUIET_FUTILITY_MARGIN_PER_DEPTH * reducedDepth <=
                        alpha &&
                    h1[mover][to] + h2[mover][to] + h4[mover][to] + h6[mover][to] / 2 <
                        QUIET_FUTILITY_HISTORY_LIMIT)
                    continue;
                const int capped = reducedDepth < SEE_QUIET_DEPTH_CAP ? reducedDepth : SEE_QUIET_DEPTH_CAP;
                if (!see_test(pos, move, -(SEE_QUIET_SCALE - capped) * reducedDepth * reducedDepth))
                    continue;
            }
        }

        // Extensions.
        int extension = 0;
        if (!atRoot && depth >= SINGULAR_MIN_DEPTH && move == ttMove && !ss->skipMove &&
            std::abs(ttValue) < KNOWN_WIN_VALUE && (ttBound & LOWER_BOUND) &&
            ttDepth >= depth - SINGULAR_TT_DEPTH_CUT) {
            const Move savedCounter = ss->pickCounterMove;
            const Move savedKiller0 = ss->pickKillers[0], savedKiller1 = ss->pickKillers[1];
            ss->skipMove = move;
            Value value = search<false>(pos, ss, singularBound - 1, singularBound, singularSearchDepth,
                                        Pv ? false : cutNode);
            ss->skipMove = NO_MOVE;
            if (value < singularBound) {
                extension = 1;
                quietTtMoveExtended = !ttMoveCaptures;
            } else if (singularBound >= beta) {
                // Several moves beat beta even without the transposition-table move.
                crumb.release();
                return singularBound;
            } else if (ttValue >= beta) {
                restore_picker(savedCounter, savedKiller0, savedKiller1);
                ss->skipMove = move;
                value = search<false>(pos, ss, beta - 1, beta, (depth + 3) / 2, Pv ? false : cutNode);
                ss->skipMove = NO_MOVE;
                if (value >= beta) {
                    crumb.release();
                    return beta;
                }
            }
            restore_picker(savedCounter, savedKiller0, savedKiller1);
        } else if (givesCheck &&
                   ((ss->kingBlockers[~us] & square_bb(move_from(move))) || see_test(pos, move, 0)))
            extension = 1;
        else if (PieceValue[EG][ss->takenPiece] > PAWN_VALUE_EG &&
                 non_pawn_material(ss) <= ENDGAME_EXTENSION_MAX_NPM)
            extension = 1;

        const Depth newDepth = depth - 1 + extension;

        ss->playedMove = move;
        ss->contTable = &th.cmhBlock->v[inCheck][capOrPromo][mover][to];
        do_move(pos, move, givesCheck);
        if (atRoot)
            ss->key ^= pos.rootKeyNotRepeated;

        const Piece captured = pos.st->takenPiece;
        Value value = -INFINITE_VALUE;
        bool needFullSearch, reducedSearched = false;
        if (depth >= LMR_MIN_DEPTH && moveCount > (atRoot ? 3 : 1) &&
            (!capOrPromo || skipLateQuiets || ss->staticValue + PieceValue[EG][captured] <= alpha ||
             (!Pv && cutNode) ||
             (!Pv && !ss->onPvLine &&
              th.captureStats->v[mover][to][type_of(captured)] < LMR_CAPTURE_HISTORY_LIMIT) ||
             (th.ttHitRate >> 16) <= TT_HIT_RATE_LOW)) {
            int r = lmrReduction(improving, depth, moveCount) + othersExploring -
                    (th.ttHitRate > TT_HIT_RATE_HIGH);
            if (ss->onPvLine)
                r -= 2;
            if ((atRoot || !Pv) && th.iterDepth >= LMR_LATE_ITERATION &&
                thread_counter_load(th.bestMoveSwitches) < LMR_STABLE_SWITCHES)
                r += 1;
            if (skipLateQuiets && (Pv || !ss->onPvLine))
                r += 1;
            if (quietTtMoveExtended)
                r -= 1;
            if ((ss - 1)->movesTried > LMR_PARENT_MOVE_COUNT)
                r -= 1;
            if (capOrPromo) {
                if (!givesCheck &&
                    ss->staticValue + LMR_CAPTURE_FUTILITY_PER_DEPTH * depth + PieceValue[EG][captured] <=
                        alpha)
                    r += 1;
            } else {
                r += ttMoveCaptures;
                if (atRoot)
                    r += th.failHighCount * th.failHighCount * moveCount / LMR_ROOT_FAIL_HIGH_DIVISOR;
                if (!Pv && cutNode)
                    r += 2;
                else if (move_type(move) == MOVE_NORMAL && !see_test(pos, make_move(to, move_from(move)), 0))
                    r -= 2 + ss->onPvLine - (type_of(mover) == PAWN);
                const int hs = th.fromToHistory->v[us][move & 4095] + h1[mover][to] + h2[mover][to] +
                               h4[mover][to] - LMR_HISTORY_OFFSET;
                ss->moveHistoryScore = hs;
                if (hs >= LMR_HISTORY_GOOD && (ss - 1)->moveHistoryScore < LMR_PREV_HISTORY_BAD)
                    r -= 1;
                else if ((ss - 1)->moveHistoryScore >= LMR_PREV_HISTORY_GOOD && hs < LMR_HISTORY_BAD)
                    r += 1;
                r -= hs / LMR_HISTORY_DIVISOR;
            }
            Depth d = newDepth - r;
            d = d < 1 ? 1 : d > newDepth ? newDepth : d;
            value = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, d, true);
            needFullSearch = value > alpha && d != newDepth;
            reducedSearched = true;
        } else
            needFullSearch = Pv ? moveCount > 1 : true;

        if (needFullSearch) {
            value = -search<false>(pos, ss + 1, -(alpha + 1), -alpha, newDepth, Pv ? true : !cutNode);
            if (reducedSearched && !capOrPromo)
                update_cm_stats(ss, mover, to,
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

        if (atRoot) {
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
            if (capOrPromo) {
                if (captureCount < MAX_CAPTURES_SEARCHED)
                    capturesSearched[captureCount++] = move;
            } else if (quietCount < MAX_QUIETS_SEARCHED)
                quietsSearched[quietCount++] = move;
        }
    }

    crumb.release();

    if (!moveCount)
        bestValue = ss->skipMove ? alpha : inCheck ? mated_in(ply) : DRAW_VALUE;
    else if (bestMove) {
        const int bonus1 = historyBonus(depth + 1);
        const int bonus2 = bestValue > beta + HISTORY_BIG_CUT_MARGIN ? bonus1 : historyBonus(depth);
        if (!is_capture_or_promotion(pos, bestMove)) {
            update_quiet_stats(pos, ss, bestMove, bonus2, depth);
            for (int i = 0; i < quietCount; ++i) {
                const Move q = quietsSearched[i];
                history_gravity(th.fromToHistory->v[us][q & 4095], -bonus2, FROM_TO_DIVISOR);
                update_cm_stats(ss, pos.board[move_from(q)], move_to(q), -bonus2);
            }
        } else
            history_gravity(th.captureStats->v[pos.board[move_from(bestMove)]][move_to(bestMove)]
                                              [type_of(pos.board[move_to(bestMove)])],
                            bonus1, CAPTURE_DIVISOR);
        for (int i = 0; i < captureCount; ++i) {
            const Move c = capturesSearched[i];
            history_gravity(
                th.captureStats->v[pos.board[move_from(c)]][move_to(c)][type_of(pos.board[move_to(c)])],
                -bonus1, CAPTURE_DIVISOR);
        }
        if (((ss - 1)->movesTried == 1 + (ss - 1)->ttFound ||
             (ss - 1)->playedMove == (ss - 1)->killerMoves[0]) &&
            !ss->takenPiece)
            update_cm_stats(ss - 1, pos.board[prevTo], prevTo, -bonus1);
    } else if ((Pv || depth >= 3) && !ss->takenPiece)
        update_cm_stats(ss - 1, pos.board[prevTo], prevTo, historyBonus(depth));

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
