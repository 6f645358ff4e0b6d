/*
 * Fits a three-way outcome model to game results by maximum likelihood and measures how well such
 * a model predicts them. wdl_collect replays games and merges positions of equal feature bin and
 * score into weighted cells, one set per feature, split by game into fitted and held-out sides.
 * The fit, the log-loss and the calibration tables then work on cells alone. wdl_fit and
 * wdl_log_loss share objective, which gives both the loss and its exact gradient over one flat
 * parameter array, margin coefficients first. An infinite loss marks a model that is invalid for
 * the cells, and the fit relies on that to reject steps.
 */
#include "train/wdlfit.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "board/position.h"
#include "train/gamefile.h"

namespace vexmir {
namespace {

constexpr int PARAMS = 2 * WDL_COEFFICIENTS; // margin coefficients, then spread coefficients

// For large negative u the exponential overflows to infinity and the result is 0, so extreme
// scores give 0 or 1 and not NaN. The derivative is logistic(u) * logistic(-u), which objective
// uses.
double logistic(double u) {
    return 1.0 / (1.0 + std::exp(-u));
}

WdlModel model_of(const double* p) {
    WdlModel m{};
    for (int k = 0; k < WDL_COEFFICIENTS; ++k) {
        m.margin[k] = p[k];
        m.spread[k] = p[WDL_COEFFICIENTS + k];
    }
    return m;
}

// Mean negative log-likelihood, and its gradient by parameter when grad is given.
double objective(const std::vector<WdlCell>& cells, const double* p, double* grad) {
    // Cleared first because the cells add to it. When the result is infinite the gradient holds
    // only the cells before the bad one, so a caller must test the loss before using it.
    if (grad)
        for (int i = 0; i < PARAMS; ++i)
            grad[i] = 0;
    const WdlModel model = model_of(p);
    double loss = 0, total = 0;
    for (const WdlCell& c : cells) {
        const double a = wdl_margin(model, c.x), b = wdl_spread(model, c.x);
        // Written as a negated comparison so that a NaN spread is rejected as well.
        if (!(b > 0))
            return std::numeric_limits<double>::infinity();
        // u is the log-odds of a win and v of a loss. With score 100, margin 200 and spread 200, u
        // = -0.5 and v = -1.5, giving win 0.378, loss 0.182 and draw 0.440.
        const double u = (c.score - a) / b, v = (-c.score - a) / b;
        const double pw = logistic(u), pl = logistic(v);
        // A difference of two small logistics keeps its precision where one side is near certain.
        const double pd = c.score >= 0 ? logistic(-u) - pl : logistic(-v) - pw;
        // The draw share is above zero only while the margin is positive, so this keeps the margin
        // positive at each cell. It also catches a share that has underflowed to 0, whose
        // logarithm would be infinite.
        if (!(pd > 0) || !(pw > 0) || !(pl > 0))
            return std::numeric_limits<double>::infinity();
        const double nL = c.count[WDL_LOSS], nD = c.count[WDL_DRAW], nW = c.count[WDL_WIN];
        loss -= nW * std::log(pw) + nD * std::log(pd) + nL * std::log(pl);
        total += nL + nD + nW;
        // Callers that want only the loss, such as trial steps, skip the derivatives.
        if (!grad)
            continue;
        // Slopes of the two logistics. Since u = (score - a) / b, its derivative is -1 / b by a
        // and -u / b by b, and the same holds for v.
        const double sw = pw * logistic(-u), sl = pl * logistic(-v);
        const double dpwA = -sw / b, dpwB = -sw * u / b;
        const double dplA = -sl / b, dplB = -sl * v / b;
        // The three shares sum to 1, so the draw share changes by minus the sum of the other two
        // changes.
        const double dpdA = -(dpwA + dplA), dpdB = -(dpwB + dplB);
        const double dA = -(nW * dpwA / pw + nD * dpdA / pd + nL * dplA / pl);
        const double dB = -(nW * dpwB / pw + nD * dpdB / pd + nL * dplB / pl);
        // Margin and spread are polynomials in x, so coefficient k receives the cell's derivative
        // times x to the power k: for x = 0.5 the factors are 1, 0.5, 0.25 and so on.
        double xk = 1;
        for (int k = 0; k < WDL_COEFFICIENTS; ++k, xk *= c.x) {
            grad[k] += dA * xk;
            grad[WDL_COEFFICIENTS + k] += dB * xk;
        }
    }
    // Without any counts the mean would be 0 / 0; the loss is then defined as 0.
    if (total <= 0)
        return 0;
    if (grad)
        for (int i = 0; i < PARAMS; ++i)
            grad[i] /= total;
    return loss / total;
}

// Solves a * x = b for a small dense system by Gaussian elimination with partial pivoting; false
// when it is singular.
bool solve(int n, double a[PARAMS][PARAMS], double* b) {
    // Works in place: a is reduced to triangular form and b ends up as the solution, so the caller
    // must rebuild both before another attempt. After a false return b may be partly changed.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-300)
            return false;
        if (pivot != col) {
            for (int k = 0; k < n; ++k)
                std::swap(a[col][k], a[pivot][k]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < n; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int k = col; k < n; ++k)
                a[r][k] -= f * a[col][k];
            b[r] -= f * b[col];
        }
    }
    // Back substitution runs from the last row up, because each row needs the unknowns of the rows
    // below it.
    for (int r = n - 1; r >= 0; --r) {
        for (int k = r + 1; k < n; ++k)
            b[r] -= a[r][k] * b[k];
        b[r] /= a[r][r];
    }
    return true;
}

// The score as the engine displays it.
int displayed_cp(int score) {
    // Integer division truncates towards zero, so scores just under one centipawn on either side
    // both show as 0.
    return score * 100 / PAWN_VALUE_EG;
}

// Adds sums weighted by the cell's count, in WdlOutcome order. They become shares only once
// normalise has run, and it must run once per bucket after the last cell.
void add_cell(WdlBucket& b, const WdlCell& c, const WdlModel& model) {
    double win, loss;
    wdl_probabilities(model, c.score, c.x, &win, &loss);
    const double predicted[3] = {loss, 1 - win - loss, win};
    const double n = c.count[0] + c.count[1] + c.count[2];
    b.positions += n;
    for (int o = 0; o < 3; ++o) {
        b.predicted[o] += n * predicted[o];
        b.observed[o] += c.count[o];
    }
}

// An empty bucket keeps its zeros instead of dividing by 0.
void normalise(WdlBucket& b) {
    if (b.positions > 0)
        for (int o = 0; o < 3; ++o) {
            b.predicted[o] /= b.positions;
            b.observed[o] /= b.positions;
        }
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

// The key holds the bin in the upper 32 bits and the shifted score in the lower: bin 3 with score
// -5 gives 3 and 65531. The share x is not part of the key, so one bin must come with one x; a
// cell keeps the x of its first position.
void WdlCells::add(int bin, double x, int score, WdlOutcome outcome, double weight) {
    const std::uint64_t key = std::uint64_t(std::uint32_t(bin)) << 32 | std::uint32_t(score + 65536);
    // try_emplace offers the index the next cell would get. An existing key keeps its old index,
    // and a new one gets its cell appended at once so that map and vector stay in step.
    auto [it, inserted] = index_.try_emplace(key, cells_.size());
    if (inserted) {
        WdlCell c;
        c.x = x;
        c.score = score;
        cells_.push_back(c);
    }
    cells_[it->second].count[outcome] += weight;
    total_ += weight;
}

// Out-of-range values share the end bins, for example move 200 falls in 150. With no feature all
// positions have bin 0, so cells differ by score alone.
int wdl_feature_bin(WdlFeature feature, int material, int move) {
    switch (feature) {
    case WDL_FEATURE_MATERIAL:
        return clamp_int(material, WDL_MATERIAL_MIN, WDL_MATERIAL_MAX);
    case WDL_FEATURE_MOVE:
        return clamp_int(move, 1, WDL_MOVE_MAX);
    default:
        return 0;
    }
}

// Computed from the clamped bin, not the raw value, so equal bins give equal shares as
// WdlCells::add needs. Move 30 gives 30 / 150 = 0.2.
double wdl_feature_share(WdlFeature feature, int material, int move) {
    const int bin = wdl_feature_bin(feature, material, move);
    switch (feature) {
    case WDL_FEATURE_MATERIAL:
        return double(bin) / WDL_MATERIAL_MAX;
    case WDL_FEATURE_MOVE:
        return double(bin) / WDL_MOVE_MAX;
    default:
        return 0;
    }
}

long wdl_collect(const std::vector<GameRecord>& games, long firstIndex, int holdoutEvery,
                 WdlCells fit[WDL_FEATURE_COUNT], WdlCells heldOut[WDL_FEATURE_COUNT],
                 WdlCells* windowHeldOut, WdlWindow window) {
    long added = 0;
    for (std::size_t g = 0; g < games.size(); ++g) {
        // Whole games are held out, since positions of one game share its result and would
        // otherwise appear on both sides. firstIndex continues the numbering over several calls:
        // with 25 and holdoutEvery 10, g = 5 is game 30 and is held out.
        const bool held = holdoutEvery > 0 && (firstIndex + long(g)) % holdoutEvery == 0;
        WdlCells* target = held ? heldOut : fit;
        game_replay(games[g], [&](const ReplayedPosition& rp) {
            if (rp.score == GAME_NO_SCORE || std::abs(int(rp.score)) > WDL_SCORE_LIMIT)
                return true;
            const bool white = rp.pos->toMove == WHITE;
            // The draw must be tested first, as the next comparison only asks whether White won.
            // With Black to move in a game Black won, both sides of it are false, hence equal, and
            // the outcome is a win.
            const WdlOutcome outcome = rp.result == RESULT_DRAW                   ? WDL_DRAW
                                       : (rp.result == RESULT_WHITE_WIN) == white ? WDL_WIN
                                                                                  : WDL_LOSS;
            const int material = wdl_material(*rp.pos);
            // The replay advances plyCount with every move, so it is already this position's game ply.
            const int move = rp.pos->plyCount / 2 + 1;
            // Each accepted position enters the cells of every feature, so the totals agree
            // between features and their losses are measured on the same positions.
            for (int f = 0; f < WDL_FEATURE_COUNT; ++f) {
                const WdlFeature feature = WdlFeature(f);
                target[f].add(wdl_feature_bin(feature, material, move),
                              wdl_feature_share(feature, material, move), rp.score, outcome);
            }
            const int cp = displayed_cp(rp.score);
            if (held && windowHeldOut && move >= window.firstMove && move <= window.lastMove &&
                cp >= -window.maxCp && cp <= window.maxCp)
                windowHeldOut->add(wdl_feature_bin(WDL_FEATURE_MATERIAL, material, move),
                                   wdl_feature_share(WDL_FEATURE_MATERIAL, material, move), rp.score, outcome);
            // Counts the position once, however many cell sets it went into.
            ++added;
            return true;
        });
    }
    return added;
}

double wdl_log_loss(const std::vector<WdlCell>& cells, const WdlModel& model) {
    double p[PARAMS];
    for (int k = 0; k < WDL_COEFFICIENTS; ++k) {
        p[k] = model.margin[k];
        p[WDL_COEFFICIENTS + k] = model.spread[k];
    }
    return objective(cells, p, nullptr);
}

// Each round builds a Hessian and tries damped Newton steps until one does not raise the loss.
// Heavier damping gives shorter steps, lighter damping nears the full Newton step.
WdlModel wdl_fit(const std::vector<WdlCell>& cells, int degree, int* iterations) {
    degree = clamp_int(degree, 0, WDL_DEGREE);
    // The free parameters: margin and spread coefficients up to the degree.
    int freeIndex[PARAMS], n = 0;
    // With four coefficients each, degree 1 frees parameters 0, 1, 4 and 5. The others are never
    // stepped and stay 0.
    for (int k = 0; k <= degree; ++k)
        freeIndex[n++] = k;
    for (int k = 0; k <= degree; ++k)
        freeIndex[n++] = WDL_COEFFICIENTS + k;

    // A start where every cell is valid: a margin of about a pawn and a wide spread.
    double p[PARAMS] = {};
    // With the higher coefficients at 0 both values hold at every x. Even at the score limit of
    // 8000, u = 39 and v = -41 leave all three shares above zero in double precision.
    p[0] = 200;
    p[WDL_COEFFICIENTS] = 200;
    double loss = objective(cells, p, nullptr);
    double lambda = 1e-3;
    int steps = 0;
    for (int iter = 0; iter < 200; ++iter) {
        double g[PARAMS], h[PARAMS][PARAMS];
        objective(cells, p, g);
        // The Hessian by central differences of the exact gradient.
        for (int j = 0; j < n; ++j) {
            const int pj = freeIndex[j];
            // The step scales with the parameter, 0.02 for a value of 200, but is at least 1e-4 so
            // that a coefficient of 0 is still moved.
            const double step = 1e-4 * (std::fabs(p[pj]) > 1 ? std::fabs(p[pj]) : 1);
            double plus[PARAMS], minus[PARAMS], gp[PARAMS], gm[PARAMS];
            for (int i = 0; i < PARAMS; ++i)
                plus[i] = minus[i] = p[i];
            plus[pj] += step;
            minus[pj] -= step;
            const double lp = objective(cells, plus, gp), lm = objective(cells, minus, gm);
            // If either side is invalid its gradient is unusable, and the column falls back to
            // that of the identity matrix.
            for (int i = 0; i < n; ++i)
                h[i][j] = std::isfinite(lp) && std::isfinite(lm)
                              ? (gp[freeIndex[i]] - gm[freeIndex[i]]) / (2 * step)
                              : (i == j ? 1.0 : 0.0);
        }
        // Differencing leaves small mismatches between mirrored entries; averaging restores the
        // symmetry a Hessian has.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j)
                h[i][j] = h[j][i] = (h[i][j] + h[j][i]) / 2;

        bool improved = false;
        double previous = loss;
        for (int tries = 0; tries < 30 && !improved; ++tries) {
            double a[PARAMS][PARAMS], d[PARAMS];
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j)
                    a[i][j] = h[i][j];
                // Damping is relative to each diagonal entry, as the coefficients differ in scale.
                // The 1e-12 keeps some damping where the entry is 0.
                a[i][i] += lambda * (std::fabs(h[i][i]) + 1e-12);
                d[i] = -g[freeIndex[i]];
            }
            if (solve(n, a, d)) {
                double trial[PARAMS];
                for (int i = 0; i < PARAMS; ++i)
                    trial[i] = p[i];
                for (int i = 0; i < n; ++i)
                    trial[freeIndex[i]] += d[i];
                const double l = objective(cells, trial, nullptr);
                // An infinite trial loss fails this test while the current loss is finite, so the
                // fit does not move to an invalid model.
                if (l <= loss) {
                    for (int i = 0; i < PARAMS; ++i)
                        p[i] = trial[i];
                    loss = l;
                    improved = true;
                    // Success eases the damping for the next round, down to 1e-9, and the break
                    // skips the increase below. A singular system or a worse loss makes it ten
                    // times heavier.
                    lambda = lambda / 10 > 1e-9 ? lambda / 10 : 1e-9;
                    break;
                }
            }
            lambda *= 10;
        }
        ++steps;
        // Stops when 30 dampings bring no acceptable step or the gain is negligible. That last
        // round is counted in steps too.
        if (!improved || previous - loss < 1e-13)
            break;
    }
    if (iterations)
        *iterations = steps;
    return model_of(p);
}

std::vector<WdlBucket> wdl_calibration(const std::vector<WdlCell>& cells, const WdlModel& model) {
    // Buckets 50 cp wide centred on multiples of 50 within +-400 cp, and one beyond each end.
    constexpr int WIDTH = 50, HALF_RANGE = 400;
    std::vector<WdlBucket> buckets;
    // The finite buckets run from -425..-375 to 375..425, 17 in all, with one open bucket on each
    // side. They are pushed in ascending order, which the search below depends on.
    buckets.push_back({-100000, -HALF_RANGE - WIDTH / 2});
    for (int c = -HALF_RANGE; c <= HALF_RANGE; c += WIDTH)
        buckets.push_back({c - WIDTH / 2, c + WIDTH / 2});
    buckets.push_back({HALF_RANGE + WIDTH / 2, 100000});
    for (const WdlCell& c : cells) {
        const int cp = displayed_cp(int(c.score));
        std::size_t b = 0;
        // Upper edges are exclusive: 24 lands in the bucket around 0 and 25 in the one around 50.
        // The search stops at the last bucket, which takes whatever is above.
        while (b + 1 < buckets.size() && cp >= buckets[b].highCp)
            ++b;
        add_cell(buckets[b], c, model);
    }
    for (WdlBucket& b : buckets)
        normalise(b);
    return buckets;
}

WdlBucket wdl_overall(const std::vector<WdlCell>& cells, const WdlModel& model) {
    WdlBucket all{-100000, 100000};
    for (const WdlCell& c : cells)
        add_cell(all, c, model);
    normalise(all);
    return all;
}

} // namespace vexmir
