#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eval/evaluate.h"
#include "train/dataset.h"
#include "train/network.h"
#include "train/packed.h"

namespace vexmir {

struct TrainConfig {
    int threads = 4;
    int batchSize = 16384;
    int epochs = 10;
    std::uint64_t epochSize = 0;  // positions per epoch; 0 = the whole training set
    double lr = 1e-3;
    double lrEnd = 0.05;          // final learning rate as a share of lr (cosine schedule)
    double lambda = 0.75;         // weight of the search score in the target; the rest is the result
    double lambdaEnd = -1;        // the weight at the end of the run, reached linearly from lambda
                                  // (below 0: lambda throughout); validation stays on lambda
    double sparsity = 0.0;        // L1 weight on the mean transformer activation (engine speed)
    double lossPower = 2.0;       // exponent of the error in win probability; above 2 weighs the
                                  // large errors more (validation stays the squared error)
    double realLrScale = 1.0;     // learning rate of the king-specific rows relative to the rest;
                                  // 0 trains the king-independent factor alone
    double realDecay = 0.0;       // decoupled weight decay of the king-specific rows, pulling them
                                  // towards the shared factor (they are deltas on top of it); a row
                                  // decays at the steps whose batch touches it, as Adam steps it then
    double factorLrScale = 1.0;   // learning rate of the king-independent factor rows relative to the
                                  // rest; a batch touches nearly every one of them, a king-specific row
                                  // only now and then
    double scoreScale = 0;        // K of the win probability; 0 = fit on the data
    bool scaleTargets = true;     // train through the evaluation entry's material factor and tempo
    std::uint64_t seed = 1;
    std::uint64_t valEvery = 0;   // positions between validation passes (0: once per epoch)
    std::size_t valLimit = 200000; // validation positions used per pass
    std::string outDir;           // checkpoint, loss curve and networks
    bool resume = false;
    int stopAfterEpoch = 0;       // end the run early after this epoch (as an interrupted run would)
    bool quiet = false;
};

// What one training run reports back (the tests use it).
struct TrainResult {
    double firstTrainLoss = 0, lastTrainLoss = 0, firstValLoss = 0, lastValLoss = 0;
    double scoreScale = 0;
    std::uint64_t positionsSeen = 0;
    double positionsPerSecond = 0;
};

// Engine value (internal units) the network's output y stands for in a position: through the
// evaluation entry's material factor and tempo when scaled, or the raw output itself.
inline float engine_value(float y, const PackedPosition& pp, bool scaled) {
    const float raw = y * NET_OUTPUT_SCALE;
    return scaled ? raw * float(pp.materialScale) / float(NETWORK_SCALE_DIVISOR) + float(TEMPO_BONUS) : raw;
}

// Mean squared error in win-probability space of net against the blended targets; always measured
// through the evaluation entry (scaled), so runs with either target choice compare.
double evaluate_loss(const FloatNet& net, const std::vector<PackedPosition>& data, std::size_t limit,
                     double scoreScale, double lambda, int threads);

// Trains net on train, validating on validation. Writes checkpoint.bin (resumable), loss.csv and
// net-<epoch>.nnue into config.outDir when it is set.
TrainResult train_network(FloatNet& net, const TrainingSet& train,
                          const std::vector<PackedPosition>& validation, const TrainConfig& config);

// Reads the network of a trainer checkpoint (the optimiser state is dropped).
bool load_network_checkpoint(const std::string& path, FloatNet& net);

} // namespace vexmir
