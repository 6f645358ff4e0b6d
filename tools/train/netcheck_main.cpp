// Compares a trainer checkpoint's float forward pass with the engine's integer network made from
// it, on the held-out positions of game files:
//
//   netcheck CHECKPOINT [--limit N] DATA...
//
// Prints the mean and largest difference of the raw output and of the evaluation entry's network
// value, in centipawns.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/position.h"
#include "control/startup.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "nnue/nnue.h"
#include "train/dataset.h"
#include "train/flags.h"
#include "train/netcompare.h"
#include "train/network.h"
#include "train/selfplay.h"
#include "train/trainer.h"

using namespace vexmir;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: netcheck CHECKPOINT [--limit N] DATA...\n", stderr);
        return 2;
    }
    std::size_t limit = 100000;
    std::vector<std::string> data;
    for (Flags f(argc, argv, 2); f.next();) {
        if (f.is("--limit"))
            limit = std::size_t(f.whole(1, UINT64_MAX));
        else
            data.push_back(f.word());
    }
    tables_init();
    FloatNet net;
    if (!load_network_checkpoint(argv[1], net)) {
        std::fprintf(stderr, "Unable to read checkpoint %s\n", argv[1]);
        return 1;
    }
    TrainingSet train;
    std::vector<PackedPosition> validation;
    DataStats stats;
    DataFilter filter;
    if (!load_dataset(list_game_files(data), filter, 8, train, validation, stats))
        return 1;
    train = TrainingSet();
    if (validation.size() > limit)
        validation.resize(limit);
    const NetComparison c = compare_with_engine(net, validation);
    if (!c.loaded) {
        std::fputs("The exported network did not load\n", stderr);
        return 1;
    }
    // How well each value predicts the training targets on the same positions (win-probability
    // squared error, the trainer's loss): the network, the classical static evaluation, and the
    // search score the targets were made from.
    const double K = fit_score_scale(TrainingSet(validation)), lambda = TrainConfig{}.lambda;
    std::vector<PawnHashEntry> pawns(PAWN_TABLE_SIZE);
    std::vector<MaterialEntry> material(MATERIAL_TABLE_SIZE);
    std::vector<PlyState> stack(4);
    double lossNet = 0, lossClassical = 0, lossScore = 0, active = 0, activeHidden = 0;
    double sumNN = 0, sumNC = 0, sumSS = 0, sumCC = 0, sumSC = 0, sumScSc = 0, balanced = 0;
    NetActivations act;
    auto sq = [&](double v, const PackedPosition& pp) {
        const double p = 1 / (1 + std::exp(-v / K));
        const double t = lambda / (1 + std::exp(-pp.score / K)) + (1 - lambda) * pp.result / 2.0;
        return (p - t) * (p - t);
    };
    for (const PackedPosition& pp : validation) {
        Position pos;
        pos.st = &stack[1];
        pos_set(pos, packed_fen(pp).c_str(), false);
        pos.pawnTable = pawns.data();
        pos.materialTable = material.data();
        const double classical = evaluate_classical(pos);
        const double value = engine_value(net_forward(net, pp, act), pp, true);
        lossClassical += sq(classical, pp);
        lossNet += sq(value, pp);
        // Scale of the network against the classical evaluation where the hybrid mixes them.
        if (std::abs(classical) < 600) {
            sumNN += value * value;
            sumNC += value * classical;
            sumSS += double(pp.score) * value;
            sumCC += classical * classical;
            sumSC += double(pp.score) * classical;
            sumScSc += double(pp.score) * pp.score;
            balanced++;
        }
        lossScore += sq(pp.score, pp);
        for (int i = 0; i < NET_INPUTS; ++i)
            active += act.x[i] >= 0.5f / 127.0f;
        for (int i = 0; i < NET_HIDDEN1; ++i)
            activeHidden += act.h1[i] >= 0.5f / 127.0f;
    }
    const double n = double(std::max<std::size_t>(validation.size(), 1));
    std::printf("loss against the targets (K %.1f, lambda %.2f): network %.6f, classical %.6f, search score %.6f\n",
                K, lambda, lossNet / n, lossClassical / n, lossScore / n);
    std::printf("balanced positions: classical = %.3f x network, search score = %.3f x network (least squares)\n",
                sumNC / std::max(sumNN, 1.0), sumSS / std::max(sumNN, 1.0));
    // Both evaluations against the search score, and their spreads: the hybrid swaps one for the
    // other from node to node, so a network on a different scale would make the values jump.
    const double nb = std::max(balanced, 1.0);
    std::printf("balanced positions: search score = %.3f x classical; rms network %.1f, classical %.1f, search %.1f\n",
                sumSC / std::max(sumCC, 1.0), std::sqrt(sumNN / nb), std::sqrt(sumCC / nb), std::sqrt(sumScSc / nb));
    // The engine's first two dense layers visit only the positive inputs: their share is its cost.
    std::printf("positive inputs: transformer %.1f%%, first hidden layer %.1f%%\n", 100 * active / n / NET_INPUTS,
                100 * activeHidden / n / NET_HIDDEN1);
    std::printf("positions %zu\nraw output: mean |diff| %.3f cp (signed %.3f), largest %.3f cp\n"
                "network value: mean |diff| %.3f cp, largest %.3f cp\n",
                c.positions, c.meanRawCp, c.meanSignedRawCp, c.maxRawCp, c.meanValueCp, c.maxValueCp);
    return 0;
}
