/*
 * Takes a search from its root move list to the printed best move. The main thread sets up time,
 * hash table and contempt, tries the opening books, then wakes the other threads and runs the same
 * deepening loop as they do, each on its own position and root list. The loop keeps the best line
 * at the front of that list, which the reporting, the thread vote and the final answer all read.
 * The shared stop flag ends the loops, and it must be set and the helpers idle before their root
 * lists are compared.
 */
#include "control/iterdeep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "board/limits.h"
#include "board/move_do.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "book/polybook.h"
#include "control/rootmove.h"
#include "control/settings.h"
#include "control/tb_root.h"
#include "control/thread.h"
#include "control/timeman.h"
#include "control/tt.h"
#include "control/wdl.h"
#include "endgame/tablebase/tbprobe.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"
#include "search/history.h"
#include "search/search.h"

namespace vexmir {

namespace {

// Contempt of the current search in internal units; written by the main thread before the others
// are woken.
Value base_ct = 0;

// One less than PLY_LIMIT.
constexpr Depth MAX_ITERATION_DEPTH = 245;
// The table hit rate a search starts from, in the units of TT_HIT_WEIGHT: one half.
constexpr int TT_HIT_RATE_START = 2097152;
// Aspiration windows: from this depth on a line is searched in a window around its last score, this
// wide at first and widened by a quarter and this much after every fail.
constexpr Depth ASPIRATION_MIN_DEPTH = 4;
constexpr Value ASPIRATION_DELTA = 17;
constexpr Value ASPIRATION_WIDEN = 5;
// Dynamic contempt: the base contempt moves with the line's score, by up to this much ...
constexpr Value DYNAMIC_CONTEMPT_GAIN = 113;
// ... reaching half of it at a score this large.
constexpr Value DYNAMIC_CONTEMPT_HALF_SCORE = 147;
// A root move whose tablebase rank is this large or more has its value settled by the tables.
constexpr int TB_ORDER_SETTLED = 1001;
// Lines of a search that has run this long are reported at every fail and every finished line.
constexpr std::int64_t PV_EVERY_LINE_AFTER_MS = 3000;
// In the best-thread vote a score counts from this much above the lowest one.
constexpr int VOTE_SCORE_OFFSET = 14;

// The endgame half gets half the contempt, truncated toward zero: 49 gives the pair 49 and 24. For
// Black the packed word is negated, which negates both halves at once, to -49 and -24.
Score thread_contempt(Color rootSide, Value ct) {
    Score s = pack_score(ct, ct / 2);
    return rootSide == BLACK ? -s : s;
}

// The acquire load pairs with the release stores to the flag, so a thread that sees the stop also
// sees what was written before it.
bool stopped() {
    return Threads.stop.load(std::memory_order_acquire);
}

// Appends the transposition table's move for the position after the best move, when it is legal, so
// that a one-move line still gives a move to ponder on.
void extend_ponder_move(Position& pos, RootMove& rm) {
    const Move m = rm.pv[0];
    do_move(pos, m, gives_check(pos, m));
    bool found;
    TTEntry* tte = tt_probe(pos.st->key, &found);
    if (found) {
        // The entry may hold no move, or one that does not fit this position, so the move counts
        // only if the legal move list contains it.
        const Move reply = tte_move(tte);
        ScoredMove legal[MAX_MOVES];
        ScoredMove* end = generate_legal(pos, legal);
        for (ScoredMove* p = legal; p < end; ++p)
            if (p->move == reply && reply != NO_MOVE) {
                // Both callers come here with a one-move line, so the reply lands in pv[1] and the
                // length becomes 2.
                rm.pv[rm.lineLength++] = reply;
                break;
            }
    }
    undo_move(pos, m);
}

// Each thread votes for its first root move with a weight of score margin times finished depth,
// and votes for the same move add up. With a lowest score of 10, a thread at score 30 and depth 20
// adds (30 - 10 + 14) * 20 = 680, and the lowest one at depth 22 still adds 14 * 22 = 308. Call it
// only when the helpers are idle, since their lists are read without a lock.
SearchThread* pick_best_thread() {
    SearchThread* main = threads_main();
    const int n = Threads.threadCount;
    Value minScore = main->rootList->moves[0].score;
    for (int i = 1; i < n; ++i)
        if (Threads.threads[i]->rootList->moves[0].score < minScore)
            minScore = Threads.threads[i]->rootList->moves[0].score;

    // Vote totals by move, in order of first appearance (thread order).
    Move voteMove[MAX_THREADS];
    std::int64_t voteTotal[MAX_THREADS];
    int distinct = 0;
    // Returns the index of a move's total and opens a zeroed slot on first sight. After the voting
    // loop every thread's move has a slot, so the later lookups add none.
    auto slot_of = [&](Move m) {
        for (int k = 0; k < distinct; ++k)
            if (voteMove[k] == m)
                return k;
        voteMove[distinct] = m;
        voteTotal[distinct] = 0;
        return distinct++;
    };
    for (int i = 0; i < n; ++i) {
        const SearchThread* t = Threads.threads[i];
        const RootMove& rm = t->rootList->moves[0];
        voteTotal[slot_of(rm.pv[0])] +=
            std::int64_t(rm.score - minScore + VOTE_SCORE_OFFSET) * t->finishedDepth;
    }

    SearchThread* best = main;
    std::int64_t bestVote = voteTotal[slot_of(main->rootList->moves[0].pv[0])];
    for (int i = 1; i < n; ++i) {
        SearchThread* t = Threads.threads[i];
        const Value s = t->rootList->moves[0].score;
        const Value b = best->rootList->moves[0].score;
        const std::int64_t total = voteTotal[slot_of(t->rootList->moves[0].pv[0])];
        // While the best score so far is decisive, 31508 or more either way, votes do not count
        // here: only a higher score replaces it, so a nearer mate beats a farther one.
        if (std::abs(b) >= TB_WIN_BOUND + 1) {
            if (s > b)
                best = t;
        } else if (s >= TB_WIN_BOUND + 1) {
            // The first winning score takes over whatever the votes say. A losing one, in the next
            // branch, never displaces an undecided best.
            best = t;
            bestVote = total;
        } else if (s <= -(TB_WIN_BOUND + 1)) {
        } else if (total > bestVote) {
            // The comparison is strict, so on equal votes the earlier thread stays, starting with
            // the main thread.
            best = t;
            bestVote = total;
        }
    }
    return best;
}

} // namespace

// Reports the first MultiPV root lines of th; alpha and beta serve only to mark a score as a
// bound. It can also change the lines, because a mate line that is too short is completed in
// place, so callers must not treat it as pure output.
void uci_print_pv(SearchThread& th, Depth depth, Value alpha, Value beta) {
    if (Limits.silent)
        return;
    // A quiet search prints nothing but still completes its mate lines from the tablebases, as the
    // printing does, since that can change the move it plays and the lines it searches first.
    const bool quiet = Limits.quiet;
    const std::int64_t elapsed = quiet ? 0 : time_elapsed();
    const std::uint64_t nodes = quiet ? 0 : threads_nodes_searched();
    const std::uint64_t tbhits = quiet ? 0 : threads_tb_hits();
    const int count = th.rootList->count;
    int multiPV = option_value(OPT_MULTI_PV);
    multiPV = multiPV < count ? multiPV : count;
    const bool showWdl = option_value(OPT_UCI_SHOW_WDL) != 0;
    const int material = showWdl && !quiet ? wdl_material(th.pos) : 0;

    // Holding the stream lock over the whole loop keeps output of other threads from landing
    // between the parts of a line.
    if (!quiet)
        flockfile(stdout);
    for (int i = 0; i < multiPV; ++i) {
        RootMove& rm = th.rootList->moves[i];
        // A move without a score from this iteration is shown with its score from the previous one
        // and a depth one lower. At depth 1 there is no previous one, so lines after the first are
        // left out.
        const bool updated = rm.score != -INFINITE_VALUE;
        if (depth == 1 && i > 0 && !updated)
            continue;
        const Depth d = updated ? depth : (depth - 1 > 1 ? depth - 1 : 1);
        Value v = updated ? rm.score : rm.lastScore;
        if (v == -INFINITE_VALUE)
            v = 0;
        // Mate scores lie beyond TB_WIN_VALUE and are kept, as they say more than the tablebase
        // value that replaces the others.
        const bool tbAdjusted = TB_RootInTB && std::abs(v) <= TB_WIN_VALUE;
        if (tbAdjusted)
            v = rm.tbValue;
        // A mate score encodes its distance in plies: 31990 is 32000 - 10, so a line of 6 moves
        // stops short of the mate and is extended.
        if (std::abs(v) > MATE_BOUND && rm.lineLength < MATE_VALUE - std::abs(v) && TB_MaxCardinalityDTM >= 1)
            TB_expand_mate(th.pos, rm);
        if (quiet)
            continue;

        char valueText[24];
        std::printf("info depth %d seldepth %d multipv %d score %s", d, rm.maxPlyReached + 1, i + 1,
                    uci_value(valueText, v));
        // Only the line now being searched can be outside the window. After its last re-search the
        // score lies inside, and with an infinite window neither word appears.
        if (i == th.lineIndex && !tbAdjusted) {
            if (v >= beta)
                std::printf(" lowerbound");
            else if (v <= alpha)
                std::printf(" upperbound");
        }
        if (showWdl) {
            // A draw by the tablebases is as certain as a mate.
            const WdlPerMille w =
                tbAdjusted && v == DRAW_VALUE ? WdlPerMille{0, 1000, 0} : wdl_per_mille(v, material);
            std::printf(" wdl %d %d %d", w.win, w.draw, w.loss);
        }
        // The added millisecond keeps the division defined when no time has passed.
        std::printf(" nodes %llu nps %llu", (unsigned long long)nodes,
                    (unsigned long long)(nodes * 1000 / std::uint64_t(elapsed + 1)));
        if (elapsed > 999)
            std::printf(" hashfull %d", tt_hashfull());
        std::printf(" tbhits %llu time %lli pv", (unsigned long long)tbhits, (long long)(elapsed + 1));
        for (int k = 0; k < rm.lineLength; ++k) {
            char text[8];
            std::printf(" %s", uci_move(text, rm.pv[k], th.pos.chess960));
        }
        std::printf("\n");
    }
    if (quiet)
        return;
    std::fflush(stdout);
    funlockfile(stdout);
}

// Deepens one ply at a time until stopped, searching each MultiPV line in turn. It runs on every
// thread, but only the main one manages time, prints and keeps the values that outlast the search.
// The state stack must have 7 elements before the root and PLY_LIMIT after it.
void thread_search(SearchThread& th) {
    Position& pos = th.pos;
    PlyState* st = pos.st;
    const bool isMain = th.idx == 0;
    RootMoveList& roots = *th.rootList;
    Move rootPv[PLY_LIMIT + 1];

    // Only the fields from pvLine through pickPly are cleared. The keys and checkers before them
    // describe the game so far and must survive for repetition detection.
    const std::size_t searchBegin = offsetof(PlyState, pvLine);
    const std::size_t searchEnd = offsetof(PlyState, pickPly) + sizeof(st->pickPly);
    for (PlyState* p = st - 7; p <= st + 2; ++p) {
        std::memset(reinterpret_cast<char*>(p) + searchBegin, 0, searchEnd - searchBegin);
        p->netAccumulatorState[0] = p->netAccumulatorState[1] = 2;
    }
    // With the root's accumulators valid, a walk back from the tree ends there rather than in a refresh.
    if (nnue_is_loaded())
        nnue_update_accumulators(pos);
    // Plies before the root get a valid table, so looking back from the first plies meets no null
    // pointer. The element just before the root also supplies the start of the move buffer, since
    // each ply's list begins where the previous one ends.
    for (PlyState* p = st - 7; p < st; ++p)
        p->contTable = &th.cmhBlock->v[0][0][0][0];
    (st - 1)->pickEnd = th.moveList;
    for (int i = 0; i <= PLY_LIMIT; ++i)
        (st + i)->plyIndex = std::uint8_t(i);
    // The root line lives in this function's frame, so the pointer is good only until it returns.
    st->pvLine = rootPv;
    rootPv[0] = NO_MOVE;

    th.finishedDepth = 0;
    // The ring of recent values starts with the last search's score, or 0 when INFINITE_VALUE
    // marks that there is none, so early iterations have something to compare with.
    if (isMain)
        for (int& v : mainThread.recentValues)
            v = mainThread.lastScore == INFINITE_VALUE ? 0 : mainThread.lastScore;

    early_ply_shift(*th.earlyPlyHistory);
    int multiPV = option_value(OPT_MULTI_PV);
    multiPV = multiPV < roots.count ? multiPV : roots.count;
    th.ttHitRate = TT_HIT_RATE_START;

    const Color rootSide = pos.toMove;
    Value bestValue = -INFINITE_VALUE, alpha = -INFINITE_VALUE, beta = INFINITE_VALUE, delta = 0;
    int searchAgainCounter = 0;
    Move lastBestMove = NO_MOVE;
    int lastBestMoveDepth = 0;
    double totBestMoveChanges = 0, timeReduction = 1.0;
    int iterIdx = 0;

    // Only the main thread heeds the depth limit; the helpers go on until the stop flag, which the
    // main thread raises after its own loop.
    while (++th.iterDepth <= MAX_ITERATION_DEPTH && !stopped() &&
           !(isMain && Limits.depth && th.iterDepth > Limits.depth)) {
        // Halving every iteration makes older best-move changes fade: 4 changes count as 2 one
        // iteration later and as 1 after two.
        if (isMain)
            totBestMoveChanges /= 2;
        for (int i = 0; i < roots.count; ++i)
            roots.moves[i].lastScore = roots.moves[i].score;
        pos.contempt = thread_contempt(rootSide, base_ct);
        if (!Threads.deepenNext.load(std::memory_order_acquire))
            searchAgainCounter++;

        int pvFirst = 0;
        th.lineGroupEnd = 0;
        for (int lineIndex = 0; lineIndex < multiPV && !stopped(); ++lineIndex) {
            th.lineIndex = lineIndex;
            if (lineIndex == th.lineGroupEnd) {
                pvFirst = th.lineGroupEnd;
                th.lineGroupEnd = pvFirst + 1;
                while (th.lineGroupEnd < roots.count &&
                       roots.moves[th.lineGroupEnd].tbOrder == roots.moves[pvFirst].tbOrder)
                    th.lineGroupEnd++;
            }
            th.maxPlyReached = 0;
            RootMove& line = roots.moves[lineIndex];

            // Such a line needs no search. The window is opened fully so that the report does not
            // call its value a bound.
            if (std::abs(line.tbOrder) >= TB_ORDER_SETTLED) {
                line.score = bestValue = line.tbValue;
                alpha = -INFINITE_VALUE;
                beta = INFINITE_VALUE;
            } else {
                if (th.iterDepth >= ASPIRATION_MIN_DEPTH) {
                    const Value prev = line.lastScore;
                    delta = ASPIRATION_DELTA;
                    alpha =
                        prev - ASPIRATION_DELTA > -INFINITE_VALUE ? prev - ASPIRATION_DELTA : -INFINITE_VALUE;
                    beta =
                        prev + ASPIRATION_DELTA < INFINITE_VALUE ? prev + ASPIRATION_DELTA : INFINITE_VALUE;
                    // With a base of 49 and a last score of 147 this gives 49 + (113 - 24) * 147 /
                    // 294 = 93. The constant in the divisor keeps it above zero.
                    const Value dct = base_ct + ((DYNAMIC_CONTEMPT_GAIN - base_ct / 2) * prev) /
                                                    (std::abs(prev) + DYNAMIC_CONTEMPT_HALF_SCORE);
                    pos.contempt = thread_contempt(rootSide, dct);
                }
                th.failHighCount = 0;
                for (;;) {
                    // Each fail high in a row takes a ply off the re-search, as does each
                    // iteration begun with deepenNext unset: iteration 12 with one fail high and a
                    // counter of 2 searches at depth 9.
                    int adjustedDepth = th.iterDepth - th.failHighCount - searchAgainCounter;
                    adjustedDepth = adjustedDepth > 1 ? adjustedDepth : 1;
                    bestValue = search_PV(pos, st, alpha, beta, adjustedDepth);
                    // Sorting starts at the current line, so finished lines keep their places, and
                    // being stable it leaves moves of equal score in their earlier order. It comes
                    // before the stop test so that the list is in order even when the search is
                    // cut off.
                    stable_sort(roots.moves + lineIndex, th.lineGroupEnd - lineIndex);
                    if (stopped())
                        break;
                    if (isMain && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
                        time_elapsed() > PV_EVERY_LINE_AFTER_MS)
                        uci_print_pv(th, th.iterDepth, alpha, beta);
                    // On a fail low beta drops to the middle of the old window and alpha goes
                    // below the returned value: window 23 to 57, value 20 and delta 17 give 3 to
                    // 40.
                    if (bestValue <= alpha) {
                        beta = (alpha + beta) / 2;
                        alpha = bestValue - delta > -INFINITE_VALUE ? bestValue - delta : -INFINITE_VALUE;
                        th.failHighCount = 0;
                        // The score has dropped, so a pending stop at ponderhit is withdrawn and
                        // the search goes on.
                        if (isMain)
                            Threads.stopAtPonderhit.store(false, std::memory_order_release);
                    } else if (bestValue >= beta) {
                        // On a fail high alpha stays and only beta moves: value 60 with delta 17
                        // gives a beta of 77.
                        beta = bestValue + delta < INFINITE_VALUE ? bestValue + delta : INFINITE_VALUE;
                        th.failHighCount++;
                    } else
                        break;
                    // The step grows from 17 to 26, 37 and 51, so repeated fails soon reach a
                    // window wide enough.
                    delta += delta / 4 + ASPIRATION_WIDEN;
                }
            }

            // A later line can outscore an earlier one of its group, so the lines done so far are
            // put in order before they are reported.
            stable_sort(roots.moves + pvFirst, lineIndex - pvFirst + 1);
            if (isMain && (lineIndex + 1 == multiPV || stopped() || time_elapsed() > PV_EVERY_LINE_AFTER_MS))
                uci_print_pv(th, th.iterDepth, alpha, beta);
        }

        // An interrupted iteration does not count; this depth weighs the thread's vote.
        if (!stopped())
            th.finishedDepth = th.iterDepth;
        if (roots.moves[0].pv[0] != lastBestMove) {
            lastBestMove = roots.moves[0].pv[0];
            lastBestMoveDepth = th.iterDepth;
        }
        // A mate in N moves takes at most 2 * N plies: with a limit of 3, a value of 31995 is 5
        // plies away and ends the search for all threads.
        if (Limits.mate && bestValue >= MATE_BOUND && MATE_VALUE - bestValue <= 2 * Limits.mate)
            Threads.stop.store(true, std::memory_order_release);
        if (isMain) {
            // The slot read here is the oldest in the ring, and it is overwritten with the new
            // value only after the call.
            time_iteration_end(bestValue, mainThread.recentValues[iterIdx], lastBestMoveDepth,
                               th.finishedDepth, roots.count, &totBestMoveChanges, &timeReduction);
            mainThread.recentValues[iterIdx] = bestValue;
            iterIdx = (iterIdx + 1) % int(std::size(mainThread.recentValues));
        }
    }
    if (isMain)
        mainThread.lastTimeShrink = timeReduction;
}

// Runs on the main thread for one whole search. Even with no legal move or a book move it passes
// through the same waiting, stop and answer steps.
void mainthread_search() {
    SearchThread& main = *threads_main();
    Position& pos = main.pos;
    const Color us = pos.toMove;
    RootMoveList& roots = *main.rootList;

    time_init(us, pos.plyCount);
    tt_new_search();

    if (!Limits.quiet) {
        char modeLine[512];
        eval_mode_line(modeLine, sizeof modeLine, option_text(OPT_EVAL_FILE));
        std::fputs(modeLine, stdout);
        std::fflush(stdout);
    }

    // A score-only search wants the plain value of the position, not one biased against draws.
    base_ct = Limits.silent ? 0 : option_value(OPT_CONTEMPT) * PAWN_VALUE_EG / 100;
    if (Limits.infinite || option_value(OPT_UCI_ANALYSE_MODE)) {
        // With a named side the contempt follows that colour instead of the side to move. For
        // "white" with Black to move, 49 becomes -49 here, and thread_contempt negates it again to
        // +49, the same as with White to move.
        const char* side = option_text(OPT_ANALYSIS_CONTEMPT);
        if (!std::strcmp(side, "off"))
            base_ct = 0;
        else if (!std::strcmp(side, "white") && us == BLACK)
            base_ct = -base_ct;
        else if (!std::strcmp(side, "black") && us == WHITE)
            base_ct = -base_ct;
    }

    bool bookMove = false;
    if (roots.count > 0) {
        if (!Limits.infinite && !Limits.mate && !Limits.silent) {
            Move m = pb_probe(polybook, pos);
            if (!m)
                m = pb_probe(polybook2, pos);
            // The book move must be among the root moves, otherwise the normal search runs. It is
            // swapped to the front because the answer is read from there.
            for (int i = 0; m && i < roots.count; ++i)
                if (roots.moves[i].pv[0] == m) {
                    RootMove tmp = roots.moves[0];
                    roots.moves[0] = roots.moves[i];
                    roots.moves[i] = tmp;
                    bookMove = true;
                    break;
                }
        }
        if (!bookMove) {
            // The counters are cleared before any helper wakes, so that no change counted in this
            // search is lost.
            for (int i = 0; i < Threads.threadCount; ++i)
                thread_counter_store(Threads.threads[i]->bestMoveSwitches, 0);
            for (int i = 1; i < Threads.threadCount; ++i)
                thread_wake(Threads.threads[i], JOB_SEARCH);
            thread_search(main);
        }
    }

    // A ponder or infinite search never answers before "stop" or "ponderhit".
    pthread_mutex_lock(&Threads.lock);
    // The flags are tested and sleeping is set under one lock, so that code holding the same lock
    // sees the decision either not yet made or complete.
    if (!stopped() && (Threads.ponder.load(std::memory_order_acquire) || Limits.infinite)) {
        Threads.sleeping = true;
        pthread_mutex_unlock(&Threads.lock);
        pthread_mutex_lock(&main.mutex);
        // The loop rechecks the flag because a condition wait may return without a signal.
        while (!stopped())
            pthread_cond_wait(&main.wakeCond, &main.mutex);
        pthread_mutex_unlock(&main.mutex);
    } else
        pthread_mutex_unlock(&Threads.lock);

    // Helpers have no limit of their own besides the maximum depth, so the flag must be up before
    // waiting for them to become idle.
    Threads.stop.store(true, std::memory_order_release);

    // Mate or stalemate: a made-up entry with NO_MOVE gives the code below a line to read, so the
    // answer becomes "(none)".
    if (roots.count == 0) {
        RootMove& none = roots.moves[0];
        none.lineLength = 1;
        none.pv[0] = NO_MOVE;
        none.score = pos.st->checkingPieces ? -MATE_VALUE : DRAW_VALUE;
        roots.count = 1;
        char valueText[24];
        if (!Limits.quiet) {
            flockfile(stdout);
            std::printf("info depth 0 score %s", uci_value(valueText, none.score));
            // Mated or stalemated: the outcome is known.
            if (option_value(OPT_UCI_SHOW_WDL))
                std::fputs(none.score == DRAW_VALUE ? " wdl 0 1000 0" : " wdl 0 0 1000", stdout);
            std::printf("\n");
            std::fflush(stdout);
            funlockfile(stdout);
        }
    } else if (!bookMove)
        for (int i = 1; i < Threads.threadCount; ++i)
            thread_wait_idle(Threads.threads[i]);

    if (Limits.nodesPerMs)
        time_search_end(us);

    SearchThread* best = &main;
    // The vote is skipped with several lines or a fixed depth, where the main thread's own result
    // is the answer, and after a book move, when the helpers never ran.
    if (option_value(OPT_MULTI_PV) == 1 && !Limits.depth && !bookMove && roots.moves[0].pv[0] != NO_MOVE)
        best = pick_best_thread();
    mainThread.lastScore = best->rootList->moves[0].score;
    // The main thread printed its own lines, so a helper's line is reported before its move is
    // given as the answer.
    if (best != &main)
        uci_print_pv(*best, best->finishedDepth, -INFINITE_VALUE, INFINITE_VALUE);

    if (Limits.silent)
        return;
    RootMove& rm = best->rootList->moves[0];
    // The ponder move's probe touches the hash table's entry, so a quiet search makes it too: the
    // next search then finds the table as it would after a printed one.
    if (Limits.quiet) {
        if (rm.lineLength == 1 && rm.pv[0] != NO_MOVE)
            extend_ponder_move(pos, rm);
        return;
    }
    flockfile(stdout);
    char text[8];
    std::printf("bestmove %s", uci_move(text, rm.pv[0], pos.chess960));
    // The best move is already written, so looking up a reply cannot delay or alter it; the stream
    // lock keeps both halves on one line.
    if (rm.lineLength == 1 && rm.pv[0] != NO_MOVE)
        extend_ponder_move(pos, rm);
    if (rm.lineLength >= 2)
        std::printf(" ponder %s", uci_move(text, rm.pv[1], pos.chess960));
    std::printf("\n");
    std::fflush(stdout);
    funlockfile(stdout);
}

} // namespace vexmir
