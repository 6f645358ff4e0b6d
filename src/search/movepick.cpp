/*
 * Hands out the moves of a node one at a time, generating and scoring each group only when the
 * earlier ones have not ended the search of the node. A pick_init function stores the inputs and
 * first stage in the PlyState, and next_move resumes from that stage on each call, so the picker
 * keeps no state outside the stack entry. Main, evasion, quiescence and probcut pickers share the
 * code but run through separate stages. Lists of successive plies lie end to end, each beginning
 * at the previous ply's pickEnd, so pickEnd must be right whenever a move is returned.
 */
#include "search/movepick.h"

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/see.h"
#include "control/thread.h"
#include "eval/psqt.h"
#include "search/history.h"

namespace vexmir {
namespace {

ScoredMove* list_start(const PlyState* ss) {
    return (ss - 1)->pickEnd;
}

void score_captures(const Position& pos, ScoredMove* begin, ScoredMove* end) {
    const CaptureStats& stats = *pos.thread->captureStats;
    for (ScoredMove* p = begin; p < end; ++p) {
        Move m = p->move;
        // En passant and quiet promotions find an empty target square here, hence captured type 0
        // in the statistics.
        Piece captured = pos.board[move_to(m)];
        p->score =
            6 * PieceValue[MG][captured] + stats.v[pos.board[move_from(m)]][move_to(m)][type_of(captured)];
    }
}

int cont_entry(const PlyState* ss, int k, Piece pc, int to) {
    return (*(ss - k)->contTable)[pc][to];
}

void score_quiets(const Position& pos, const PlyState* ss, ScoredMove* begin, ScoredMove* end) {
    const SearchThread& th = *pos.thread;
    const std::int16_t* fromTo = th.fromToHistory->v[pos.toMove];
    const PieceToTable& h1 = *(ss - 1)->contTable;
    const PieceToTable& h2 = *(ss - 2)->contTable;
    const PieceToTable& h4 = *(ss - 4)->contTable;
    const PieceToTable& h6 = *(ss - 6)->contTable;
    const bool early = ss->pickPly < 4;
    // Grows by one for every three plies of depth and stops at 4: depth 7 gives 2, depth 12 and
    // above give 4, and depths below 3 ignore the early-ply table.
    const int earlyWeight = ss->pickDepth / 3 < 4 ? ss->pickDepth / 3 : 4;
    for (ScoredMove* p = begin; p < end; ++p) {
        Move m = p->move;
        Piece pc = pos.board[move_from(m)];
        int to = move_to(m);
        int score = fromTo[m & 4095] + 2 * (h1[pc][to] + h2[pc][to] + h4[pc][to]) + h6[pc][to];
        if (early)
            score += earlyWeight * th.earlyPlyHistory->v[ss->pickPly][m & 4095];
        p->score = score;
    }
}

void score_evasions(const Position& pos, const PlyState* ss, ScoredMove* begin, ScoredMove* end) {
    const std::int16_t* fromTo = pos.thread->fromToHistory->v[pos.toMove];
    for (ScoredMove* p = begin; p < end; ++p) {
        Move m = p->move;
        Piece pc = pos.board[move_from(m)];
        // Captures rank by victim, with the lower piece type first among equal victims.
        // Subtracting 2^28 puts the quiet moves behind them, since the two history terms together
        // stay below 50,000 in magnitude.
        if (is_capture(pos, m))
            p->score = PieceValue[MG][pos.board[move_to(m)]] - type_of(pc);
        else
            p->score = fromTo[m & 4095] + cont_entry(ss, 1, pc, move_to(m)) - (1 << 28);
    }
}

// Entries at or above limit are sorted to the front (descending, stable); the rest stay behind.
void partial_insertion_sort(ScoredMove* begin, ScoredMove* end, int limit) {
    // sortedEnd points at the last sorted entry, and the first entry counts as sorted whatever its
    // score. With limit 0, scores -5, -7, 3 become 3, -5, -7: the entry just past the sorted part
    // moves to the slot of 3, then 3 is inserted. The strict comparison keeps equal scores in
    // order.
    for (ScoredMove *sortedEnd = begin, *p = begin + 1; p < end; ++p)
        if (p->score >= limit) {
            ScoredMove tmp = *p;
            *p = *++sortedEnd;
            ScoredMove* q = sortedEnd;
            for (; q != begin && (q - 1)->score < tmp.score; --q)
                *q = *(q - 1);
            *q = tmp;
        }
}

// Swaps the best-scored remaining entry (first of equals) to pickCur and returns it.
Move select_best(PlyState* ss) {
    // Needs at least one remaining entry, which the callers' loop conditions ensure. The chosen
    // entry ends up at pickCur - 1, where its score can still be read.
    ScoredMove* best = ss->pickCur;
    for (ScoredMove* p = ss->pickCur + 1; p < ss->pickEnd; ++p)
        if (p->score > best->score)
            best = p;
    ScoredMove tmp = *best;
    *best = *ss->pickCur;
    *ss->pickCur = tmp;
    return (ss->pickCur++)->move;
}

bool quiet_candidate(const Position& pos, const PlyState* ss, Move m) {
    // Killers and counter moves come from other positions, so they may not fit this board. A move
    // that is a capture here is left to the capture stages.
    return m != NO_MOVE && m != ss->pickTtMove && is_pseudo_legal(pos, m) && !is_capture(pos, m);
}

} // namespace

void pick_init_main(Position& pos, PlyState* ss, Move ttMove, Depth depth, Move counterMove) {
    ss->pickDepth = depth;
    ss->pickPly = ss->plyIndex;
    ss->pickCounterMove = counterMove;
    // Copies are taken because killerMoves can change while the node is being searched, and the
    // quiet stage must skip exactly the moves that were offered earlier.
    ss->pickKillers[0] = ss->killerMoves[0];
    ss->pickKillers[1] = ss->killerMoves[1];
    ss->pickTtMove = ttMove;
    ss->pickStage = ss->checkingPieces ? STAGE_EVASION_TT : STAGE_MAIN_TT;
    // Without a usable table move the picker starts one stage later. This relies on every _TT
    // stage being directly followed by its _INIT stage in PickStage.
    if (ttMove == NO_MOVE || !is_pseudo_legal(pos, ttMove))
        ss->pickStage += 1;
}

void pick_init_qsearch(Position& pos, PlyState* ss, Move ttMove, Depth depth) {
    ss->pickTtMove = ttMove;
    ss->pickDepth = depth;
    ss->recaptureSq = move_to((ss - 1)->playedMove);
    ss->pickStage = ss->checkingPieces ? STAGE_EVASION_TT : STAGE_QSEARCH_TT;
    // From depth -5 down, outside check, only recaptures on the last destination square are tried.
    // A table move rejected for that reason is still skipped later, but the capture stage would
    // drop it as well.
    bool useTt = ttMove != NO_MOVE &&
                 (ss->checkingPieces || depth > -5 || move_to(ttMove) == ss->recaptureSq) &&
                 is_pseudo_legal(pos, ttMove);
    if (!useTt)
        ss->pickStage += 1;
}

void pick_init_probcut(Position& pos, PlyState* ss, Move ttMove, Value threshold) {
    ss->pickTtMove = ttMove;
    ss->pickThreshold = threshold;
    ss->pickStage = STAGE_PROBCUT_TT;
    // The table move must pass the same capture and exchange tests as the generated moves, so
    // skipping it later loses nothing.
    bool useTt = ttMove != NO_MOVE && is_pseudo_legal(pos, ttMove) && is_capture(pos, ttMove) &&
                 see_test(pos, ttMove, threshold);
    if (!useTt)
        ss->pickStage += 1;
}

Move next_move(Position& pos, bool noQuiets) {
    PlyState* ss = pos.st;
    for (;;) {
        switch (ss->pickStage) {
        case STAGE_MAIN_TT:
        case STAGE_EVASION_TT:
        case STAGE_QSEARCH_TT:
        case STAGE_PROBCUT_TT:
            // No list exists yet, but the child node starts its own list at this pickEnd, so it
            // has to be set before the move is returned.
            ss->pickEnd = list_start(ss);
            ss->pickStage += 1;
            return ss->pickTtMove;

        case STAGE_CAPTURE_INIT:
            ss->pickCur = ss->pickBadEnd = list_start(ss);
            ss->pickEnd = generate_captures(pos, ss->pickCur);
            score_captures(pos, ss->pickCur, ss->pickEnd);
            ss->pickStage = STAGE_GOOD_CAPTURES;
            break;

        case STAGE_GOOD_CAPTURES:
            while (ss->pickCur < ss->pickEnd) {
                Move m = select_best(ss);
                int score = (ss->pickCur - 1)->score;
                if (m == ss->pickTtMove)
                    continue;
                // A higher score tolerates a larger exchange loss: 2048 gives a threshold of -138,
                // while a negative score demands a gain. Failing captures are packed at the front
                // of the list, over entries already consumed, for STAGE_BAD_CAPTURES.
                if (see_test(pos, m, -69 * score / 1024))
                    return m;
                (ss->pickBadEnd++)->move = m;
            }
            // From here to the quiet moves, the stage names the step already tried, so the next
            // call resumes with the one after it.
            ss->pickStage = STAGE_KILLER0;
            if (quiet_candidate(pos, ss, ss->pickKillers[0]))
                return ss->pickKillers[0];
            [[fallthrough]];

        case STAGE_KILLER0:
            ss->pickStage = STAGE_KILLER1;
            if (quiet_candidate(pos, ss, ss->pickKillers[1]))
                return ss->pickKillers[1];
            [[fallthrough]];

        case STAGE_KILLER1: {
            ss->pickStage = STAGE_COUNTER;
            Move cm = ss->pickCounterMove;
            // Comparing with both killers prevents the same move from being returned twice.
            if (cm != ss->pickKillers[0] && cm != ss->pickKillers[1] && quiet_candidate(pos, ss, cm))
                return cm;
        }
            [[fallthrough]];

        case STAGE_COUNTER:
            if (!noQuiets) {
                // Quiets are written after the saved bad captures, which must survive until the
                // last stage.
                ss->pickCur = ss->pickBadEnd;
                ss->pickEnd = generate_quiets(pos, ss->pickCur);
                score_quiets(pos, ss, ss->pickCur, ss->pickEnd);
                // The limit falls with depth, from -3000 at depth 1 to -30000 at depth 10, so
                // deeper nodes sort more of the list.
                partial_insertion_sort(ss->pickCur, ss->pickEnd, -3000 * ss->pickDepth);
            }
            ss->pickStage = STAGE_QUIETS;
            [[fallthrough]];

        case STAGE_QUIETS:
            // Tested again on every call, so a caller can drop the remaining quiets halfway
            // through.
            if (!noQuiets)
                while (ss->pickCur < ss->pickEnd) {
                    Move m = (ss->pickCur++)->move;
                    if (m != ss->pickTtMove && m != ss->pickKillers[0] && m != ss->pickKillers[1] &&
                        m != ss->pickCounterMove)
                        return m;
                }
            ss->pickStage = STAGE_BAD_CAPTURES;
            // Back to the front, where the bad captures wait in the order they were rejected;
            // pickEnd stays beyond them, so child lists do not overwrite them.
            ss->pickCur = list_start(ss);
            [[fallthrough]];

        case STAGE_BAD_CAPTURES:
            if (ss->pickCur < ss->pickBadEnd)
                return (ss->pickCur++)->move;
            return NO_MOVE;

        case STAGE_EVASION_INIT:
            ss->pickCur = list_start(ss);
            ss->pickEnd = generate_evasions(pos, ss->pickCur);
            score_evasions(pos, ss, ss->pickCur, ss->pickEnd);
            ss->pickStage = STAGE_EVASIONS;
            [[fallthrough]];

        case STAGE_EVASIONS:
            while (ss->pickCur < ss->pickEnd) {
                Move m = select_best(ss);
                if (m != ss->pickTtMove)
                    return m;
            }
            return NO_MOVE;

        case STAGE_QCAPTURE_INIT:
            ss->pickCur = list_start(ss);
            ss->pickEnd = generate_captures(pos, ss->pickCur);
            score_captures(pos, ss->pickCur, ss->pickEnd);
            ss->pickStage = STAGE_QCAPTURES;
            [[fallthrough]];

        case STAGE_QCAPTURES:
            while (ss->pickCur < ss->pickEnd) {
                Move m = select_best(ss);
                if (m == ss->pickTtMove)
                    continue;
                if (ss->pickDepth <= -5 && move_to(m) != ss->recaptureSq)
                    continue;
                return m;
            }
            // Quiet checks are added only at depth 0 or above. They reuse the list space, as the
            // captures are finished, and come out unsorted.
            if (ss->pickDepth < 0)
                return NO_MOVE;
            ss->pickCur = list_start(ss);
            ss->pickEnd = generate_quiet_checks(pos, ss->pickCur);
            ss->pickStage = STAGE_QCHECKS;
            [[fallthrough]];

        case STAGE_QCHECKS:
            while (ss->pickCur < ss->pickEnd) {
                Move m = (ss->pickCur++)->move;
                if (m != ss->pickTtMove)
                    return m;
            }
            return NO_MOVE;

        case STAGE_PROBCUT_INIT:
            ss->pickCur = list_start(ss);
            ss->pickEnd = generate_captures(pos, ss->pickCur);
            score_captures(pos, ss->pickCur, ss->pickEnd);
            ss->pickStage = STAGE_PROBCUT_CAPTURES;
            [[fallthrough]];

        case STAGE_PROBCUT_CAPTURES:
            while (ss->pickCur < ss->pickEnd) {
                Move m = select_best(ss);
                // The stage is left unchanged on return, so the next call continues with the
                // remaining captures.
                if (m != ss->pickTtMove && see_test(pos, m, ss->pickThreshold))
                    return m;
            }
            return NO_MOVE;

        default:
            return NO_MOVE;
        }
    }
}

} // namespace vexmir
