// Trains the engine's network from game files and exports it in the engine's file format.
//
//   trainer --out DIR [options] DATA...    DATA: .vxg files or directories of them
//
// Every epoch writes DIR/checkpoint.bin (--resume continues from it), DIR/net-NNN.nnue and a row of
// DIR/loss.csv.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/startup.h"
#include "train/dataset.h"
#include "train/flags.h"
#include "train/network.h"
#include "train/selfplay.h"
#include "train/trainer.h"

using namespace vexmir;

namespace {

void usage() {
    std::fputs(
        "usage: trainer --out DIR [--threads N] [--epochs N] [--epoch-size N] [--batch N] [--lr X]\n"
        "               [--lr-end X] [--lambda X] [--lambda-end X] [--real-lr X] [--real-decay X] [--factor-lr X]\n"
        "               [--sparsity X] [--loss-power X] [--mirror] [--scale K] [--no-scale-targets] [--resume] [--seed N]\n"
        "               [--val-percent P] [--val-limit N] [--val-every N] [--max-cp CP] [--skip-plies N]\n"
        "               [--keep-tactical] [--keep-check] [--max-positions N] [--init NET.nnue] DATA...\n",
        stderr);
}

} // namespace

// Settings are checked and the output directory is made before any game is read, so a bad command
// line or path ends the run early. Exit code 2 means the command line was refused, 1 that the
// directory, the starting network or the data could not be used, 0 that training returned.
int main(int argc, char** argv) {
    TrainConfig config;
    DataFilter filter;
    std::vector<std::string> data;
    // Held in centipawns while flags are read and converted to internal units once, after the
    // loop, so the default of 3000 and a value from --max-cp take the same path.
    int maxCp = 3000;
    std::string init;
    // A flag that is left out keeps the default of its struct. The bounds given for --epoch-size,
    // --scale and --val-every start at 1 and those for --lambda-end at 0, so the special settings
    // (whole set, fitted K, once per epoch, constant lambda) are reached by omitting the flag.
    for (Flags f(argc, argv); f.next();) {
        if (f.is("--out"))
            config.outDir = f.text();
        else if (f.is("--threads"))
            config.threads = int(f.number(1, 256));
        else if (f.is("--epochs"))
            config.epochs = int(f.number(1, 100000));
        else if (f.is("--epoch-size"))
            config.epochSize = std::uint64_t(f.number(1, 1e12));
        else if (f.is("--batch"))
            config.batchSize = int(f.number(1, 1 << 20));
        else if (f.is("--lr"))
            config.lr = f.number(1e-7, 1);
        else if (f.is("--lr-end"))
            config.lrEnd = f.number(0, 1);
        else if (f.is("--lambda"))
            config.lambda = f.number(0, 1);
        else if (f.is("--lambda-end"))
            config.lambdaEnd = f.number(0, 1);
        else if (f.is("--real-lr"))
            config.realLrScale = f.number(0, 10);
        else if (f.is("--real-decay"))
            config.realDecay = f.number(0, 1000);
        else if (f.is("--factor-lr"))
            config.factorLrScale = f.number(0, 10);
        else if (f.is("--sparsity"))
            config.sparsity = f.number(0, 100);
        else if (f.is("--loss-power"))
            config.lossPower = f.number(1, 4);
        else if (f.is("--mirror"))
            filter.mirror = true;
        else if (f.is("--scale"))
            config.scoreScale = f.number(1, 100000);
        else if (f.is("--no-scale-targets"))
            config.scaleTargets = false;
        else if (f.is("--resume"))
            config.resume = true;
        else if (f.is("--seed"))
            config.seed = std::uint64_t(f.number(0, 1e18));
        else if (f.is("--val-percent"))
            filter.valPercent = int(f.number(0, 50));
        else if (f.is("--val-limit"))
            config.valLimit = std::size_t(f.number(1, 1e10));
        else if (f.is("--val-every"))
            config.valEvery = std::uint64_t(f.number(1, 1e12));
        else if (f.is("--max-cp"))
            maxCp = int(f.number(1, 15000));
        else if (f.is("--skip-plies"))
            filter.skipPlies = int(f.number(0, 1000));
        else if (f.is("--keep-tactical"))
            filter.skipTactical = false;
        else if (f.is("--keep-check"))
            filter.skipInCheck = false;
        else if (f.is("--init"))
            init = f.text();
        else if (f.is("--max-positions"))
            filter.maxPositions = std::uint64_t(f.number(1, 1e12));
        else if (f.is_flag()) {
            // Tested after all the known names, so a mistyped flag stops the run here instead of
            // being taken for a data path.
            usage();
            return 2;
        } else
            data.push_back(f.word());
    }
    if (config.outDir.empty() || data.empty()) {
        usage();
        return 2;
    }
    // Multiplying before the integer division keeps the fraction of a pawn: a cap of 150 becomes
    // one and a half times PAWN_VALUE_EG, where 150 / 100 first would give one.
    filter.maxScore = maxCp * PAWN_VALUE_EG / 100;
    // An existing directory is accepted, which --resume and repeated runs need. mkdir creates the
    // last path component only, so the parent has to exist already.
    if (mkdir(config.outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Unable to create directory %s\n", config.outDir.c_str());
        return 1;
    }

    FloatNet net;
    // The last argument is false for --real-lr 0, the setting that trains the king-independent
    // factor alone.
    net_init(net, config.seed, config.realLrScale > 0);
    // A run can start from a shipped network rather than random weights; a checkpoint that --resume
    // finds still wins, so a stopped run continues where it was.
    if (!init.empty()) {
        // Comes after net_init so that the imported weights replace the random ones. A failed
        // import ends the run rather than falling back to random weights.
        if (!net_import(init.c_str(), net)) {
            std::fprintf(stderr, "%s is not a network file of this geometry\n", init.c_str());
            return 1;
        }
        std::fprintf(stderr, "starting from the network %s\n", init.c_str());
    }
    // Set up before load_dataset, which is the first step here to work on game positions.
    tables_init();
    const std::vector<std::string> files = list_game_files(data);
    TrainingSet train;
    std::vector<PackedPosition> validation;
    DataStats stats;
    std::fprintf(stderr, "reading %zu game files\n", files.size());
    // Fills train, validation and stats together; a false return ends the run with no further
    // message from here.
    if (!load_dataset(files, filter, config.threads, train, validation, stats))
        return 1;
    // The casts make each 64-bit counter match %llu on platforms where std::uint64_t is a
    // different type from unsigned long long.
    std::fprintf(stderr,
                 "games %llu (damaged %llu)  positions %llu  kept %llu: train %zu, validation %zu\n"
                 "left out: no score %llu, opening %llu, score cap %llu, in check %llu, capture/promotion %llu\n",
                 (unsigned long long)stats.games, (unsigned long long)stats.damaged,
                 (unsigned long long)stats.positions, (unsigned long long)stats.kept, train.size(),
                 validation.size(), (unsigned long long)stats.skipped[SKIP_NO_SCORE],
                 (unsigned long long)stats.skipped[SKIP_OPENING_PLY], (unsigned long long)stats.skipped[SKIP_SCORE_CAP],
                 (unsigned long long)stats.skipped[SKIP_IN_CHECK], (unsigned long long)stats.skipped[SKIP_TACTICAL]);
    // Positions and stored entries are counted separately, and the bytes are shared out over
    // positions. This line is printed before the check for an empty set, so the divisor is raised
    // to at least 1 to avoid 0 / 0.
    std::fprintf(stderr, "training set: %zu positions, %zu entries, %.1f MB (%.2f bytes a position)\n",
                 train.positions(), train.size(), double(train.bytes()) / 1e6,
                 double(train.bytes()) / double(std::max<std::size_t>(train.positions(), 1)));
    // Only the training set has to hold something; --val-percent accepts 0, and an empty
    // validation set does not stop the run here.
    if (train.empty()) {
        std::fputs("No training positions\n", stderr);
        return 1;
    }

    const TrainResult r = train_network(net, train, validation, config);
    std::fprintf(stderr, "\ndone: %llu positions seen, %.0f positions/s, validation loss %.6f -> %.6f\n",
                 (unsigned long long)r.positionsSeen, r.positionsPerSecond, r.firstValLoss, r.lastValLoss);
    return 0;
}
