#include "control/search_launch.h"

#include <cstring>

#include "board/limits.h"
#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/iterdeep.h"
#include "control/rootmove.h"
#include "control/settings.h"
#include "control/tb_root.h"
#include "control/thread.h"
#include "control/timeman.h"
#include "control/tt.h"
#include "endgame/tablebase/tbprobe.h"
#include "search/history.h"
#include "search/search.h"

namespace vexmir {
namespace {

// History states copied in front of every thread's root. The thread stacks leave room for this many
// plus the deepest line; the front end keeps at most this many states of game history.
constexpr int MAX_HISTORY_STATES = 100;

// Wakes the main thread where it sleeps on a finished ponder or infinite search; the caller holds
// Threads.lock, so that the main thread cannot be between its test of the flag and its sleep.
void wake_sleeping_main() {
    if (!Threads.sleeping)
        return;
    SearchThread* main = threads_main();
    pthread_mutex_lock(&main->mutex);
    pthread_cond_broadcast(&main->wakeCond);
    pthread_mutex_unlock(&main->mutex);
    Threads.sleeping = false;
}

// Everything of search_start but the wake: the search is ready to run on the main thread's data.
void prepare_search(Position& pos, bool ponder) {
    SearchThread* main = threads_main();
    search_wait();

    Threads.stopAtPonderhit.store(false, std::memory_order_release);
    Threads.stop.store(false, std::memory_order_release);
    Threads.deepenNext.store(true, std::memory_order_release);
    Threads.ponder.store(ponder, std::memory_order_release);
    for (auto& crumb : breadcrumbs)
        crumb.store(0, std::memory_order_relaxed);

    ScoredMove legal[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, legal);
    RootMoveList& mainRoots = *main->rootList;
    int n = 0;
    for (ScoredMove* p = legal; p < end; ++p) {
        bool keep = Limits.searchmoveCount == 0;
        for (int i = 0; i < Limits.searchmoveCount && i < 256 && !keep; ++i)
            keep = Limits.searchmoves[i] == p->move;
        if (keep)
            mainRoots.moves[n++].pv[0] = p->move;
    }
    mainRoots.count = n;
    for (int i = 0; i < n; ++i)
        mainRoots.moves[i].tbOrder = mainRoots.moves[i].tbValue = 0;

    if (TB_setup_search(pos, mainRoots.moves, n))
        stable_sort(mainRoots.moves, n);
    else
        for (int i = 0; i < n; ++i)
            mainRoots.moves[i].tbOrder = 0;

    // The repetition tests look back reversiblePlies states, so that many (at least 7, for the
    // continuation-history plies before the root) go in front of every thread's root.
    const int reversible = pos.st->reversiblePlies;
    int k = reversible > 7 ? reversible : 7;
    k = k < MAX_HISTORY_STATES ? k : MAX_HISTORY_STATES;

    for (int t = 0; t < Threads.threadCount; ++t) {
        SearchThread* th = Threads.threads[t];
        th->tbHitCount = 0;
        th->maxPlyReached = 0;
        th->iterDepth = 0;

        RootMoveList& roots = *th->rootList;
        roots.count = n;
        for (int i = 0; i < n; ++i) {
            RootMove& rm = roots.moves[i];
            const RootMove& src = mainRoots.moves[i];
            rm.lineLength = 1;
            rm.pv[0] = src.pv[0];
            rm.score = rm.lastScore = -INFINITE_VALUE;
            rm.maxPlyReached = 0;
            rm.tbOrder = src.tbOrder;
            rm.tbValue = src.tbValue;
        }

        // The per-thread block at the end of Position belongs to the thread, not to the caller.
        SearchThread* self = th->pos.thread;
        PawnHashEntry* pawnTable = th->pos.pawnTable;
        MaterialEntry* materialTable = th->pos.materialTable;
        std::memcpy(static_cast<void*>(&th->pos), &pos, offsetof(Position, thread));
        th->pos.thread = self;
        th->pos.pawnTable = pawnTable;
        th->pos.materialTable = materialTable;
        th->pos.nodes = 0;

        for (int i = 0; i <= k; ++i)
            std::memcpy(static_cast<void*>(th->stack + i), pos.st - k + i, PLY_HISTORY_BYTES);
        th->pos.st = th->stack + k;
        if (reversible > k)
            th->pos.st->reversiblePlies = std::uint8_t(k);
        (th->pos.st - 1)->pickEnd = th->moveList;
        pos_set_check_info(th->pos);
    }

    if (TB_RootInTB)
        main->tbHitCount = std::uint64_t(n);

    Threads.searching = true;
}

} // namespace

void search_stop() {
    if (!Threads.searching)
        return;
    Threads.stop.store(true, std::memory_order_release);
    pthread_mutex_lock(&Threads.lock);
    wake_sleeping_main();
    pthread_mutex_unlock(&Threads.lock);
}

void search_wait() {
    if (!Threads.searching)
        return;
    thread_wait_idle(threads_main());
    Threads.searching = false;
}

void search_finish() {
    search_stop();
    search_wait();
}

void search_run(Position& pos) {
    // With one thread the caller, which would only wait, runs the search itself: the same search,
    // without the two hand-overs between threads, which cost self-play's short searches several
    // percent of their time.
    if (Threads.threadCount == 1) {
        prepare_search(pos, false);
        mainthread_search();
        Threads.searching = false;
        return;
    }
    search_start(pos, false);
    search_wait();
}

void search_ponderhit() {
    Threads.ponder.store(false, std::memory_order_release);
    if (Threads.stopAtPonderhit.load(std::memory_order_acquire))
        Threads.stop.store(true, std::memory_order_release);
    pthread_mutex_lock(&Threads.lock);
    if (Threads.sleeping)
        Threads.stop.store(true, std::memory_order_release);
    wake_sleeping_main();
    pthread_mutex_unlock(&Threads.lock);
}

bool search_running() {
    if (!Threads.searching || Threads.threadCount == 0 || !thread_busy(threads_main()))
        return false;
    if (!Threads.stop.load(std::memory_order_acquire))
        return true;
    search_wait();
    return false;
}

void search_start(Position& pos, bool ponder) {
    prepare_search(pos, ponder);
    thread_wake(threads_main(), JOB_SEARCH);
}

void search_clear() {
    if (settings.hashSize == 0) {
        delayedSettings.clearHash = true;
        return;
    }
    Time.nodeBudget = 0;
    if (TT.table && Threads.threadCount > 0)
        tt_clear();
    for (int i = 0; i < Threads.threadCount; ++i)
        history_clear(*Threads.threads[i]);
    cmh_clear_all();
    TB_release_mappings();
    mainThread.lastScore = INFINITE_VALUE;
    mainThread.lastTimeShrink = 1.0;
}

} // namespace vexmir
