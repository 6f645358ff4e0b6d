#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "control/wdl.h"

namespace vexmir {

struct GameRecord;

// Fitting the win/draw/loss model of control/wdl.h to game outcomes. Positions are aggregated into
// cells of equal feature value and score, so a fit over millions of positions touches a few hundred
// thousand cells.

enum WdlOutcome : int { WDL_LOSS, WDL_DRAW, WDL_WIN }; // for the side to move

// What the margin and spread depend on: the material (the engine's choice), the move number, or
// nothing (the reference the other two are measured against).
enum WdlFeature : int { WDL_FEATURE_MATERIAL, WDL_FEATURE_MOVE, WDL_FEATURE_NONE, WDL_FEATURE_COUNT };

// Move numbers beyond this share the last cell; the share is move / WDL_MOVE_MAX.
inline constexpr int WDL_MOVE_MAX = 150;
// Scores (internal units) beyond this are left out: the games were adjudicated there.
inline constexpr int WDL_SCORE_LIMIT = 8000;

struct WdlCell {
    double x = 0;                // feature share in [0, 1]
    double score = 0;            // internal units, side to move
    double count[3] = {0, 0, 0}; // by WdlOutcome; fractional counts are allowed
};

class WdlCells {
  public:
    // Adds weight positions of the given feature bin (its share x) and score with the outcome.
    void add(int bin, double x, int score, WdlOutcome outcome, double weight = 1.0);
    const std::vector<WdlCell>& cells() const { return cells_; }
    double total() const { return total_; }

  private:
    std::unordered_map<std::uint64_t, std::size_t> index_;
    std::vector<WdlCell> cells_;
    double total_ = 0;
};

// The feature share of a position of this material (WDL_MATERIAL_MIN's count) and move number.
double wdl_feature_share(WdlFeature feature, int material, int move);
int wdl_feature_bin(WdlFeature feature, int material, int move);

// The level early middlegames where a misjudged draw rate misleads an analyst most: moves 8 to 20
// with a displayed score within +-50 cp.
struct WdlWindow {
    int firstMove = 8, lastMove = 20, maxCp = 50;
};

// Replays games and adds every position with a usable score to the cells of each feature: games whose
// index is a multiple of holdoutEvery go to heldOut, the others to fit (holdoutEvery 0: none held out).
// Held-out positions inside the window also go to windowHeldOut (by material), when it is given.
// Returns the number of positions added to either.
long wdl_collect(const std::vector<GameRecord>& games, long firstIndex, int holdoutEvery,
                 WdlCells fit[WDL_FEATURE_COUNT], WdlCells heldOut[WDL_FEATURE_COUNT],
                 WdlCells* windowHeldOut = nullptr, WdlWindow window = {});

// Mean negative log-likelihood of the outcomes (natural log, per position); infinite when the model
// leaves no room for a draw or has a spread of zero or less somewhere in the cells.
double wdl_log_loss(const std::vector<WdlCell>& cells, const WdlModel& model);

// Maximum-likelihood fit (damped Newton). degree 0 fits constants (the model that ignores the
// feature); higher coefficients are then zero. Returns the fitted model; iterations (if given) gets
// the number of steps taken.
WdlModel wdl_fit(const std::vector<WdlCell>& cells, int degree, int* iterations = nullptr);

// Predicted against observed shares by bucket of the displayed score (centipawns).
struct WdlBucket {
    int lowCp, highCp; // [lowCp, highCp); the outer buckets are open-ended
    double positions = 0;
    double predicted[3] = {0, 0, 0}; // by WdlOutcome
    double observed[3] = {0, 0, 0};
};
std::vector<WdlBucket> wdl_calibration(const std::vector<WdlCell>& cells, const WdlModel& model);
// The same over all cells at once (lowCp and highCp span every score).
WdlBucket wdl_overall(const std::vector<WdlCell>& cells, const WdlModel& model);

} // namespace vexmir
