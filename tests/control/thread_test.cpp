/*
 * Resizes the one global pool and checks what each change leaves behind in the threads, in the
 * tables they share and in the totals summed over them. The environment builds the pool before the
 * first test and takes it down after the last, so pool state carries over from test to test. For
 * that reason each test sets its own thread count before it looks at the pool, and finishes with
 * one thread unless a fatal assertion cuts it short.
 */
#include "control/thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "book/polybook.h"
#include "control/rootmove.h"
#include "control/settings.h"
#include "control/tt.h"
#include "endgame/tablebase/tbprobe.h"
#include "search/history.h"

namespace vexmir {
namespace {

// The whole binary shares one pool, created as at start-up and torn down as at shutdown, so that
// the sanitizer builds see every per-thread allocation released.
class PoolEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        options_init();
        if (Threads.threadCount == 0)
            threads_init();
    }
    void TearDown() override {
        // The threads go first, so that none is left when the tables below are freed. A count of
        // zero also releases the continuation blocks.
        threads_set_number(0);
        tt_free();
        TB_free();
        pb_free(polybook);
        pb_free(polybook2);
        options_free();
    }
};
// Initialising a namespace-scope variable registers the environment before main runs the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

TEST(ThreadPool, ResizingKeepsContinuationBlocksOfRemovedThreads) {
    threads_set_number(1);
    threads_set_number(8);
    ASSERT_EQ(Threads.threadCount, 8);
    ContinuationBlock* blocks[8];
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(Threads.threads[i], nullptr);
        EXPECT_EQ(Threads.threads[i]->idx, i);
        blocks[i] = Threads.threads[i]->cmhBlock;
        EXPECT_EQ(blocks[i], cmhTables[i]);
        // Each block gets its own mark, 100 to 107. Equal pointers alone would not reveal a block
        // that was freed and handed out again at the same address.
        blocks[i]->v[1][0][5][20][3][7] = std::int16_t(100 + i);
    }
    threads_set_number(2);
    EXPECT_EQ(Threads.threadCount, 2);
    EXPECT_EQ(Threads.threads[2], nullptr);
    threads_set_number(8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Threads.threads[i]->cmhBlock, blocks[i]) << i;
        EXPECT_EQ(blocks[i]->v[1][0][5][20][3][7], 100 + i) << i;
    }
    threads_set_number(1);
    EXPECT_EQ(Threads.threadCount, 1);
    // Shrinking to one thread keeps the blocks, so the count stays at the largest pool built since
    // the last full teardown, which is at least eight.
    EXPECT_GE(numCmhTables, 8);
}

TEST(ThreadPool, EveryThreadOwnsAZeroedAlignedWorkingSet) {
    threads_set_number(3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SearchThread* th = Threads.threads[i];
        EXPECT_EQ(static_cast<const void*>(&th->pos), static_cast<const void*>(th));
        EXPECT_EQ(th->pos.thread, th);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(th->stack) % 64, 0u);
        // The aligned stack may start at most 63 bytes into its raw allocation, which is the most
        // that rounding up to 64 can skip.
        EXPECT_GE(reinterpret_cast<const char*>(th->stack), static_cast<const char*>(th->stackAlloc));
        EXPECT_LT(reinterpret_cast<const char*>(th->stack), static_cast<const char*>(th->stackAlloc) + 64);
        ASSERT_NE(th->pos.pawnTable, nullptr);
        ASSERT_NE(th->pos.materialTable, nullptr);
        ASSERT_NE(th->moveList, nullptr);
        ASSERT_NE(th->rootList, nullptr);
        EXPECT_EQ(th->rootList->count, 0);
        EXPECT_EQ(th->job, JOB_IDLE);
        const auto* fromTo = reinterpret_cast<const unsigned char*>(th->fromToHistory);
        // The OR is zero only if both the first and the last byte are zero.
        EXPECT_EQ(fromTo[0] | fromTo[sizeof(FromToHistory) - 1], 0);
        const auto* last = reinterpret_cast<const unsigned char*>(th->stack + THREAD_STACK_SIZE) - 1;
        EXPECT_EQ(*last, 0); // the whole stack lies inside the allocation (ASan checks the read)
        // Comparing with the lower indices is enough to cover each pair once: 1 with 0, then 2
        // with 0 and 1.
        for (int j = 0; j < i; ++j)
            EXPECT_NE(th->pos.pawnTable, Threads.threads[j]->pos.pawnTable);
    }
    threads_set_number(1);
}

TEST(ThreadPool, ReductionsAreRecomputedOnEveryCall) {
    threads_set_number(2);
    EXPECT_EQ(Reductions[2], 17);
    threads_set_number(1);
    EXPECT_EQ(Reductions[2], 16);
    // Spoiling the entry proves the rebuild. Without it, a call that did nothing would still leave
    // 16 here.
    Reductions[2] = 0;
    threads_set_number(1); // same count: nothing else changes, but the table is rebuilt
    EXPECT_EQ(Reductions[2], 16);
}

TEST(ThreadPool, ClearJobZeroesTheWholeTableWithEightThreads) {
    threads_set_number(8);
    tt_allocate(16, true);
    const std::uint64_t length = TT.bucketCount * sizeof(TTCluster);
    auto* bytes = reinterpret_cast<unsigned char*>(TT.table);
    // A non-zero fill makes any slice that a worker skips show up in the count below.
    std::memset(bytes, 0xA5, length);
    tt_clear();
    std::uint64_t dirty = 0;
    for (std::uint64_t i = 0; i < length; ++i)
        dirty += bytes[i] != 0;
    EXPECT_EQ(dirty, 0u);
    // The scan above starts as soon as tt_clear returns, so the workers must have finished by then
    // and be idle again.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Threads.threads[i]->job, JOB_IDLE);
    threads_set_number(1);
}

TEST(ThreadPool, TotalsSumTheThreadsCounters) {
    threads_set_number(3);
    for (int i = 0; i < 3; ++i) {
        Threads.threads[i]->pos.nodes = std::uint64_t(1000 * (i + 1));
        Threads.threads[i]->tbHitCount = std::uint64_t(i);
    }
    // The counters are 1000 + 2000 + 3000 nodes and 0 + 1 + 2 tablebase hits.
    EXPECT_EQ(threads_nodes_searched(), 6000u);
    EXPECT_EQ(threads_tb_hits(), 3u);
    threads_set_number(1);
    EXPECT_EQ(threads_nodes_searched(), 1000u);
    // Thread 0 outlives this test, and its counters would otherwise leak into later totals.
    Threads.threads[0]->pos.nodes = 0;
    Threads.threads[0]->tbHitCount = 0;
}

TEST(ThreadPool, HashAndThreadResizesInARow) {
    // Under the sanitizer builds this is the race and leak check for resizing.
    for (int n : {1, 8, 2, 8, 1}) {
        threads_set_number(n);
        ASSERT_EQ(Threads.threadCount, n);
        for (int size : {1, 1024, 16}) {
            tt_allocate(size, size != 1024);
            EXPECT_EQ(tt_hashfull(), 0);
        }
    }
}

TEST(ThreadPool, ZeroThreadsEndsEveryThreadAndFreesTheBlocks) {
    threads_set_number(4);
    threads_set_number(0);
    EXPECT_EQ(Threads.threadCount, 0);
    // Unlike a shrink to one or two threads, a count of zero gives up the blocks as well.
    EXPECT_EQ(cmhTables, nullptr);
    EXPECT_EQ(numCmhTables, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Threads.threads[i], nullptr);
    // The pool can be built again (start-up after shutdown); later tests need a thread.
    threads_set_number(1);
    ASSERT_EQ(Threads.threadCount, 1);
    EXPECT_EQ(Threads.threads[0]->cmhBlock, cmhTables[0]);
}

} // namespace
} // namespace vexmir
