#include "control/timeman.h"

#include <gtest/gtest.h>

#include "board/limits.h"
#include "control/settings.h"
#include "control/thread.h"

namespace vexmir {
namespace {

class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options_free();
        options_init();
        if (Threads.threadCount == 0)
            threads_init();
        threads_set_number(1);
        Limits = SearchLimits{};
        Time = TimeManagement{};
        Threads.stop = false;
        Threads.ponder = false;
        Threads.stopAtPonderhit = false;
        Threads.deepenNext = true;
        mainThread = MainThreadState{};
        Threads.threads[0]->pos.nodes = 0;
    }
    void TearDown() override {
        Limits = SearchLimits{};
        Threads.threads[0]->pos.nodes = 0;
    }
};

TEST_F(TimeTest, BudgetsForClockForms) {
    // Expected figures worked out by hand from the budget formulas.
    constexpr struct {
        int time, inc, movestogo, ply, overhead, slowMover;
        bool ponder;
        int target, hard;
    } Cases[] = {
        {60000, 0, 0, 0, 10, 100, false, 932, 3728}, // sudden death at the start
        {60000, 0, 0, 0, 10, 100, true, 1165, 3728}, // pondering aims 25 % longer
        {60000, 0, 20, 0, 10, 100, false, 2391, 8846},
        {10000, 100, 0, 40, 10, 100, false, 516, 3612},
        {300000, 2000, 0, 80, 10, 50, false, 9273, 64911},
        {5000, 0, 3, 30, 100, 100, false, 1575, 2882},
        {100, 0, 0, 0, 10, 100, false, 0, 0}, // almost flagged: move at once
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.time << "+" << c.inc << " mtg " << c.movestogo << " ply " << c.ply);
        optionsMap[OPT_MOVE_OVERHEAD].value = c.overhead;
        optionsMap[OPT_SLOW_MOVER].value = c.slowMover;
        optionsMap[OPT_PONDER].value = c.ponder;
        Limits = SearchLimits{};
        Limits.time[BLACK] = c.time;
        Limits.inc[BLACK] = c.inc;
        Limits.movestogo = c.movestogo;
        Limits.goTime = 12345;
        time_init(BLACK, c.ply);
        EXPECT_EQ(Time.targetTime, c.target);
        EXPECT_EQ(Time.hardLimit, c.hard);
        EXPECT_EQ(Time.goTime, 12345);
        EXPECT_TRUE(time_management_active());
    }
}

TEST_F(TimeTest, AbsurdClockValuesStaySane) {
    // Values a broken interface might send: no overflow (UBSan), and a usable positive budget.
    Limits.time[WHITE] = 2147483647;
    Limits.inc[WHITE] = 2147483647;
    time_init(WHITE, 10);
    EXPECT_GT(Time.targetTime, 0);
    EXPECT_GE(Time.hardLimit, Time.targetTime);

    Limits = SearchLimits{};
    Limits.time[WHITE] = 60000;
    Limits.movestogo = -5; // counts as no moves-to-go
    time_init(WHITE, 0);
    EXPECT_EQ(Time.targetTime, 932);
}

TEST_F(TimeTest, NodesTimeTurnsTheClockIntoNodes) {
    optionsMap[OPT_NODES_TIME].value = 600;
    Limits.time[WHITE] = 10000;
    Limits.inc[WHITE] = 100;
    time_init(WHITE, 0);
    EXPECT_EQ(Time.nodeBudget, 6000000);
    EXPECT_EQ(Limits.time[WHITE], 6000000);
    EXPECT_EQ(Limits.inc[WHITE], 60000);
    EXPECT_EQ(Limits.nodesPerMs, 600);
    // Elapsed is the pool's node count.
    Threads.threads[0]->pos.nodes = 250000;
    EXPECT_EQ(time_elapsed(), 250000);
    // Next move: what is left plus the increment.
    time_search_end(WHITE);
    EXPECT_EQ(Time.nodeBudget, 6000000 + 60000 - 250000);
    Limits = SearchLimits{};
    Limits.time[WHITE] = 1; // the clock no longer matters once a budget runs
    time_init(WHITE, 2);
    EXPECT_EQ(Limits.time[WHITE], 6000000 + 60000 - 250000);
}

TEST_F(TimeTest, ClockCheckStopsAtTheHardLimits) {
    SearchThread& th = *Threads.threads[0];
    // A node limit of 10,000: the countdown is 9, and the check stops once the pool has searched it.
    Limits.nodes = 10000;
    th.reloadPoll = true;
    th.pos.nodes = 9999;
    for (int i = 0; i < 9; ++i)
        check_time(th);
    EXPECT_FALSE(Threads.stop.load());
    th.pos.nodes = 10000;
    for (int i = 0; i < 9; ++i)
        check_time(th);
    EXPECT_TRUE(Threads.stop.load());

    struct Case {
        int movetime;
        int wtime;
        int elapsedMs;
        bool ponder;
        bool stops;
    };
    constexpr Case Cases[] = {
        {1000, 0, 1500, false, true},   {1000, 0, 200, false, false},
        {1000, 0, 1500, true, false},                                 // a ponder search ignores the clock
        {0, 60000, 5000, false, true},                                // past the hard limit of 3728 ms
        {0, 60000, 3000, false, false}, {0, 0, 100000, false, false}, // infinite: no limit at all
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(::testing::Message() << c.movetime << " " << c.wtime << " " << c.elapsedMs);
        Limits = SearchLimits{};
        Limits.movetime = c.movetime;
        Limits.time[WHITE] = Limits.time[BLACK] = c.wtime;
        Limits.goTime = now_ms() - c.elapsedMs;
        time_init(WHITE, 0);
        Threads.stop = false;
        Threads.ponder = c.ponder;
        th.reloadPoll = true;
        for (int i = 0; i < TIME_POLL_NODES; ++i)
            check_time(th);
        EXPECT_EQ(Threads.stop.load(), c.stops);
        EXPECT_TRUE(th.reloadPoll.load()); // the check asks every thread to reload its countdown
    }
}

TEST_F(TimeTest, IterationEndStopsDeepensOrWaitsForPonderhit) {
    // With a stable score and best move, totalTime = (1.47 + 1) / (2.32 * 0.95) * 0.5 * targetTime,
    // i.e. 560 ms for a target of 1000 ms.
    struct Case {
        int elapsedMs;
        int rootMoves;
        bool ponder;
        bool deepenBefore;
        bool stop, stopAtPonderhit, deepenAfter;
    };
    constexpr Case Cases[] = {
        {600, 20, false, true, true, false, true},
        {600, 20, true, true, false, true, true},
        {400, 20, false, true, false, false, false}, // past 58 % of the time: repeat the depth
        {400, 20, false, false, false, false, true},
        {400, 20, true, true, false, false, true},
        {200, 20, false, true, false, false, true},
        {520, 1, false, true, true, false, true}, // a single move gets at most 500 ms
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(::testing::Message() << c.elapsedMs << " ms, " << c.rootMoves << " moves");
        Limits = SearchLimits{};
        Limits.time[WHITE] = 100000;
        Limits.goTime = now_ms() - c.elapsedMs;
        time_init(WHITE, 0);
        Time.targetTime = 1000;
        Threads.stop = false;
        Threads.stopAtPonderhit = false;
        Threads.ponder = c.ponder;
        Threads.deepenNext = c.deepenBefore;
        mainThread.lastScore = 30;
        double changes = 0, timeReduction = 1.0;
        time_iteration_end(30, 30, 5, 8, c.rootMoves, &changes, &timeReduction);
        EXPECT_EQ(Threads.stop.load(), c.stop);
        EXPECT_EQ(Threads.stopAtPonderhit.load(), c.stopAtPonderhit);
        EXPECT_EQ(Threads.deepenNext.load(), c.deepenAfter);
        EXPECT_DOUBLE_EQ(timeReduction, 0.95);
    }
}

TEST_F(TimeTest, IterationEndCollectsBestMoveSwitches) {
    threads_set_number(2);
    Limits.time[WHITE] = 100000;
    Limits.goTime = now_ms() - 700;
    time_init(WHITE, 0);
    Time.targetTime = 1000;
    Threads.threads[0]->bestMoveSwitches = 1;
    Threads.threads[1]->bestMoveSwitches = 1;
    double changes = 0, timeReduction = 1.0;
    // Instability 1 + 2 * 2 / 2 = 3 stretches 560 ms to 1681 ms: no stop at 700 ms. A best move
    // stable for 10 iterations shrinks the time (reduction 1.92).
    time_iteration_end(30, 30, 5, 8, 20, &changes, &timeReduction);
    EXPECT_FALSE(Threads.stop.load());
    EXPECT_DOUBLE_EQ(changes, 2.0);
    EXPECT_EQ(Threads.threads[0]->bestMoveSwitches, 0u);
    EXPECT_EQ(Threads.threads[1]->bestMoveSwitches, 0u);
    time_iteration_end(30, 30, 5, 15, 20, &changes, &timeReduction);
    EXPECT_DOUBLE_EQ(timeReduction, 1.92);
    threads_set_number(1);
}

} // namespace
} // namespace vexmir
