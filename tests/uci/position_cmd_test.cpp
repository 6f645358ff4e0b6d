#include "uci/position_cmd.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../board/test_util.h"
#include "board/repetition.h"
#include "control/settings.h"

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

// What the search reads of a set position: the board, the stack depth, and the history with the keys
// the repetition marking kept or cleared.
std::string search_view(TestPosition& tp) {
    const Position& pos = tp.pos();
    std::ostringstream out;
    out << tp.fen() << " | depth " << pos.st - tp.rec.stack << " rep " << int(pos.gameHasRepetition)
        << " root " << pos.rootKeyNotRepeated << " plies " << pos.plyCount << " |";
    const int back = pos.st->reversiblePlies > 7 ? pos.st->reversiblePlies : 7;
    for (int d = 0; d <= back; ++d)
        out << ' ' << (pos.st - d)->key << '/' << int((pos.st - d)->reversiblePlies);
    return out.str();
}

// A caller that holds the moves gets exactly the position the text of the same moves gives: castling
// (both kinds of notation), en passant, promotions, long games that fold the stack, repetitions, and a
// list cut at its first illegal move.
TEST(PositionCommand, MovesHandedOverMatchTheirText) {
    std::string shuffle;
    for (int i = 0; i < 30; ++i)
        shuffle += " g1f3 g8f6 f3g1 f6g8";
    std::string longGame = " e2e4 e7e5" + shuffle + " d2d4 e5d4" + shuffle + " c2c4 d4c3" + shuffle;
    struct Case {
        bool chess960;
        std::string fen, moves;
    } cases[] = {
        {false, StartFEN, " e2e4 d7d5 e4e5 f7f5 e5f6 g8f6 g1f3 b8c6 f1b5 c8d7 e1g1 d8e7 d2d4 e8c8"},
        {false, "4k3/1P6/8/8/8/8/6p1/4K3 w - - 0 1", " b7b8n g2g1q e1d2 g1g5 b8c6"},
        {false, StartFEN, longGame},
        {false, StartFEN, " e2e4 e7e5 e1e3 g1f3"}, // stops at the illegal third move
        {true, "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", " e1b1 e8g8 a2a3 h7h6 c1b1 g8h7"},
        {true, "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", " e1g1 h7h6"},
    };
    for (const Case& c : cases) {
        optionsMap[OPT_UCI_CHESS960].value = c.chess960;
        TestPosition text("fen " + c.fen + " moves" + c.moves);
        const std::string want = search_view(text);

        // The moves as a caller holds them: each text read on the position before it.
        std::vector<Move> moves;
        std::istringstream in(c.moves);
        TestPosition scratch("fen " + c.fen);
        std::string played;
        int legal = 0;
        for (std::string tok; in >> tok;) {
            std::vector<char> buf(tok.begin(), tok.end());
            buf.push_back(0);
            const Move m = uci_to_move(scratch.pos(), buf.data());
            moves.push_back(m == NO_MOVE ? make_special(MOVE_NORMAL, E1, E3) : m);
            if (m == NO_MOVE)
                break;
            played += ' ' + tok;
            ++legal;
            scratch.set("fen " + c.fen + " moves" + played);
        }

        TestPosition held("startpos moves e2e4");
        EXPECT_EQ(position_set_moves(held.rec, c.fen.c_str(), moves), legal) << c.moves;
        EXPECT_EQ(search_view(held), want) << c.moves;
    }
    optionsMap[OPT_UCI_CHESS960].value = 0;

    TestPosition held("startpos moves e2e4");
    const std::string before = held.fen();
    EXPECT_EQ(position_set_moves(held.rec, "8/8/8/8/8/8/8/8 w - - 0 1", {}), -1);
    EXPECT_EQ(held.fen(), before);
}

} // namespace
} // namespace vexmir
