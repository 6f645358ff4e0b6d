#include "uci/position_cmd.h"

#include <gtest/gtest.h>

#include <string>

#include "../board/test_util.h"
#include "board/repetition.h"

namespace vexmir {
namespace {

TEST(UciMove, TextOfMoves) {
    tables_init();
    char buf[8];
    EXPECT_STREQ(uci_move(buf, NO_MOVE, false), "(none)");
    EXPECT_STREQ(uci_move(buf, NULL_MOVE, false), "0000");
    EXPECT_STREQ(uci_move(buf, make_special(MOVE_CASTLING, E1, H1), false), "e1g1");
    EXPECT_STREQ(uci_move(buf, make_special(MOVE_CASTLING, E1, H1), true), "e1h1");
    EXPECT_STREQ(uci_move(buf, make_special(MOVE_CASTLING, E8, A8), false), "e8c8");
    EXPECT_STREQ(uci_move(buf, make_promotion(E7, E8, QUEEN), false), "e7e8q");
    EXPECT_STREQ(uci_move(buf, make_promotion(B2, A1, KNIGHT), false), "b2a1n");

    TestPosition tp("fen 4k3/2P5/8/8/8/8/8/R3K2R w KQ - 0 1");
    char upper[] = "c7c8Q", castle[] = "e1g1", rookSquare[] = "e1h1", junk[] = "c7c8qq", shortText[] = "e1";
    EXPECT_EQ(uci_to_move(tp.pos(), upper), make_promotion(C7, C8, QUEEN));
    EXPECT_EQ(uci_to_move(tp.pos(), castle), make_special(MOVE_CASTLING, E1, H1));
    EXPECT_EQ(uci_to_move(tp.pos(), rookSquare), NO_MOVE);
    EXPECT_EQ(uci_to_move(tp.pos(), junk), NO_MOVE);
    EXPECT_EQ(uci_to_move(tp.pos(), shortText), NO_MOVE);
}

TEST(PositionCommand, MoveListStopsAtTheFirstIllegalText) {
    TestPosition tp("startpos moves e2e4 e7e5");
    EXPECT_EQ(tp.fen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
    tp.set("startpos moves e2e4 e7e9 g1f3");
    EXPECT_EQ(tp.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
    tp.set("fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves e1e2\te8e7");
    EXPECT_EQ(tp.fen(), "8/4k3/8/8/8/8/4K3/8 w - - 2 2");
    EXPECT_EQ(tp.pos().plyCount, 2);
}

// 120 plies of knight shuffles fold the stack once; the history of the last 99 plies must still be
// there, with every position repeated and so keeping its key.
TEST(PositionCommand, LongGamesKeepTheirHistory) {
    std::string cmd = "startpos moves";
    for (int i = 0; i < 30; ++i)
        cmd += " g1f3 g8f6 f3g1 f6g8";
    TestPosition tp(cmd);
    const Position& pos = tp.pos();
    EXPECT_EQ(tp.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 120 61");
    EXPECT_EQ(pos.st, tp.rec.stack + ROOT_RECORD + 20);
    EXPECT_EQ(pos.st->reversiblePlies, 99);
    EXPECT_EQ(pos.gameHasRepetition, 1);
    EXPECT_EQ(pos.rootKeyNotRepeated, 0u);
    for (int d = 4; d <= 95; d += 4)
        EXPECT_EQ((pos.st - d)->key, pos.st->key) << "history record " << d << " plies back";
    EXPECT_TRUE(position_is_draw(tp.pos(), 0));
}

} // namespace
} // namespace vexmir
