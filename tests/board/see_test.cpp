#include "board/see.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include "uci/position_cmd.h"

namespace vexmir {
namespace {

TEST(See, ThresholdCases) {
    const struct {
        const char* fen;
        const char* move;
        Value threshold;
        bool expected;
    } Cases[] = {
        // Special moves only compare the threshold with 0.
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 0, true},
        {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1, false},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", 0, true},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", 1, false},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false},
        // Pawn takes a defended knight; a queen takes a pawn defended by a pawn.
        {"4k3/8/3p4/4n3/3P4/8/8/4K3 w - - 0 1", "d4e5", 0, true},
        {"4k3/8/3p4/4n3/3P4/8/8/4K3 w - - 0 1", "d4e5", 781 - 126 + 1, false},
        {"4k3/8/3p4/4p3/8/8/4Q3/4K3 w - - 0 1", "e2e5", 0, false},
        // A second rook behind the first supports it through the x-ray.
        {"4k3/4r3/8/4p3/8/8/4R3/4R1K1 w - - 0 1", "e2e5", 0, true},
        {"4k3/4r3/8/4p3/8/8/4R3/6K1 w - - 0 1", "e2e5", 0, false},
        // A defender pinned to its king sits out while the pinner stands.
        {"4k3/4n3/8/3p4/8/1B6/8/4R1K1 w - - 0 1", "b3d5", 0, true},
        {"4k3/4n3/8/3p4/8/1B6/8/6K1 w - - 0 1", "b3d5", 0, false},
        // The king may not capture into a defended square.
        {"4k3/8/8/3r4/8/3R4/3R4/3K4 w - - 0 1", "d3d5", 0, true},
        {"8/8/8/2kr4/8/8/3R4/3K4 w - - 0 1", "d2d5", 0, true},
        {"8/8/4k3/3r4/8/8/3R4/3K4 w - - 0 1", "d2d5", 1, false},
        {"8/8/4k3/3r4/8/8/3R4/3R2K1 w - - 0 1", "d2d5", 1276, true},
    };
    for (const auto& c : Cases) {
        TestPosition tp(std::string("fen ") + c.fen);
        char text[8];
        std::snprintf(text, sizeof text, "%s", c.move);
        Move m = uci_to_move(tp.pos(), text);
        ASSERT_NE(m, NO_MOVE) << c.fen << " " << c.move;
        EXPECT_EQ(see_test(tp.pos(), m, c.threshold), c.expected)
            << c.fen << " " << c.move << " " << c.threshold;
    }
}

} // namespace
} // namespace vexmir
