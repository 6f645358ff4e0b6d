#include "board/repetition.h"

#include <gtest/gtest.h>

#include "board/move_do.h"
#include "test_util.h"
#include "uci/position_cmd.h"

namespace vexmir {
namespace {

void play(TestPosition& tp, std::initializer_list<const char*> moves) {
    for (const char* text : moves) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s", text);
        Move m = uci_to_move(tp.pos(), buf);
        ASSERT_NE(m, NO_MOVE) << text;
        do_move(tp.pos(), m, gives_check(tp.pos(), m));
    }
}

TEST(Cuckoo, TableHoldsEveryReversiblePieceMove) {
    tables_init();
    EXPECT_EQ(cuckoo_init(), 3668);
    // Each stored key is found again under one of its two hashes.
    int stored = 0;
    for (int i = 0; i < CUCKOO_SIZE; ++i)
        if (cuckooMove[i]) {
            ++stored;
            EXPECT_TRUE(cuckoo_h1(cuckoo[i]) == i || cuckoo_h2(cuckoo[i]) == i);
        }
    EXPECT_EQ(stored, 3668);
}

TEST(Draw, FiftyMoveRule) {
    const struct {
        const char* fen;
        bool draw;
    } Cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false}, // checkmated: no draw
        {"7k/8/8/8/8/8/8/K6Q b - - 100 80", true},    // in check with a way out
        {"7k/8/8/8/8/8/8/K5Q1 w - - 100 80", true},
        {"7k/8/8/8/8/8/8/K5Q1 w - - 99 80", false},
    };
    for (const auto& c : Cases) {
        TestPosition tp(std::string("fen ") + c.fen);
        EXPECT_EQ(position_is_draw(tp.pos(), 1), c.draw) << c.fen;
    }
}

TEST(Draw, RepetitionsInsideAndBeforeTheRoot) {
    // Once inside the search: a draw.
    TestPosition tp("startpos");
    play(tp, {"g1f3", "g8f6", "f3g1"});
    EXPECT_FALSE(position_is_draw(tp.pos(), 3));
    play(tp, {"f6g8"});
    EXPECT_TRUE(position_is_draw(tp.pos(), 4));

    // Occurred once before the root: not a draw when the search returns to it.
    tp.set("startpos moves g1f3 g8f6");
    EXPECT_EQ(tp.pos().gameHasRepetition, 0);
    play(tp, {"f3g1", "f6g8"});
    EXPECT_FALSE(position_is_draw(tp.pos(), 2));

    // Occurred twice before the root: a draw.
    tp.set("startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6");
    EXPECT_EQ(tp.pos().gameHasRepetition, 1);
    play(tp, {"f3g1", "f6g8"});
    EXPECT_TRUE(position_is_draw(tp.pos(), 2));

    // The root itself repeats the game: rootKeyNotRepeated is 0 only then.
    tp.set("startpos moves g1f3 g8f6 f3g1 f6g8");
    EXPECT_EQ(tp.pos().rootKeyNotRepeated, 0u);
    tp.set("startpos moves g1f3 g8f6");
    EXPECT_EQ(tp.pos().rootKeyNotRepeated, tp.pos().st->key);
}

TEST(Draw, UpcomingCycle) {
    // After Kf1 Kd8 Ra2 Ke8, Ra2-a1 would repeat the position after Kf1.
    TestPosition tp("fen 4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
    play(tp, {"e1f1", "e8d8", "a1a2", "d8e8"});
    EXPECT_TRUE(has_upcoming_cycle(tp.pos(), 4));
    // An irreversible move in between ends the window.
    tp.set("fen 4k3/7p/8/8/8/8/8/R3K3 w - - 0 1");
    play(tp, {"e1f1", "h7h6", "a1a2", "e8d8"});
    EXPECT_FALSE(has_upcoming_cycle(tp.pos(), 4));
}

} // namespace
} // namespace vexmir
