/*
 * Checks the move generator by counting the leaves of the legal move tree and comparing them with
 * known totals. The first two tests set up a TestPosition and pass it to count for a given depth.
 * The last calls perft itself, to check the printed lines along with the returned sum.
 */
#include "uci/perft.h"

#include <gtest/gtest.h>

#include "board/movegen.h"
#include "test_util.h"

namespace vexmir {
namespace {

// At depth 1 the length of the legal move list is already the leaf count, so no move is played;
// other depths go to perft_helper.
std::uint64_t count(Position& pos, int depth) {
    if (depth == 1) {
        ScoredMove list[MAX_MOVES];
        return std::uint64_t(generate_legal(pos, list) - list);
    }
    return perft_helper(pos, depth);
}

// Published counts, up to a few million leaves per position; scripts/perft_full.sh runs every depth.
TEST(Perft, PublishedCounts) {
    VEXMIR_NEED_TEST_FILES({PerftFile});
    auto cases = read_perft_file(perft_file());
    ASSERT_FALSE(cases.empty()) << perft_file();
    for (const auto& c : cases) {
        TestPosition tp("fen " + c.fen);
        // Stops at the first count above 5000000, so deeper entries of that position are skipped
        // too.
        for (std::size_t d = 1; d <= c.counts.size() && c.counts[d - 1] <= 5000000; ++d)
            EXPECT_EQ(count(tp.pos(), int(d)), c.counts[d - 1]) << c.fen << " depth " << d;
    }
}

TEST(Perft, Chess960Counts) {
    const struct {
        const char* fen;
        int depth;
        std::uint64_t nodes;
    } Cases[] = {
        {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", 4, 326672},
        {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", 4, 667366},
        {"b1q1rrkb/pppppppp/3nn3/8/P7/1PPP4/4PPPP/BQNNRKRB w GE - 1 9", 5, 6417013},
        {"qbbnnrkr/2pp2pp/p7/1p2pp2/8/P3PP2/1PPP1KPP/QBBNNR1R w hf - 0 9", 4, 382958},
        {"1nbbnrkr/p1p1ppp1/3p4/1p3P1p/3Pq2P/8/PPP1P1P1/QNBBNRKR w HFhf - 0 9", 4, 1171749},
    };
    for (const auto& c : Cases) {
        TestPosition tp("startpos");
        // Replaces the start position in the same record; true lets pos_set take castling letters
        // that name rook files, such as HFhf.
        pos_set(tp.pos(), c.fen, true);
        EXPECT_EQ(count(tp.pos(), c.depth), c.nodes) << c.fen;
    }
}

TEST(Perft, PrintsOneLinePerRootMove) {
    TestPosition tp("startpos");
    testing::internal::CaptureStdout();
    std::uint64_t n = perft(tp.pos(), 2);
    std::string out = testing::internal::GetCapturedStdout();
    // 20 first moves with 20 replies each: 20 lines of 20 leaves, 400 in total.
    EXPECT_EQ(n, 400u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
    EXPECT_NE(out.find("g1f3: 20\n"), std::string::npos);
    // Depth 0 counts like depth 1; a mated side has no lines and no leaves.
    testing::internal::CaptureStdout();
    EXPECT_EQ(perft(tp.pos(), 0), 20u);
    testing::internal::GetCapturedStdout();
    tp.set("fen rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
    testing::internal::CaptureStdout();
    EXPECT_EQ(perft(tp.pos(), 3), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace vexmir
