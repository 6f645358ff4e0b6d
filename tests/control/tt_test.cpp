/*
 * Checks how the global transposition table finds, stores, ages, counts and clears its entries.
 * The high bits of a key choose a cluster and its low 16 bits are compared with the three entries
 * there; tt_probe returns the match or else the entry to give up, and tt_store then decides how
 * much of that entry to overwrite. Generations advance in steps of 8, which leaves the low three
 * bits of the same byte for the PV flag and the bound. The fixture gives each test a new 1 MB
 * table at generation 0, so tests may resize or dirty it freely.
 */
#include "control/tt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "control/settings.h"
#include "control/thread.h"

namespace vexmir {
namespace {

class TTTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The pool may already have been built elsewhere in the binary, so it is created only when
        // there is none.
        if (Threads.threadCount == 0)
            threads_init();
    }
    void SetUp() override {
        tt_allocate(1, false); // 32768 clusters: the cluster is the key's top 15 bits
        TT.epoch8 = 0;
    }
};

// Keys with these top bits fall into cluster 0 of a 1 MB table.
constexpr Key cluster0(std::uint64_t low) {
    // With 32768 = 2^15 clusters the index is key >> 49, so keeping the low 49 bits gives index 0.
    return low & ((Key(1) << 49) - 1);
}

TEST_F(TTTest, EmptyTableGivesEntryZeroNotFound) {
    // Starting from true shows that a miss really writes false.
    bool found = true;
    TTEntry* e = tt_probe(0x123456789ABCDEF0ull, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(e, &tt_cluster(0x123456789ABCDEF0ull)->entry[0]);
    // The cluster is the multiply-high of key and cluster count.
    EXPECT_EQ(tt_cluster(~Key(0)), TT.table + TT.bucketCount - 1);
    // 2^49 * 2^15 = 2^64, whose high word is 1: the smallest key that leaves cluster 0.
    EXPECT_EQ(tt_cluster(Key(1) << 49), TT.table + 1);
}

TEST_F(TTTest, StoreThenProbeFindsTheResult) {
    const Key key = 0xFEDCBA9876543210ull;
    bool found;
    TTEntry* e = tt_probe(key, &found);
    tt_store(e, key, -123, true, LOWER_BOUND, 9, 0x0ABC, 45);
    TTEntry* again = tt_probe(key, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, e);
    EXPECT_EQ(tte_value(e), -123);
    EXPECT_EQ(tte_eval(e), 45);
    EXPECT_EQ(tte_depth(e), 9);
    EXPECT_EQ(tte_bound(e), LOWER_BOUND);
    EXPECT_TRUE(tte_is_pv(e));
    EXPECT_EQ(tte_move(e), 0x0ABCu);
}

TEST_F(TTTest, KeysDifferingOnlyAboveBit15InOneClusterCollide) {
    // Both keys end in 0x1234 and lie below 2^49, so they share the cluster and the 16-bit check.
    // A hit therefore does not prove that the position is the same, and callers must be able to
    // cope with a foreign entry.
    const Key a = cluster0(0x1234), b = cluster0(0x0000ABCD00001234ull);
    ASSERT_EQ(tt_cluster(a), tt_cluster(b));
    bool found;
    tt_store(tt_probe(a, &found), a, 77, false, EXACT_BOUND, 5, 0x111, 3);
    TTEntry* e = tt_probe(b, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(tte_value(e), 77);
}

// On a miss the probe returns the entry of least worth. Depths 10, 5 and 8 of the current
// generation are stored as 17, 12 and 15, so entry 1 goes.
TEST_F(TTTest, ReplacesTheLeastWorthLowestIndexOnTies) {
    // Worth = storedDepth - 8 * age in generations.
    constexpr struct {
        int depth[3];
        int age[3];
        int expected;
    } Cases[] = {
        {{10, 5, 8}, {0, 0, 0}, 1},   {{5, 5, 5}, {0, 0, 0}, 0},
        {{9, 9, 4}, {0, 0, 0}, 2},    {{20, 10, 10}, {2, 0, 0}, 0}, // 27 - 16 = 11 against 17
        {{20, 10, 10}, {1, 0, 0}, 1}, // 27 - 8 = 19 against 17, ties keep entry 1
        {{3, 12, 3}, {0, 1, 1}, 2},   // 10, 19 - 8 = 11, 10 - 8 = 2
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(::testing::Message() << c.depth[0] << " " << c.depth[1] << " " << c.depth[2]);
        tt_clear();
        // Generation 40 leaves room for the ages used here without wrapping: two generations back
        // is 24.
        TT.epoch8 = 40;
        TTCluster* cluster = tt_cluster(cluster0(0));
        for (int i = 0; i < 3; ++i) {
            TTEntry& e = cluster->entry[i];
            // The checks 100 to 102 cannot match the probed key 7, so the probe has to choose a
            // victim.
            e.check16 = std::uint16_t(100 + i);
            e.storedDepth = std::uint8_t(c.depth[i] + DEPTH_OFFSET);
            e.epochBound = std::uint8_t((40 - 8 * c.age[i]) | UPPER_BOUND);
        }
        bool found = true;
        TTEntry* e = tt_probe(cluster0(7), &found);
        EXPECT_FALSE(found);
        EXPECT_EQ(e - cluster->entry, c.expected);
    }
}

TEST_F(TTTest, StoreRuleForTheSamePosition) {
    // Old entry: depth 10, lower bound, move 0x222.
    constexpr struct {
        int depth;
        int bound;
        Move move;
        // Covers value and depth only. The move is judged separately, because a store that is too
        // shallow can still replace it.
        bool overwritten;
        Move expectedMove;
    } Cases[] = {
        {12, LOWER_BOUND, 0x333, true, 0x333},
        {7, UPPER_BOUND, 0x333, true, 0x333},  // 4 plies shallower still overwrites
        {6, UPPER_BOUND, 0x333, false, 0x333}, // too shallow: only the move is taken
        {6, EXACT_BOUND, 0, true, 0x222},      // exact always overwrites; no move keeps the old one
        {2, LOWER_BOUND, 0, false, 0x222},
    };
    const Key key = 0x5555AAAA5555AAAAull;
    for (const auto& c : Cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " bound " << c.bound);
        tt_clear();
        bool found;
        TTEntry* e = tt_probe(key, &found);
        tt_store(e, key, 100, false, LOWER_BOUND, 10, 0x222, 50);
        // The second probe hits the entry written just before, so e still points at the result.
        // The values 100 and 200 tell which store won.
        tt_store(tt_probe(key, &found), key, 200, true, c.bound, c.depth, c.move, 60);
        EXPECT_EQ(tte_value(e), c.overwritten ? 200 : 100);
        EXPECT_EQ(tte_depth(e), c.overwritten ? c.depth : 10);
        EXPECT_EQ(tte_move(e), c.expectedMove);
    }
    // A different position in the entry is always replaced, including its move.
    tt_clear();
    bool found;
    TTEntry* e = tt_probe(key, &found);
    tt_store(e, key, 100, false, EXACT_BOUND, 30, 0x222, 50);
    // key + 1 changes the low 16 bits, so the entry counts as another position although it is
    // passed in directly. Even depth 1 then beats an exact depth 30, and the empty move wipes out
    // 0x222.
    tt_store(e, key + 1, -5, false, UPPER_BOUND, 1, 0, 0);
    EXPECT_EQ(tte_value(e), -5);
    EXPECT_EQ(tte_move(e), 0u);
}

TEST_F(TTTest, ProbeHitRefreshesTheGenerationOnly) {
    const Key key = 0x0102030405060708ull;
    bool found;
    tt_store(tt_probe(key, &found), key, 1, true, UPPER_BOUND, 3, 0, 0);
    for (int i = 0; i < 33; ++i) // 33 searches wrap the 8-bit generation
        tt_new_search();
    // 33 * 8 = 264, which wraps to 8 in eight bits.
    EXPECT_EQ(TT.epoch8, std::uint8_t(33 * 8));
    TTEntry* e = tt_probe(key, &found);
    EXPECT_TRUE(found);
    // The 4 is the PV flag from the store. A hit replaces the generation bits and must leave the
    // flag and the bound as they were.
    EXPECT_EQ(e->epochBound, std::uint8_t(TT.epoch8 | 4 | UPPER_BOUND));
}

TEST_F(TTTest, HashfullCountsTheCurrentGenerationInTheSample) {
    // At generation 0 a zeroed entry already carries the current generation, so the count must
    // also tell empty entries from filled ones.
    EXPECT_EQ(tt_hashfull(), 0);
    TT.epoch8 = 16;
    // Every entry of the first 100 clusters, and entries beyond the sample that must not count.
    for (int i = 0; i < 100; ++i)
        for (TTEntry& e : TT.table[i].entry) {
            e.storedDepth = 10;
            e.epochBound = 16;
        }
    TT.table[400].entry[0] = {.check16 = 1, .storedDepth = 10, .epochBound = 16};
    // The sample is 999 entries, or 333 clusters of three, so cluster 400 lies outside it. The
    // integer division gives 300 per mille.
    EXPECT_EQ(tt_hashfull(), 300 * 1000 / 999);
    TT.table[1].entry[0].epochBound = 8; // an older generation
    EXPECT_EQ(tt_hashfull(), 299 * 1000 / 999);
    // The generation moves on to 24, which makes all the entries above old at once.
    tt_new_search();
    EXPECT_EQ(tt_hashfull(), 0);
    tt_clear();
    TT.epoch8 = 16;
    EXPECT_EQ(tt_hashfull(), 0);
}

TEST_F(TTTest, ResizingGivesEmptyTables) {
    for (int size : {16, 32, 16}) {
        SCOPED_TRACE(size);
        tt_allocate(size, size == 32);
        EXPECT_EQ(settings.hashSize, size);
        EXPECT_EQ(TT.bucketCount, std::uint64_t(size) * 32768);
        const auto* bytes = reinterpret_cast<const unsigned char*>(TT.table);
        const std::uint64_t length = TT.bucketCount * sizeof(TTCluster);
        std::uint64_t nonZero = 0;
        for (std::uint64_t i = 0; i < length; ++i)
            nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        if (size == 32) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(TT.table) % (2 << 20), 0u);
        }
        // If the next allocation gets the same memory back, leftovers of this pattern would show
        // there.
        std::memset(static_cast<void*>(TT.table), 0x5A, length); // dirty it for the next round
    }
}

TEST_F(TTTest, ParallelClearCoversTheTableInSlices) {
    tt_allocate(16, false);
    const std::uint64_t length = TT.bucketCount * sizeof(TTCluster);
    auto* bytes = reinterpret_cast<unsigned char*>(TT.table);
    // Three slices of a 16 MiB table: the stride rounds up to 6 MiB.
    std::memset(bytes, 0xFF, length);
    // A third of 16 MiB is about 5.3 MiB, rounded up to a multiple of 2 MiB. Slice 1 therefore
    // covers 6 to 12 MiB, and the checks look at the bytes on both sides of each edge.
    tt_clear_slice(1, 3);
    const std::uint64_t mib = 1 << 20;
    EXPECT_EQ(bytes[6 * mib - 1], 0xFF);
    EXPECT_EQ(bytes[6 * mib], 0);
    EXPECT_EQ(bytes[12 * mib - 1], 0);
    EXPECT_EQ(bytes[12 * mib], 0xFF);
    // The last slice is cut off at the end of the table and clears only 4 MiB.
    tt_clear_slice(2, 3);
    EXPECT_EQ(bytes[length - 1], 0);
    // More slices than 2 MiB blocks: the last ones are empty and stay inside the table.
    std::memset(bytes, 0xFF, length);
    // With 20 slices the stride is 2 MiB, so slices 0 to 7 cover the table and 8 to 19 would start
    // at or past its end.
    for (int i = 0; i < 20; ++i)
        tt_clear_slice(i, 20);
    for (std::uint64_t i = 0; i < length; i += 4096)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(TTTest, UnmappableSizeEndsTheProgram) {
    // The pool's threads are running, and a plain fork would copy only the calling one. The
    // threadsafe style starts the binary afresh for the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 33554432 MB is 2^45 bytes. The exit happens in the child, so the table of this process is
    // untouched.
    EXPECT_EXIT(tt_allocate(33554432, false), ::testing::ExitedWithCode(1),
                "Failed to allocate 33554432MB for transposition table\\.");
}

} // namespace
} // namespace vexmir
