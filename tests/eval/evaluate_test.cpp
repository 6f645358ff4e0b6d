#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "endgame/endgame.h"
#include "eval/evaluate.h"
#include "eval/psqt.h"
#include "eval/trace.h"
#include "eval_helpers.h"
#include "nnue/nnue.h"
#include "test_files.h"

namespace vexmir {
namespace {

constexpr Score S(int mg, int eg) {
    return pack_score(mg, eg);
}

constexpr const char* PerftFile = "positions/perft.epd";

std::vector<std::string> perft_fens() {
    const std::string path = test_file(PerftFile);
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "missing " << path;
    std::vector<std::string> fens;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            fens.push_back(line.substr(0, line.find(';')));
    return fens;
}

// Positions reached by random playouts from every perft position, plus a few that reach the
// endgame functions, the cornered-bishop rule and opposite bishops.
std::vector<std::string> sample_positions() {
    std::vector<std::string> fens = perft_fens();
    const std::vector<std::string> roots = fens;
    if (roots.empty())
        return fens;
    std::mt19937 rng(20240611);
    EvalBoard b(roots[0]);
    for (int game = 0; game < 60; ++game) {
        b.set(roots[game % roots.size()]);
        const int plies = 8 + int(rng() % 80);
        for (int ply = 0; ply < plies; ++ply) {
            ScoredMove moves[MAX_MOVES];
            ScoredMove* end = generate_legal(b.pos, moves);
            if (end == moves)
                break;
            const Move m = moves[rng() % (end - moves)].move;
            do_move(b.pos, m, gives_check(b.pos, m));
            if (ply % 9 == 8)
                fens.push_back(fen_of(b.pos));
        }
    }
    for (const char* extra : {
             "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
             "8/8/8/8/8/2k5/1q6/K7 b - - 0 1",
             "4k3/p7/8/3b4/8/8/P6P/2B1K3 w - - 0 1",
             "8/5k2/8/5P2/8/8/8/1r2R1K1 w - - 0 1",
             "4k3/8/8/8/8/8/3P4/2B1K3 b - - 0 1",
             "bnrkqrnb/pppppppp/8/8/8/8/PPPPPPPP/BNRKQRNB w FCfc - 0 1",
         })
        fens.push_back(extra);
    return fens;
}

TEST(ClassicalEvaluation, ColourFlipGivesTheSameValue) {
    VEXMIR_NEED_TEST_FILES({PerftFile});
    const std::vector<std::string> fens = sample_positions();
    ASSERT_GT(fens.size(), 200u);
    for (const std::string& fen : fens) {
        const bool chess960 = fen.rfind("bnrkqrnb", 0) == 0;
        EvalBoard a(fen, chess960), b(flip_fen(fen), chess960);
        EXPECT_EQ(evaluate_classical(a.pos), evaluate_classical(b.pos))
            << fen << "\nflipped " << flip_fen(fen);

        // Without an endgame function the blend leaves a multiple of 16 before tempo, for either
        // side to move.
        if (!probe_material_table(a.pos)->evalFunctionIndex) {
            EXPECT_EQ((evaluate_classical(a.pos) - TEMPO_BONUS) % 16, 0) << fen;
        }
    }
}

TEST(ClassicalEvaluation, PieceSquareTablesHoldValueAndBonus) {
    struct {
        Piece pc;
        Square s;
        Score expected;
    } const cases[] = {
        {W_KNIGHT, A1, S(781 - 175, 854 - 96)},
        {B_KNIGHT, A8, -S(781 - 175, 854 - 96)},
        {W_PAWN, E4, S(126 + 40, 208 - 13)},
        {B_PAWN, E5, -S(126 + 40, 208 - 13)},
        {W_KING, G1, S(327, 45)},
        {W_QUEEN, H8, S(2538 - 2, 2682 - 75)},
    };
    tables_init();
    for (const auto& c : cases)
        EXPECT_EQ(psqt[c.pc][c.s], c.expected) << int(c.pc) << " on " << int(c.s);
    EXPECT_EQ(NonPawnPieceValue[B_ROOK], 1276u << 16);
    EXPECT_EQ(PieceValue[EG][B_QUEEN], 2682);
}

TEST(ClassicalEvaluation, EndgameFunctionReplacesTheEvaluation) {
    EvalBoard b("4k3/8/8/8/8/8/8/R3K2R w - - 0 1"); // KRRK
    EXPECT_EQ(evaluate_classical(b.pos), EvaluateKXK(b.pos, WHITE));
}

TEST(ClassicalEvaluation, TraceShowsLazyExitAndPinnedKnight) {
    // A queen and a rook up: the first lazy exit skips every piece term.
    EvalBoard lazy("4k3/pppp4/8/8/8/8/PPPP4/RQ2K3 w - - 0 1");
    EvalTrace t;
    const Value v = evaluate_classical_traced(lazy.pos, &t);
    EXPECT_EQ(v, evaluate_classical(lazy.pos));
    EXPECT_EQ(t.lazyExit, 1);
    EXPECT_EQ(t.total[TERM_MOBILITY], 0);

    // The knight on e2 is pinned by the rook: it attacks nothing and gets the lowest bonus.
    EvalBoard pinned("4k3/4r3/8/8/8/8/P3N3/4K3 w - - 0 1");
    evaluate_classical_traced(pinned.pos, &t);
    EXPECT_NE(t.lazyExit, 1);
    EXPECT_EQ(t.side[TERM_MOBILITY][WHITE], S(-62, -79));
}

TEST(ClassicalEvaluation, OppositeBishopsScaleDown) {
    struct {
        const char* fen;
        int scale;
    } const cases[] = {
        {"4k3/p6p/8/3b4/8/8/P6P/2B1K3 w - - 0 1", 18}, // pawns on both wings
        {"4k3/p7/8/3b4/8/8/P7/2B1K3 w - - 0 1", 14},   // one wing only
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        EvalTrace t;
        evaluate_classical_traced(b.pos, &t);
        EXPECT_EQ(t.scaleFactor, c.scale) << c.fen;
    }
}

TEST(EvaluationEntry, FiftyMoveCounterDampsAndClassicalModeIsUsed) {
    const std::int32_t saved = useNNUE;
    useNNUE = EVAL_CLASSICAL;
    const char* base = "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - ";
    EvalBoard b(std::string(base) + "0 3");
    const Value full = evaluate_classical(b.pos);
    ASSERT_NE(full, 0);
    EXPECT_EQ(evaluate(b.pos), full);
    b.set(std::string(base) + "50 3");
    EXPECT_EQ(evaluate(b.pos), full * 50 / 100);
    b.set(std::string(base) + "100 3");
    EXPECT_EQ(evaluate(b.pos), 0);
    b.set(std::string(base) + "150 3"); // only a FEN can say this; it must not flip the sign
    EXPECT_EQ(evaluate(b.pos), 0);

    // A stack of queens against a bare king stays below the tablebase range.
    b.set("k7/8/8/8/8/8/1QQQQQQQ/QQ5K w - - 0 1");
    EXPECT_EQ(evaluate(b.pos), TB_WIN_BOUND);
    useNNUE = saved;
}

TEST(EvaluationEntry, ModeLineSaysWhatIsUsed) {
    const std::int32_t saved = useNNUE;
    char line[256];
    useNNUE = EVAL_CLASSICAL;
    eval_mode_line(line, sizeof line, "net.nnue");
    EXPECT_STREQ(line, "info string Classical evaluation enabled.\n");
    if (!nnue_is_loaded()) {
        // Without a network the hybrid and pure modes evaluate classically, and say so.
        useNNUE = EVAL_HYBRID;
        eval_mode_line(line, sizeof line, "net.nnue");
        EXPECT_STREQ(line, "info string Classical evaluation enabled.\n");
        EvalBoard b(StartFEN);
        EXPECT_EQ(evaluate(b.pos), evaluate_classical(b.pos));
    }
    useNNUE = saved;
}

} // namespace
} // namespace vexmir
