// The win/draw/loss fit: on outcomes drawn from a known model it finds that model again, and the
// calibration and log-loss it reports are those of the model it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "board/move_do.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "train/gamefile.h"
#include "train/wdlfit.h"

namespace vexmir {
namespace {

// Margins and spreads that depend on the share as the real data's do: a draw is likelier with
// less material, and scores are less certain with more.
constexpr WdlModel TRUE_MODEL = {.margin = {400, -550, 500, -150}, .spread = {60, 260, -90, 40}};

// Expected outcome counts of the model on a grid of material and scores: no sampling noise, so the
// fit must land on the model itself.
WdlCells expected_cells(const WdlModel& model, bool flat) {
    WdlCells cells;
    for (int m = WDL_MATERIAL_MIN; m <= WDL_MATERIAL_MAX; m += 5)
        for (int s = -1500; s <= 1500; s += 20) {
            const double x = flat ? 0 : double(m) / WDL_MATERIAL_MAX;
            double win, loss;
            wdl_probabilities(model, s, x, &win, &loss);
            cells.add(m, x, s, WDL_WIN, 1000 * win);
            cells.add(m, x, s, WDL_DRAW, 1000 * (1 - win - loss));
            cells.add(m, x, s, WDL_LOSS, 1000 * loss);
        }
    return cells;
}

TEST(WdlFit, RecoversTheModelTheOutcomesCameFrom) {
    const WdlCells cells = expected_cells(TRUE_MODEL, false);
    const WdlModel fitted = wdl_fit(cells.cells(), WDL_DEGREE);
    for (int k = 0; k < WDL_COEFFICIENTS; ++k) {
        EXPECT_NEAR(fitted.margin[k], TRUE_MODEL.margin[k], 0.5) << k;
        EXPECT_NEAR(fitted.spread[k], TRUE_MODEL.spread[k], 0.5) << k;
    }
    // A model that ignores the material fits these outcomes worse.
    const WdlModel flat = wdl_fit(cells.cells(), 0);
    EXPECT_EQ(flat.margin[1], 0);
    EXPECT_EQ(flat.spread[3], 0);
    EXPECT_GT(wdl_log_loss(cells.cells(), flat), wdl_log_loss(cells.cells(), fitted) + 0.01);

    // The constants alone come back when they are all there is.
    const WdlModel constant = {.margin = {250, 0, 0, 0}, .spread = {140, 0, 0, 0}};
    const WdlModel refit = wdl_fit(expected_cells(constant, true).cells(), 0);
    EXPECT_NEAR(refit.margin[0], 250, 0.01);
    EXPECT_NEAR(refit.spread[0], 140, 0.01);
}

TEST(WdlFit, SampledOutcomesGiveCloseChancesAndAMatchingCalibration) {
    std::mt19937_64 rng(19);
    std::uniform_int_distribution<int> material(WDL_MATERIAL_MIN, WDL_MATERIAL_MAX), score(-1200, 1200);
    std::uniform_real_distribution<double> unit(0, 1);
    WdlCells cells;
    for (int i = 0; i < 300000; ++i) {
        const int m = material(rng), s = score(rng);
        const double x = double(m) / WDL_MATERIAL_MAX;
        double win, loss;
        wdl_probabilities(TRUE_MODEL, s, x, &win, &loss);
        const double r = unit(rng);
        cells.add(m, x, s, r < win ? WDL_WIN : r < win + loss ? WDL_LOSS : WDL_DRAW);
    }
    const WdlModel fitted = wdl_fit(cells.cells(), WDL_DEGREE);
    // Coefficients of a cubic trade off against each other under noise; the chances they give may not.
    for (double x = 0.15; x <= 1.0; x += 0.05)
        for (int s : {-400, -100, 0, 150, 500}) {
            double w0, l0, w1, l1;
            wdl_probabilities(TRUE_MODEL, s, x, &w0, &l0);
            wdl_probabilities(fitted, s, x, &w1, &l1);
            EXPECT_NEAR(w1, w0, 0.02) << x << " " << s;
            EXPECT_NEAR(l1, l0, 0.02) << x << " " << s;
        }

    const std::vector<WdlBucket> table = wdl_calibration(cells.cells(), fitted);
    ASSERT_EQ(table.size(), 19u);
    double positions = 0;
    for (const WdlBucket& b : table) {
        positions += b.positions;
        if (b.positions < 5000)
            continue;
        for (int o = 0; o < 3; ++o)
            EXPECT_NEAR(b.predicted[o], b.observed[o], 0.03) << b.lowCp << " " << o;
        EXPECT_NEAR(b.predicted[0] + b.predicted[1] + b.predicted[2], 1.0, 1e-9);
    }
    EXPECT_EQ(positions, 300000);
    // The overall shares are the buckets' shares weighted by their positions.
    const WdlBucket all = wdl_overall(cells.cells(), fitted);
    EXPECT_EQ(all.positions, 300000);
    for (int o = 0; o < 3; ++o) {
        double predicted = 0, observed = 0;
        for (const WdlBucket& b : table) {
            predicted += b.positions * b.predicted[o];
            observed += b.positions * b.observed[o];
        }
        EXPECT_NEAR(all.predicted[o], predicted / 300000, 1e-9);
        EXPECT_NEAR(all.observed[o], observed / 300000, 1e-9);
    }
    // The log-loss is the mean surprise of the outcomes, between that of a sure guess and of none.
    const double loss = wdl_log_loss(cells.cells(), fitted);
    EXPECT_GT(loss, 0.1);
    EXPECT_LT(loss, std::log(3.0));
}

// Knights out and back for 20 moves, every score level but one: the window takes the held-out game's
// positions of moves 8 to 20 (plies 14 to 39) within +-50 cp, and nothing of a fitted game.
TEST(WdlFit, WindowHoldsTheLevelEarlyMiddlegameOfHeldOutGames) {
    tables_init();
    GameRecord game;
    game.fen = StartFEN;
    game.result = RESULT_DRAW;
    std::vector<PlyState> stack(64);
    Position pos;
    pos.st = stack.data();
    pos_set(pos, StartFEN, false);
    const char* const cycle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
    for (int i = 0; i < 40; ++i) {
        ScoredMove moves[256];
        const int n = int(generate_legal(pos, moves) - moves);
        Move m = NO_MOVE;
        for (int k = 0; k < n; ++k) {
            char buf[8];
            if (!std::strcmp(uci_move(buf, moves[k].move, false), cycle[i % 4]))
                m = moves[k].move;
        }
        ASSERT_NE(m, NO_MOVE) << i;
        game.plies.push_back({std::uint16_t(m), std::int16_t(i == 20 ? 400 : 10)});
        do_move(pos, m, gives_check(pos, m));
        pos.plyCount++;
    }
    WdlCells fit[WDL_FEATURE_COUNT], held[WDL_FEATURE_COUNT], window;
    EXPECT_EQ(wdl_collect({game, game}, 0, 2, fit, held, &window), 80);
    EXPECT_EQ(held[WDL_FEATURE_MATERIAL].total(), 40);
    EXPECT_EQ(window.total(), 25);
    EXPECT_EQ(window.cells().size(), 1u); // one material and one score
}

} // namespace
} // namespace vexmir
