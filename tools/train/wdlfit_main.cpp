// Fits the win/draw/loss model shown with UCI_ShowWDL to game outcomes, and checks it on held-out
// games: log-loss against the models on the move number and on nothing, and predicted against
// observed shares by score bucket. Prints the coefficients to paste into src/control/wdl.h.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/startup.h"
#include "train/gamefile.h"
#include "train/wdlfit.h"

using namespace vexmir;

namespace {

// Indexed by WdlFeature, so the order must follow that enum.
const char* const FeatureNames[WDL_FEATURE_COUNT] = {"material", "move", "none"};

void usage() {
    std::fputs("usage: wdlfit [--holdout N] [--feature material|move] [--plot FILE] [--degree D] [--model M] FILE.vxg...\n"
               "  --holdout N   every Nth game is held out of the fit and checked on (default 10)\n"
               "  --feature F   what the printed constants and the table use (default material)\n"
               "  --plot FILE   writes the held-out table as columns for gnuplot\n"
               "  --degree D    degree of the margin and spread polynomials, 0 to 3 (default 3); a few\n"
               "                hundred games hold too little for a cubic\n"
               "  --model M     also checks these material coefficients on the held-out games:\n"
               "                eight numbers, margin then spread, separated by commas (a model\n"
               "                fitted on other games, such as another clock's); the table and the\n"
               "                plot are then that model's\n",
               stderr);
}

// Prints the two arrays as designated initialisers ready to paste. Six significant digits are
// kept, so pasted constants are rounded against the model that was measured.
void print_model(const char* indent, const WdlModel& m) {
    std::printf("%s.margin = {", indent);
    for (int k = 0; k < WDL_COEFFICIENTS; ++k)
        std::printf("%s%.6g", k ? ", " : "", m.margin[k]);
    std::printf("},\n%s.spread = {", indent);
    for (int k = 0; k < WDL_COEFFICIENTS; ++k)
        std::printf("%s%.6g", k ? ", " : "", m.spread[k]);
    std::printf("},\n");
}

// Eight comma-separated numbers, margin coefficients then spread coefficients.
bool parse_model(const char* text, WdlModel& m) {
    double v[2 * WDL_COEFFICIENTS];
    const char* s = text;
    // Each number must be followed by a comma and the last by the end of the text, so both too few
    // and too many values fail: "1,2,3" is refused at the third, where a comma was due.
    for (int i = 0; i < 2 * WDL_COEFFICIENTS; ++i) {
        char* end = nullptr;
        v[i] = std::strtod(s, &end);
        if (end == s || (i + 1 < 2 * WDL_COEFFICIENTS ? *end != ',' : *end != 0))
            return false;
        s = end + 1;
    }
    // m is written only after all the numbers have parsed, so a failure leaves it unchanged.
    for (int k = 0; k < WDL_COEFFICIENTS; ++k) {
        m.margin[k] = v[k];
        m.spread[k] = v[WDL_COEFFICIENTS + k];
    }
    return true;
}

// One row of predicted / observed shares, its label in a column of the given width.
void print_shares(const char* name, int width, const WdlBucket& b) {
    // The shares arrive as fractions and are printed as percentages, each pair as predicted /
    // observed.
    std::printf("%-*s %9.0f   %5.1f / %5.1f   %5.1f / %5.1f   %5.1f / %5.1f\n", width, name, b.positions,
                100 * b.predicted[WDL_WIN], 100 * b.observed[WDL_WIN], 100 * b.predicted[WDL_DRAW],
                100 * b.observed[WDL_DRAW], 100 * b.predicted[WDL_LOSS], 100 * b.observed[WDL_LOSS]);
}

} // namespace

int main(int argc, char** argv) {
    int holdout = 10;
    int degree = WDL_DEGREE;
    // Kept as an int so that -1 can mark an unusable choice for the check after the loop.
    int chosen = WDL_FEATURE_MATERIAL;
    const char* plotPath = nullptr;
    WdlModel given{};
    bool haveGiven = false;
    std::vector<const char*> files;
    // An option that takes a value matches only when another argument follows. As the last word it
    // falls through to the test for a leading dash and sets chosen to -1.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--holdout") && i + 1 < argc) {
            holdout = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--feature") && i + 1 < argc) {
            const char* f = argv[++i];
            chosen = !std::strcmp(f, "material") ? WDL_FEATURE_MATERIAL
                     : !std::strcmp(f, "move")   ? WDL_FEATURE_MOVE
                                                 : -1;
        } else if (!std::strcmp(argv[i], "--plot") && i + 1 < argc) {
            plotPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--degree") && i + 1 < argc) {
            degree = std::atoi(argv[++i]);
            if (degree < 0 || degree > WDL_DEGREE) {
                usage();
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--model") && i + 1 < argc) {
            haveGiven = parse_model(argv[++i], given);
            if (!haveGiven) {
                std::fprintf(stderr, "wdlfit: --model takes eight comma-separated numbers, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-') {
            chosen = -1;
        } else {
            files.push_back(argv[i]);
        }
    }
    // At least 2 is needed because holding out every game would leave nothing to fit, and 0 would
    // leave nothing to check on. atoi turns a word that is not a number into 0, which is refused
    // here too.
    if (files.empty() || chosen < 0 || holdout < 2) {
        usage();
        return 2;
    }
    // Needed before the replays below.
    tables_init();

    // One set of cells per feature on each side, filled by the same calls. The window cells hold
    // held-out positions only, by material share.
    WdlCells fit[WDL_FEATURE_COUNT], held[WDL_FEATURE_COUNT], window;
    const WdlWindow windowRange;
    long gameIndex = 0, positions = 0;
    for (const char* path : files) {
        // Declared inside the loop so that one file's games are released before the next is read;
        // only the cells grow over the files.
        std::vector<GameRecord> games;
        if (game_read_file(path, games) < 0) {
            std::fprintf(stderr, "Unable to open file %s\n", path);
            return 1;
        }
        // gameIndex carries the numbering from file to file, so the holdout is every Nth game of
        // the whole input. After a first file of 25 games, the next held-out game with the default
        // of 10 is index 30, the sixth of the second file.
        positions += wdl_collect(games, gameIndex, holdout, fit, held, &window, windowRange);
        gameIndex += long(games.size());
    }
    // Feature 0 can speak for all of them, since each position is added to every feature.
    std::printf("%ld games, %ld positions: %.0f fitted on, %.0f held out (every %dth game)\n", gameIndex,
                positions, fit[0].total(), held[0].total(), holdout);
    // Game 0 is always held out, so an input of a single game has nothing to fit and ends here.
    if (fit[0].total() <= 0 || held[0].total() <= 0) {
        std::fputs("Not enough positions with scores\n", stderr);
        return 1;
    }

    WdlModel models[WDL_FEATURE_COUNT];
    std::printf("\n%-9s %6s %12s %12s\n", "feature", "steps", "fit loss", "held-out");
    // The reference without a feature is fitted with constants whatever --degree says: all its
    // cells have x = 0, where higher coefficients have no effect. Held-out losses can be compared
    // between rows because they cover the same positions.
    for (int f = 0; f < WDL_FEATURE_COUNT; ++f) {
        int steps = 0;
        models[f] = wdl_fit(fit[f].cells(), f == WDL_FEATURE_NONE ? 0 : degree, &steps);
        std::printf("%-9s %6d %12.6f %12.6f\n", FeatureNames[f], steps,
                    wdl_log_loss(fit[f].cells(), models[f]), wdl_log_loss(held[f].cells(), models[f]));
    }

    // The shipped coefficients are a function of material share, so they are judged on the
    // material cells. Nothing is fitted, hence the dash for steps.
    std::printf("%-9s %6s %12.6f %12.6f\n", "shipped", "-", wdl_log_loss(fit[WDL_FEATURE_MATERIAL].cells(), WDL_FITTED_MODEL),
                wdl_log_loss(held[WDL_FEATURE_MATERIAL].cells(), WDL_FITTED_MODEL));
    if (haveGiven)
        std::printf("%-9s %6s %12.6f %12.6f\n", "given", "-", wdl_log_loss(fit[WDL_FEATURE_MATERIAL].cells(), given),
                    wdl_log_loss(held[WDL_FEATURE_MATERIAL].cells(), given));

    std::printf("\nHeld-out positions of moves %d-%d within +-%d cp, predicted / observed %%:\n",
                windowRange.firstMove, windowRange.lastMove, windowRange.maxCp);
    // The header widths follow print_shares: a pair there takes 16 characters, the same as a space
    // and %15s here.
    std::printf("%-22s %9s %15s %15s %15s\n", "model", "positions", "win", "draw", "loss");
    // The window cells carry material shares as x, so only models on material can be evaluated on
    // them; the fit on move numbers has no row here, even with --feature move.
    print_shares("fitted (material)", 22, wdl_overall(window.cells(), models[WDL_FEATURE_MATERIAL]));
    print_shares("shipped", 22, wdl_overall(window.cells(), WDL_FITTED_MODEL));
    if (haveGiven)
        print_shares("given", 22, wdl_overall(window.cells(), given));

    std::printf("\nFitted on %s (paste into src/control/wdl.h):\n", FeatureNames[chosen]);
    print_model("    ", models[chosen]);
    std::printf("\nmargin and spread (internal units) by share:");
    // Repeated addition of 0.2 does not hit 1.0 exactly, so the bound lies a little above it to
    // keep the fifth value, 1.0, in the output.
    for (double x = 0.2; x < 1.01; x += 0.2)
        std::printf("  %.1f: %.0f/%.0f", x, wdl_margin(models[chosen], x), wdl_spread(models[chosen], x));
    std::printf("\n");

    // A given model is checked on the material cells, whatever the fit's feature.
    const std::vector<WdlBucket> table = haveGiven ? wdl_calibration(held[WDL_FEATURE_MATERIAL].cells(), given)
                                                   : wdl_calibration(held[chosen].cells(), models[chosen]);
    std::printf("\nHeld-out games, by displayed score (cp), predicted / observed %% (%s model):\n",
                haveGiven ? "given" : "fitted");
    std::printf("%-13s %9s %15s %15s %15s\n", "score", "positions", "win", "draw", "loss");
    // Opened only after the fits are printed, so a path that cannot be written still leaves the
    // coefficients on the screen before the exit with 1.
    std::FILE* plot = plotPath ? std::fopen(plotPath, "w") : nullptr;
    if (plotPath && !plot) {
        std::fprintf(stderr, "Unable to write %s\n", plotPath);
        return 1;
    }
    if (plot)
        std::fputs("# centre_cp positions pred_win pred_draw pred_loss obs_win obs_draw obs_loss\n", plot);
    for (const WdlBucket& b : table) {
        // The outer edges of wdl_calibration are -100000 and 100000 while the inner ones stay
        // within 425, so a threshold of 10000 tells the open buckets apart. The upper edge is
        // exclusive and is shown less one: -25 to 25 is printed as -25..24.
        char range[32];
        if (b.lowCp < -10000)
            std::snprintf(range, sizeof range, "< %d", b.highCp);
        else if (b.highCp > 10000)
            std::snprintf(range, sizeof range, ">= %d", b.lowCp);
        else
            std::snprintf(range, sizeof range, "%d..%d", b.lowCp, b.highCp - 1);
        print_shares(range, 13, b);
        // An empty bucket has shares of 0 that measure nothing, so it stays in the table but not
        // in the plot. The outer buckets are drawn at -450 and 450, in line with the 50 cp spacing
        // of the others.
        if (plot && b.positions > 0) {
            // The open-ended buckets are drawn one width beyond their inner edge.
            const int centre = b.lowCp < -10000   ? b.highCp - 25
                               : b.highCp > 10000 ? b.lowCp + 25
                                                  : (b.lowCp + b.highCp) / 2;
            // The plot gets shares as fractions from 0 to 1, unlike the percentages of the table,
            // in the column order of the header line written above.
            std::fprintf(plot, "%d %.0f %.5f %.5f %.5f %.5f %.5f %.5f\n", centre, b.positions,
                         b.predicted[WDL_WIN], b.predicted[WDL_DRAW], b.predicted[WDL_LOSS],
                         b.observed[WDL_WIN], b.observed[WDL_DRAW], b.observed[WDL_LOSS]);
        }
    }
    if (plot)
        std::fclose(plot);
    return 0;
}
