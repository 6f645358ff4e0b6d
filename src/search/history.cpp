/*
 * Keeps the statistics that order and reduce moves in the search. Continuation blocks sit in a
 * growing global array indexed by thread, while the smaller tables are reached through the thread
 * itself. When a quiet move proves best, update_quiet_stats spreads its bonus over them and passes
 * the earlier plies to update_cm_stats; the move picker and the quiescence search read the scores
 * back.
 */
#include "search/history.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/huge_pages.h"
#include "board/position.h"
#include "control/thread.h"

namespace vexmir {

ContinuationBlock** cmhTables = nullptr;
int numCmhTables = 0;
int Reductions[256] = {};

namespace {

void fill_sentinels(ContinuationBlock* block) {
    for (int inCheck = 0; inCheck < 2; ++inCheck)
        for (int capture = 0; capture < 2; ++capture)
            std::memset(block->v[inCheck][capture][0][0], 0xFF, sizeof(PieceToTable));
}

} // namespace

void reductions_init(int threadCount) {
    double threadFactor = 21.3 + 2.0 * std::log(double(threadCount));
    // Starts at 1 because log(0) is not finite. With one thread the factor is 21.3, so i = 2 gives
    // log(2.17) * 21.3 = 16.5, stored as 16.
    for (int i = 1; i < 256; ++i)
        Reductions[i] = int(std::log(i + 0.25 * std::log(double(i))) * threadFactor);
}

ContinuationBlock* cmh_block_for(int idx) {
    if (idx >= numCmhTables) {
        int newCount = idx + 16;
        // calloc leaves new slots null, which marks an index without a block. Growth moves only
        // the array, so block pointers held elsewhere stay valid; index 16 on 16 slots grows it to
        // 32.
        auto* grown = static_cast<ContinuationBlock**>(std::calloc(std::size_t(newCount), sizeof(void*)));
        if (!grown) {
            std::fputs("Failed to allocate the continuation history.\n", stderr);
            std::exit(1);
        }
        if (cmhTables)
            std::memcpy(grown, cmhTables, std::size_t(numCmhTables) * sizeof(void*));
        std::free(cmhTables);
        cmhTables = grown;
        numCmhTables = newCount;
    }
    if (!cmhTables[idx]) {
        auto* block = static_cast<ContinuationBlock*>(huge_page_alloc(sizeof(ContinuationBlock)));
        if (!block) {
            std::fputs("Failed to allocate the continuation history.\n", stderr);
            std::exit(1);
        }
        fill_sentinels(block);
        cmhTables[idx] = block;
    }
    return cmhTables[idx];
}

void cmh_free_all() {
    for (int i = 0; i < numCmhTables; ++i)
        std::free(cmhTables[i]);
    std::free(cmhTables);
    cmhTables = nullptr;
    numCmhTables = 0;
}

void cmh_clear_all() {
    for (int i = 0; i < numCmhTables; ++i)
        if (cmhTables[i]) {
            std::memset(cmhTables[i], 0, sizeof(ContinuationBlock));
            // The memset also wiped the sentinels, so the refill has to come after it.
            fill_sentinels(cmhTables[i]);
        }
}

void early_ply_shift(EarlyPlyHistory& table) {
    std::memcpy(table.v[0], table.v[2], 2 * sizeof(table.v[0]));
    std::memset(table.v[2], 0, 2 * sizeof(table.v[0]));
}

void history_clear(SearchThread& thread) {
    std::memset(thread.counterMoveTable, 0, sizeof(CounterMoveTable));
    std::memset(thread.fromToHistory, 0, sizeof(FromToHistory));
    std::memset(thread.captureStats, 0, sizeof(CaptureStats));
    std::memset(thread.earlyPlyHistory, 0, sizeof(EarlyPlyHistory));
}

void update_cm_stats(PlyState* ss, int piece, int to, int bonus) {
    constexpr int Plies[4] = {1, 2, 4, 6};
    for (int i = 0; i < 4; ++i) {
        if (i == 2 && ss->checkingPieces)
            break;
        // Reaches back as far as ss - 6, so the stack needs that many entries before ss. An entry
        // at 14976, half the divisor, gains only 500 from a bonus of 1000.
        PlyState* earlier = ss - Plies[i];
        if (move_is_ok(earlier->playedMove))
            history_gravity((*earlier->contTable)[piece][to], bonus, CONTINUATION_DIVISOR);
    }
}

void update_quiet_stats(Position& pos, PlyState* ss, Move m, int bonus, int depth) {
    SearchThread& th = *pos.thread;
    // Shifting only for a new move keeps the two killers from becoming the same move.
    if (ss->killerMoves[0] != m) {
        ss->killerMoves[1] = ss->killerMoves[0];
        ss->killerMoves[0] = m;
    }
    const Color us = pos.toMove;
    const int from = move_from(m), to = move_to(m);
    const Piece pc = pos.board[from];
    update_from_to(*th.fromToHistory, us, m, bonus);
    update_cm_stats(ss, pc, to, bonus);
    // The reverse move gets the opposite bonus, except for pawns, which cannot go back. For 12 to
    // 28 the entry is 796 and the reverse is 1804.
    if (type_of(pc) != PAWN)
        history_gravity(th.fromToHistory->v[us][to * 64 + from], -bonus, FROM_TO_DIVISOR);
    const Move prev = (ss - 1)->playedMove;
    if (move_is_ok(prev)) {
        const int prevTo = move_to(prev);
        th.counterMoveTable->v[pos.board[prevTo]][prevTo] = m;
    }
    // The ply test also keeps the row index inside the four rows. Depth 12 gives historyBonus(5) =
    // 1105.
    if (depth >= 12 && ss->plyIndex <= 3)
        history_gravity(th.earlyPlyHistory->v[ss->plyIndex][m & 4095], historyBonus(depth - 7),
                        EARLY_PLY_DIVISOR);
}

} // namespace vexmir
