#include "control/timeman.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "board/limits.h"
#include "control/settings.h"

namespace vexmir {

constinit TimeManagement Time{};

namespace {

std::int32_t clamp_int32(std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

void time_init(Color us, int plyCount) {
    const int nodesPerMs = option_value(OPT_NODES_TIME);
    if (nodesPerMs) {
        if (Time.nodeBudget == 0)
            Time.nodeBudget = std::int64_t(nodesPerMs) * Limits.time[us];
        Limits.time[us] = clamp_int32(Time.nodeBudget);
        Limits.inc[us] = clamp_int32(std::int64_t(Limits.inc[us]) * nodesPerMs);
        Limits.nodesPerMs = nodesPerMs;
    }
    Time.goTime = Limits.goTime;

    const std::int64_t time = Limits.time[us];
    const std::int64_t inc = Limits.inc[us];
    const std::int64_t overhead = option_value(OPT_MOVE_OVERHEAD);
    // A negative moves-to-go is nonsense from the interface; it counts as none.
    const bool movesToGo = Limits.movestogo > 0;
    const std::int64_t mtg = movesToGo ? std::min(Limits.movestogo, 50) : 50;

    // 64-bit arithmetic and a clamp, so that absurd clock values cannot overflow; for real clocks
    // this equals the 32-bit computation.
    std::int64_t timeLeft =
        clamp_int32(std::max<std::int64_t>(1, time + inc * (mtg - 1) - overhead * (2 + mtg)));
    timeLeft = std::int64_t(option_value(OPT_SLOW_MOVER)) * timeLeft / 100;

    const double ply = plyCount;
    double optScale, maxScale;
    if (!movesToGo) {
        optScale = std::min(0.0084 + std::sqrt(ply + 3.0) * 0.0042, 0.2 * double(time) / double(timeLeft));
        maxScale = std::min(7.0, 4.0 + ply / 12.0);
    } else {
        optScale = std::min((0.8 + ply / 120.0) / double(mtg), 0.8 * double(time) / double(timeLeft));
        maxScale = std::min(6.3, 1.5 + 0.11 * double(mtg));
    }
    Time.targetTime = clamp_int32(std::int64_t(optScale * double(timeLeft)));
    Time.hardLimit = clamp_int32(
        std::int64_t(std::min(0.8 * double(time) - double(overhead), maxScale * Time.targetTime)));
    if (option_value(OPT_PONDER))
        Time.targetTime += Time.targetTime / 4;
}

bool time_management_active() {
    return Limits.time[WHITE] != 0 || Limits.time[BLACK] != 0;
}

std::int64_t time_elapsed() {
    if (Limits.nodesPerMs)
        return std::int64_t(threads_nodes_searched());
    return now_ms() - Time.goTime;
}

void time_reload_poll(SearchThread& thread) {
    thread.reloadPoll.store(false, std::memory_order_relaxed);
    thread.pollCountdown =
        Limits.nodes ? int(std::min<std::uint64_t>(Limits.nodes / 1024, 1024)) : TIME_POLL_NODES;
}

void time_poll(SearchThread&) {
    for (int i = 0; i < Threads.threadCount; ++i)
        Threads.threads[i]->reloadPoll.store(true, std::memory_order_relaxed);
    const std::int64_t elapsed = time_elapsed();
    // A ponder search is never stopped by the clock; "ponderhit" decides.
    if (Threads.ponder.load(std::memory_order_acquire))
        return;
    if ((time_management_active() && elapsed > std::int64_t(Time.hardLimit) - 10) ||
        (Limits.movetime && elapsed >= Limits.movetime) ||
        (Limits.nodes && threads_nodes_searched() >= Limits.nodes))
        Threads.stop.store(true, std::memory_order_release);
}

void time_iteration_end(Value bestValue, Value recentValue, int lastBestMoveDepth, int finishedDepth,
                        int rootMoveCount, double* totBestMoveChanges, double* timeReduction) {
    if (!time_management_active() || Threads.stop.load(std::memory_order_acquire) ||
        Threads.stopAtPonderhit.load(std::memory_order_acquire))
        return;

    const int numerator = 318 + 6 * (mainThread.lastScore - bestValue) + 6 * (recentValue - bestValue);
    const double fallingEval = std::clamp(numerator / 825.0, 0.5, 1.5);
    *timeReduction = lastBestMoveDepth + 9 < finishedDepth ? 1.92 : 0.95;
    const double reduction = (1.47 + mainThread.lastTimeShrink) / (2.32 * *timeReduction);

    for (int i = 0; i < Threads.threadCount; ++i) {
        std::uint64_t& switches = Threads.threads[i]->bestMoveSwitches;
        *totBestMoveChanges += double(thread_counter_load(switches));
        thread_counter_store(switches, 0);
    }
    const double bestMoveInstability = 1 + 2 * *totBestMoveChanges / Threads.threadCount;
    double totalTime = bestMoveInstability * (reduction * (fallingEval * Time.targetTime));
    if (rootMoveCount == 1 && totalTime > 500)
        totalTime = 500;

    const bool ponder = Threads.ponder.load(std::memory_order_acquire);
    if (double(time_elapsed()) > totalTime) {
        if (ponder)
            Threads.stopAtPonderhit.store(true, std::memory_order_release);
        else
            Threads.stop.store(true, std::memory_order_release);
    } else if (!Threads.deepenNext.load(std::memory_order_acquire)) {
        Threads.deepenNext.store(true, std::memory_order_release);
    } else if (!ponder) {
        Threads.deepenNext.store(!(double(time_elapsed()) > totalTime * 0.58), std::memory_order_release);
    }
}

void time_search_end(Color us) {
    if (Limits.nodesPerMs)
        Time.nodeBudget += Limits.inc[us] - std::int64_t(threads_nodes_searched());
}

} // namespace vexmir
