/*
 * Turns a search score and the material on the board into win, draw and loss chances. The material
 * share picks the margin and spread of a logistic curve, which is evaluated once for the score and
 * once for its negation; wdl_per_mille then rounds both and leaves the rest to the draw.
 */
#include "control/wdl.h"

#include <cmath>

#include "board/position.h"

namespace vexmir {
namespace {

double polynomial(const double* c, double x) {
    double r = 0;
    // Horner's scheme, from the highest power down to the constant c[0].
    for (int k = WDL_DEGREE; k >= 0; --k)
        r = r * x + c[k];
    return r;
}

double logistic(double u) {
    return 1.0 / (1.0 + std::exp(-u));
}

} // namespace

double wdl_margin(const WdlModel& model, double x) {
    return polynomial(model.margin, x);
}

double wdl_spread(const WdlModel& model, double x) {
    return polynomial(model.spread, x);
}

void wdl_probabilities(const WdlModel& model, double value, double x, double* win, double* loss) {
    const double a = wdl_margin(model, x), b = wdl_spread(model, x);
    *win = logistic((value - a) / b);
    *loss = logistic((-value - a) / b);
}

int wdl_material(const Position& pos) {
    int m = 0;
    for (Color c : {WHITE, BLACK}) {
        const int base = c == WHITE ? W_PAWN : B_PAWN;
        m += pos.pieceCount[base] + 3 * pos.pieceCount[base + 1] + 3 * pos.pieceCount[base + 2] +
             5 * pos.pieceCount[base + 3] + 9 * pos.pieceCount[base + 4];
    }
    return m;
}

WdlPerMille wdl_per_mille(Value v, int material) {
    if (v >= TB_WIN_BOUND)
        return {1000, 0, 0};
    if (v <= -TB_WIN_BOUND)
        return {0, 0, 1000};
    const int m = material < WDL_MATERIAL_MIN   ? WDL_MATERIAL_MIN
                  : material > WDL_MATERIAL_MAX ? WDL_MATERIAL_MAX
                                                : material;
    double win, loss;
    // With material 78 the share is 1, margin about 167.3 and spread about 114.2, so a score of
    // 167 gives 499 win, 450 draw and 51 loss.
    wdl_probabilities(WDL_FITTED_MODEL, double(v), double(m) / WDL_MATERIAL_MAX, &win, &loss);
    int w = int(std::lround(win * 1000)), l = int(std::lround(loss * 1000));
    // Rounding both up can overshoot by one when there is no room for a draw.
    if (w + l > 1000)
        (w > l ? w : l) -= w + l - 1000;
    return {w, 1000 - w - l, l};
}

} // namespace vexmir
