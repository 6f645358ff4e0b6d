#pragma once

#include "board/types.h"

namespace vexmir {

struct Position;

// Win/draw/loss chances shown beside the score. The chance of a win is a logistic function of the
// score, centred at a margin and with a spread that both depend on the material on the board; the
// chance of a loss is the same function of the negated score, and a draw takes what is left. Both
// margin and spread are polynomials (up to cubics) in the material share. The coefficients are fitted
// on our own games at a clock with the bundled network by `wdlfit` (tools/train); refit them when the
// network changes, since a new network shifts the scale of its scores.
inline constexpr int WDL_DEGREE = 3;
inline constexpr int WDL_COEFFICIENTS = WDL_DEGREE + 1;

struct WdlModel {
    double margin[WDL_COEFFICIENTS]; // internal value units, by power of the material share
    double spread[WDL_COEFFICIENTS];
};

// Material counted as pawn 1, knight and bishop 3, rook 5, queen 9 for both sides (32 men: 78),
// clamped to this range before it becomes the share material / WDL_MATERIAL_MAX. Below the lower
// end self-play games end in the tablebases, so the fit has nothing to say there.
inline constexpr int WDL_MATERIAL_MIN = 8;
inline constexpr int WDL_MATERIAL_MAX = 78;

// Fitted by `wdlfit --feature material --degree 2` on games at 10+0.1 with the seventh network
// (nn-876331200d30): against two engines with networks of their own, against itself, and four threads
// against one. Self-play at a node limit is far more decisive than games at a clock, and a cubic
// fitted on a few hundred games follows their noise, so the model is a quadratic fitted on clock games.
inline constexpr WdlModel WDL_FITTED_MODEL = {
    .margin = {493.559, -841.405, 515.118, 0},
    .spread = {102.446, -136.55, 148.353, 0},
};

// The model's input for x = material share (or any other share in [0, 1]).
double wdl_margin(const WdlModel& model, double x);
double wdl_spread(const WdlModel& model, double x);

// Chances of a win and a loss for the side whose score is value (internal units). Both are in
// (0, 1) and sum to less than 1 whenever margin and spread are positive at x.
void wdl_probabilities(const WdlModel& model, double value, double x, double* win, double* loss);

// Material of both sides, as WDL_MATERIAL_MIN describes it (unclamped).
int wdl_material(const Position& pos);

struct WdlPerMille {
    int win, draw, loss;
};

// Per-mille chances for the side to move at score v, summing to exactly 1000. Mate scores and
// tablebase wins (beyond TB_WIN_BOUND) are certain.
WdlPerMille wdl_per_mille(Value v, int material);

} // namespace vexmir
