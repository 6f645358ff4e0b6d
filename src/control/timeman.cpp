#include "control/timeman.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "board/limits.h"
#include "control/settings.h"

namespace vexmir {

constinit TimeManagement Time{};

namespace {

// The time of a move is a share of the time left over an assumed number of moves: the moves to go
// when the interface gives them, at most this many.
constexpr int MOVES_TO_GO_HORIZON = 50;
constexpr int OVERHEAD_EXTRA_MOVES = 2; // the move overhead is reserved for this many moves more

// Sudden death: the target share grows with the square root of the game's length.
constexpr double SD_TARGET_BASE = 0.0084;
constexpr double SD_TARGET_PER_SQRT_PLY = 0.0042;
constexpr double SD_PLY_OFFSET = 3.0;
constexpr double SD_TARGET_MAX_OF_CLOCK = 0.2; // at most this share of the clock itself
constexpr double SD_MAX_SCALE_BASE = 4.0;      // the hard limit, in targets, grows by one ...
constexpr double SD_MAX_SCALE_PLIES = 12.0;    // ... every this many plies ...
constexpr double SD_MAX_SCALE_CAP = 7.0;       // ... up to this
// Moves to go: the target is the time of one of the moves left, a little more as the game goes on.
constexpr double MTG_TARGET_BASE = 0.8;
constexpr double MTG_TARGET_PLIES = 120.0;
constexpr double MTG_TARGET_MAX_OF_CLOCK = 0.8;
constexpr double MTG_MAX_SCALE_BASE = 1.5;
constexpr double MTG_MAX_SCALE_PER_MOVE = 0.11;
constexpr double MTG_MAX_SCALE_CAP = 6.3;
constexpr double HARD_LIMIT_MAX_OF_CLOCK = 0.8; // the hard limit never spends more of the clock
constexpr int PONDER_TARGET_BONUS_DIVISOR = 4;  // pondering: a quarter more, the opponent's time helps

// Node-limited searches poll the clock every nodes / this, at most every POLL_NODES_MAX nodes.
constexpr std::uint64_t POLL_NODES_DIVISOR = 1024;
constexpr std::uint64_t POLL_NODES_MAX = 1024;
constexpr std::int64_t HARD_LIMIT_MARGIN_MS = 10; // stopped this early, for the answer to arrive in time

// After an iteration: a falling score lengthens the search, a best move stable for long shortens it.
constexpr int FALLING_EVAL_BASE = 318;
constexpr int FALLING_EVAL_PER_DROP = 6; // against the previous move's score and this search's earlier one
constexpr double FALLING_EVAL_DIVISOR = 825.0;
constexpr double FALLING_EVAL_MIN = 0.5;
constexpr double FALLING_EVAL_MAX = 1.5;
constexpr int STABLE_BEST_MOVE_DEPTHS = 9; // the best move unchanged for more iterations counts as stable
constexpr double STABLE_TIME_REDUCTION = 1.92;
constexpr double UNSTABLE_TIME_REDUCTION = 0.95;
constexpr double PREVIOUS_REDUCTION_WEIGHT = 1.47; // the previous move's reduction blended in
constexpr double REDUCTION_DIVISOR = 2.32;
constexpr double SINGLE_MOVE_MAX_MS = 500; // with one legal move the search ends this early
constexpr double DEEPEN_MAX_SHARE = 0.58;  // past this share of the time no new iteration starts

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
    const std::int64_t mtg =
        movesToGo ? std::min(Limits.movestogo, MOVES_TO_GO_HORIZON) : MOVES_TO_GO_HORIZON;

    // 64-bit arithmetic and a clamp, so that absurd clock values cannot overflow; for real clocks
    // this equals the 32-bit computation.
    std::int64_t timeLeft = clamp_int32(
        std::max<std::int64_t>(1, time + inc * (mtg - 1) - overhead * (OVERHEAD_EXTRA_MOVES + mtg)));
    timeLeft = std::int64_t(option_value(OPT_SLOW_MOVER)) * timeLeft / 100;

    const double ply = plyCount;
    double optScale, maxScale;
    if (!movesToGo) {
        optScale = std::min(SD_TARGET_BASE + std::sqrt(ply + SD_PLY_OFFSET) * SD_TARGET_PER_SQRT_PLY,
                            SD_TARGET_MAX_OF_CLOCK * double(time) / double(timeLeft));
        maxScale = std::min(SD_MAX_SCALE_CAP, SD_MAX_SCALE_BASE + ply / SD_MAX_SCALE_PLIES);
    } else {
        optScale = std::min((MTG_TARGET_BASE + ply / MTG_TARGET_PLIES) / double(mtg),
                            MTG_TARGET_MAX_OF_CLOCK * double(time) / double(timeLeft));
        maxScale = std::min(MTG_MAX_SCALE_CAP, MTG_MAX_SCALE_BASE + MTG_MAX_SCALE_PER_MOVE * double(mtg));
    }
    Time.targetTime = clamp_int32(std::int64_t(optScale * double(timeLeft)));
    Time.hardLimit = clamp_int32(std::int64_t(
        std::min(HARD_LIMIT_MAX_OF_CLOCK * double(time) - double(overhead), maxScale * Time.targetTime)));
    if (option_value(OPT_PONDER))
        Time.targetTime += Time.targetTime / PONDER_TARGET_BONUS_DIVISOR;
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
        Limits.nodes ? int(std::min<std::uint64_t>(Limits.nodes / POLL_NODES_DIVISOR, POLL_NODES_MAX))
                     : TIME_POLL_NODES;
}

void time_poll(SearchThread&) {
    for (int i = 0; i < Threads.threadCount; ++i)
        Threads.threads[i]->reloadPoll.store(true, std::memory_order_relaxed);
    // A ponder search is never stopped by the clock; "ponderhit" decides.
    if (Threads.ponder.load(std::memory_order_acquire))
        return;
    // The clock is read only when a limit needs it: a small node limit polls every few nodes, and
    // self-play at a few thousand nodes a move spent a few per cent of its time reading the clock.
    if ((Limits.nodes && threads_nodes_searched() >= Limits.nodes) ||
        (time_management_active() && time_elapsed() > std::int64_t(Time.hardLimit) - HARD_LIMIT_MARGIN_MS) ||
        (Limits.movetime && time_elapsed() >= Limits.movetime))
        Threads.stop.store(true, std::memory_order_release);
}

void time_iteration_end(Value bestValue, Value recentValue, int lastBestMoveDepth, int finishedDepth,
                        int rootMoveCount, double* totBestMoveChanges, double* timeReduction) {
    if (!time_management_active() || Threads.stop.load(std::memory_order_acquire) ||
        Threads.stopAtPonderhit.load(std::memory_order_acquire))
        return;

    const int numerator = FALLING_EVAL_BASE + FALLING_EVAL_PER_DROP * (mainThread.lastScore - bestValue) +
                          FALLING_EVAL_PER_DROP * (recentValue - bestValue);
    const double fallingEval =
        std::clamp(numerator / FALLING_EVAL_DIVISOR, FALLING_EVAL_MIN, FALLING_EVAL_MAX);
    *timeReduction = lastBestMoveDepth + STABLE_BEST_MOVE_DEPTHS < finishedDepth ? STABLE_TIME_REDUCTION
                                                                                 : UNSTABLE_TIME_REDUCTION;
    const double reduction =
        (PREVIOUS_REDUCTION_WEIGHT + mainThread.lastTimeShrink) / (REDUCTION_DIVISOR * *timeReduction);

    for (int i = 0; i < Threads.threadCount; ++i) {
        std::uint64_t& switches = Threads.threads[i]->bestMoveSwitches;
        *totBestMoveChanges += double(thread_counter_load(switches));
        thread_counter_store(switches, 0);
    }
    const double bestMoveInstability = 1 + 2 * *totBestMoveChanges / Threads.threadCount;
    double totalTime = bestMoveInstability * (reduction * (fallingEval * Time.targetTime));
    if (rootMoveCount == 1 && totalTime > SINGLE_MOVE_MAX_MS)
        totalTime = SINGLE_MOVE_MAX_MS;

    const bool ponder = Threads.ponder.load(std::memory_order_acquire);
    if (double(time_elapsed()) > totalTime) {
        if (ponder)
            Threads.stopAtPonderhit.store(true, std::memory_order_release);
        else
            Threads.stop.store(true, std::memory_order_release);
    } else if (!Threads.deepenNext.load(std::memory_order_acquire)) {
        Threads.deepenNext.store(true, std::memory_order_release);
    } else if (!ponder) {
        Threads.deepenNext.store(!(double(time_elapsed()) > totalTime * DEEPEN_MAX_SHARE),
                                 std::memory_order_release);
    }
}

void time_search_end(Color us) {
    if (Limits.nodesPerMs)
        Time.nodeBudget += Limits.inc[us] - std::int64_t(threads_nodes_searched());
}

} // namespace vexmir
