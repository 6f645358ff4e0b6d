// Trains the engine's network from game files and exports it in the engine's file format.
//
//   trainer --out DIR [options] DATA...    DATA: .vxg files or directories of them
//
// Every epoch writes DIR/checkpoint.bin (--resume continues from it), DIR/net-NNN.nnue and a row of
// DIR/loss.csv.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/startup.h"
#include "train/dataset.h"
#include "train/network.h"
#include "train/selfplay.h"
#include "train/trainer.h"

using namespace vexmir;

namespace {

void usage() {
    std::fputs(
        "usage: trainer --out DIR [--threads N] [--epochs N] [--epoch-size N] [--batch N] [--lr X]\n"
        "               [--lr-end X] [--lambda X] [--real-lr X] [--real-decay X] [--sparsity X] [--mirror] [--scale K] [--no-scale-targets] [--resume] [--seed N]\n"
        "               [--val-percent P] [--val-limit N] [--val-every N] [--max-cp CP] [--skip-plies N]\n"
        "               [--keep-tactical] [--keep-check] [--max-positions N] DATA...\n",
        stderr);
}

} // namespace

int main(int argc, char** argv) {
    TrainConfig config;
    DataFilter filter;
    std::vector<std::string> data;
    int maxCp = 3000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto num = [&](double lo, double hi) {
            char* end = nullptr;
            const double x = v ? std::strtod(v, &end) : 0;
            if (!v || *end || !(x >= lo && x <= hi)) {
                std::fprintf(stderr, "Invalid value for %s\n", a.c_str());
                std::exit(2);
            }
            ++i;
            return x;
        };
        if (a == "--out") {
            if (!v) {
                usage();
                return 2;
            }
            config.outDir = v;
            ++i;
        } else if (a == "--threads")
            config.threads = int(num(1, 256));
        else if (a == "--epochs")
            config.epochs = int(num(1, 100000));
        else if (a == "--epoch-size")
            config.epochSize = std::uint64_t(num(1, 1e12));
        else if (a == "--batch")
            config.batchSize = int(num(1, 1 << 20));
        else if (a == "--lr")
            config.lr = num(1e-7, 1);
        else if (a == "--lr-end")
            config.lrEnd = num(0, 1);
        else if (a == "--lambda")
            config.lambda = num(0, 1);
        else if (a == "--real-lr")
            config.realLrScale = num(0, 10);
        else if (a == "--real-decay")
            config.realDecay = num(0, 1000);
        else if (a == "--sparsity")
            config.sparsity = num(0, 100);
        else if (a == "--mirror")
            filter.mirror = true;
        else if (a == "--scale")
            config.scoreScale = num(1, 100000);
        else if (a == "--no-scale-targets")
            config.scaleTargets = false;
        else if (a == "--resume")
            config.resume = true;
        else if (a == "--seed")
            config.seed = std::uint64_t(num(0, 1e18));
        else if (a == "--val-percent")
            filter.valPercent = int(num(0, 50));
        else if (a == "--val-limit")
            config.valLimit = std::size_t(num(1, 1e10));
        else if (a == "--val-every")
            config.valEvery = std::uint64_t(num(1, 1e12));
        else if (a == "--max-cp")
            maxCp = int(num(1, 15000));
        else if (a == "--skip-plies")
            filter.skipPlies = int(num(0, 1000));
        else if (a == "--keep-tactical")
            filter.skipTactical = false;
        else if (a == "--keep-check")
            filter.skipInCheck = false;
        else if (a == "--max-positions")
            filter.maxPositions = std::uint64_t(num(1, 1e12));
        else if (!a.empty() && a[0] == '-') {
            usage();
            return 2;
        } else
            data.push_back(a);
    }
    if (config.outDir.empty() || data.empty()) {
        usage();
        return 2;
    }
    filter.maxScore = maxCp * PAWN_VALUE_EG / 100;
    if (mkdir(config.outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Unable to create directory %s\n", config.outDir.c_str());
        return 1;
    }

    tables_init();
    const std::vector<std::string> files = list_game_files(data);
    std::vector<PackedPosition> train, validation;
    DataStats stats;
    std::fprintf(stderr, "reading %zu game files\n", files.size());
    if (!load_dataset(files, filter, config.threads, train, validation, stats))
        return 1;
    std::fprintf(stderr,
                 "games %llu (damaged %llu)  positions %llu  kept %llu: train %zu, validation %zu\n"
                 "left out: no score %llu, opening %llu, score cap %llu, in check %llu, capture/promotion %llu\n",
                 (unsigned long long)stats.games, (unsigned long long)stats.damaged,
                 (unsigned long long)stats.positions, (unsigned long long)stats.kept, train.size(),
                 validation.size(), (unsigned long long)stats.skipped[SKIP_NO_SCORE],
                 (unsigned long long)stats.skipped[SKIP_OPENING_PLY], (unsigned long long)stats.skipped[SKIP_SCORE_CAP],
                 (unsigned long long)stats.skipped[SKIP_IN_CHECK], (unsigned long long)stats.skipped[SKIP_TACTICAL]);
    if (train.empty()) {
        std::fputs("No training positions\n", stderr);
        return 1;
    }

    FloatNet net;
    net_init(net, config.seed, config.realLrScale > 0);
    const TrainResult r = train_network(net, train, validation, config);
    std::fprintf(stderr, "\ndone: %llu positions seen, %.0f positions/s, validation loss %.6f -> %.6f\n",
                 (unsigned long long)r.positionsSeen, r.positionsPerSecond, r.firstValLoss, r.lastValLoss);
    return 0;
}
