#pragma once

#include <atomic>
#include <cstdint>

#include "board/types.h"
#include "control/thread.h"

namespace vexmir {

// In node-based mode ("nodestime" non-zero) every time below is a node count instead of ms.
struct TimeManagement {
    std::int64_t goTime = 0;     // wall clock at the "go", ms
    std::int32_t targetTime = 0; // what the search aims to use
    std::int32_t hardLimit = 0;  // never exceeded while the clock runs
    std::int64_t nodeBudget = 0; // node-based mode: budget carried between searches, 0 = not started
};

extern TimeManagement Time;

inline constexpr int TIME_POLL_NODES = 1024;

// Search start on the main thread, before the other threads are woken: derives targetTime and
// hardLimit from Limits and the options for the side us at game ply plyCount. In node-based mode
// it also rewrites Limits.time[us], Limits.inc[us] and Limits.nodesPerMs into nodes.
void time_init(Color us, int plyCount);

// Clock times were given for either side.
bool time_management_active();

// Milliseconds since the "go", or the pool's node total in node-based mode.
std::int64_t time_elapsed();

// Reloads the thread's countdown (1024 nodes, or fewer with a small node limit).
void time_reload_poll(SearchThread& thread);
// The clock check proper: asks every thread to reload and sets stop when a hard limit is reached.
void time_poll(SearchThread& thread);

// Called at the entry of every main-search node; reads the clock once per TIME_POLL_NODES nodes
// of this thread (fewer with a small node limit).
inline void check_time(SearchThread& thread) {
    if (thread.reloadPoll.load(std::memory_order_relaxed))
        time_reload_poll(thread);
    if (--thread.pollCountdown <= 0)
        time_poll(thread);
}

// The main thread's decision after an iteration, when time management is in force and neither
// stop nor stopAtPonderhit is set (otherwise it does nothing). May set stop or stopAtPonderhit,
// and sets deepenNext. *totBestMoveChanges collects (and resets) the threads' best-move switches;
// *timeReduction receives the reduction used, for lastTimeShrink.
void time_iteration_end(Value bestValue, Value recentValue, int lastBestMoveDepth, int finishedDepth,
                        int rootMoveCount, double* totBestMoveChanges, double* timeReduction);

// After the search in node-based mode: the budget of the next move is what is left plus the
// increment.
void time_search_end(Color us);

} // namespace vexmir
