// The trainer on tiny data: it learns, its exported file is the engine's network and computes what
// the float network computes, a resumed run ends where a straight one does, and the score scale fit
// finds the scale the results were drawn with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "nnue/net_format.h"
#include "nnue/nnue.h"
#include "train/dataset.h"
#include "train/netcompare.h"
#include "train/network.h"
#include "train/packed.h"
#include "train/selfplay.h"
#include "train/trainer.h"

namespace vexmir {
namespace {

std::string temp_dir(const std::string& name) {
    const std::string d = testing::TempDir() + "vexmir_trainer_" + std::to_string(getpid()) + "_" + name;
    mkdir(d.c_str(), 0755);
    return d;
}

// Positions of random playouts, scored by material from the side to move's view: something a
// network can learn quickly, with results that agree with the scores.
std::vector<PackedPosition> material_positions(std::uint64_t seed, int count) {
    tables_init();
    static const int value[8] = {0, 208, 650, 680, 1050, 2000, 0, 0};
    std::mt19937_64 rng(seed);
    std::vector<PackedPosition> out;
    std::vector<PlyState> stack(130);
    while (int(out.size()) < count) {
        Position pos;
        pos.st = stack.data();
        pos_set(pos, StartFEN, false);
        const int plies = 10 + int(rng() % 100);
        for (int i = 0; i < plies; ++i) {
            ScoredMove moves[256];
            const int n = int(generate_legal(pos, moves) - moves);
            if (n == 0)
                break;
            // Prefer captures, so that material becomes unbalanced.
            Move m = moves[rng() % std::uint64_t(n)].move;
            for (int k = 0; k < n; ++k)
                if (is_capture(pos, moves[k].move) && rng() % 2)
                    m = moves[k].move;
            do_move(pos, m, gives_check(pos, m));
        }
        int balance = 0;
        for (int s = 0; s < 64; ++s)
            if (pos.board[s] != NO_PIECE)
                balance += (color_of(pos.board[s]) == pos.toMove ? 1 : -1) * value[type_of(pos.board[s])];
        PackedPosition pp;
        pack_position(pos, pp);
        pp.score = std::int16_t(std::clamp(balance, -3000, 3000));
        pp.result = balance > 300 ? 2 : balance < -300 ? 0 : 1;
        out.push_back(pp);
    }
    return out;
}

TrainConfig small_config(const std::string& outDir, int epochs) {
    TrainConfig c;
    c.threads = 3; // a batch that does not split evenly over the threads
    c.batchSize = 256;
    c.epochs = epochs;
    c.lr = 2e-3;
    c.lambda = 0.8;
    c.scoreScale = 400;
    c.outDir = outDir;
    c.quiet = true;
    return c;
}

TEST(Trainer, LearnsAndItsExportComputesWhatTheFloatNetworkComputes) {
    const std::vector<PackedPosition> train = material_positions(1, 6000), val = material_positions(2, 1500);
    const std::string dir = temp_dir("learn");
    FloatNet net;
    net_init(net, 3);
    const TrainResult r = train_network(net, TrainingSet(train), val, small_config(dir, 6));
    EXPECT_LT(r.lastValLoss, 0.5 * r.firstValLoss) << r.firstValLoss << " -> " << r.lastValLoss;
    EXPECT_LT(r.lastTrainLoss, r.firstTrainLoss);

    // The exported file is a network the engine loads from disk ...
    const std::string file = dir + "/net-006.nnue";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(std::size_t(st.st_size), NNUE_FILE_SIZE);
    EXPECT_TRUE(nnue_load(file.c_str(), false));

    // ... and its integer output follows the float pass within the rounding of the format: a
    // misplaced feature index or a wrong scale would be off by far more.
    const NetComparison c = compare_with_engine(net, val);
    ASSERT_TRUE(c.loaded);
    EXPECT_EQ(c.positions, val.size());
    EXPECT_LT(c.meanRawCp, 2.0);
    EXPECT_LT(c.maxRawCp, 15.0);
    EXPECT_LT(c.meanValueCp, 2.0);
    std::filesystem::remove_all(dir);
}

TEST(Trainer, ResumedRunEndsWhereAStraightRunEnds) {
    const std::vector<PackedPosition> train = material_positions(4, 2000), val = material_positions(5, 300);
    const std::string straight = temp_dir("straight"), resumed = temp_dir("resumed");
    FloatNet a, b;
    net_init(a, 9);
    train_network(a, TrainingSet(train), val, small_config(straight, 3));
    net_init(b, 9);
    TrainConfig interrupted = small_config(resumed, 3);
    interrupted.stopAfterEpoch = 2;
    train_network(b, TrainingSet(train), val, interrupted);
    TrainConfig more = small_config(resumed, 3);
    more.resume = true;
    FloatNet c;
    net_init(c, 77); // replaced by the checkpoint
    train_network(c, TrainingSet(train), val, more);
    EXPECT_EQ(a.ft, c.ft);
    EXPECT_EQ(a.w1, c.w1);
    EXPECT_EQ(a.b3, c.b3);
    std::filesystem::remove_all(straight);
    std::filesystem::remove_all(resumed);
}

// A run started from a shipped file trains the network that file holds: importing and exporting
// again gives the same bytes, and the imported float pass is what the engine computes from them.
// Damaged or foreign files are refused and leave the network as it was.
TEST(Trainer, FirstLayerByInputGivesTheFullLayersFloatsBitForBit) {
    const std::vector<PackedPosition> positions = material_positions(6, 64);
    // Transformer biases moved so that most outputs are inside the clip, most are clipped to zero,
    // or many saturate at one: the first layer sees dense, sparse and saturated inputs.
    for (const float shift : {0.0f, -0.56f, 0.6f}) {
        SCOPED_TRACE(shift);
        FloatNet net;
        net_init(net, 11);
        for (float& b : net.ftBias)
            b += shift;
        WeightsByInput byInput;
        byInput.update(net);
        DenseGrads full, split;
        full.reset();
        split.reset();
        int fewestActive = NET_INPUTS;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            NetActivations a, b;
            const float ya = net_forward(net, positions[k], a);
            const float yb = net_forward(net, positions[k], b, &byInput);
            ASSERT_EQ(std::memcmp(&ya, &yb, sizeof ya), 0) << k;
            ASSERT_EQ(std::memcmp(a.z1, b.z1, sizeof a.z1), 0) << k;
            ASSERT_EQ(a.activeCount, b.activeCount) << k;
            fewestActive = std::min(fewestActive, b.activeCount);
            float dAccA[NET_INPUTS], dAccB[NET_INPUTS];
            const float dy = 0.01f * float(int(k % 7) - 3);
            net_backward(net, a, dy, full, dAccA, 1e-4f);
            net_backward(net, b, dy, split, dAccB, 1e-4f, true);
            ASSERT_EQ(std::memcmp(dAccA, dAccB, sizeof dAccA), 0) << k;
        }
        split.fold_by_input();
        for (auto member : {&DenseGrads::w1, &DenseGrads::b1, &DenseGrads::w2, &DenseGrads::b2, &DenseGrads::w3,
                            &DenseGrads::b3, &DenseGrads::ftBias}) {
            const std::vector<float>& x = full.*member;
            const std::vector<float>& y = split.*member;
            ASSERT_EQ(x.size(), y.size());
            EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0);
        }
        if (shift < 0) {
            EXPECT_LT(fewestActive, NET_INPUTS / 4);
        }
    }
}

TEST(Trainer, ImportedNetworkIsTheNetworkOfTheFile) {
    const std::vector<PackedPosition> val = material_positions(12, 400);
    FloatNet net;
    net_init(net, 21);
    // Factor rows and biases of some size, so that folding and splitting have something to do.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (std::size_t i = std::size_t(TRAIN_REAL_FEATURES) * NET_HALF; i < net.ft.size(); ++i)
        net.ft[i] = u(rng);
    for (float& b : net.b1)
        b = u(rng);
    net.b3[0] = u(rng);
    std::vector<std::uint8_t> image, again;
    net_export_image(net, "import test", image);

    FloatNet back;
    ASSERT_TRUE(net_import_image(image.data(), image.size(), back));
    net_export_image(back, "import test", again);
    EXPECT_TRUE(image == again);
    const NetComparison c = compare_with_engine(back, val);
    ASSERT_TRUE(c.loaded);
    EXPECT_LT(c.meanRawCp, 2.0);
    EXPECT_LT(c.maxRawCp, 15.0);

    const std::string dir = temp_dir("import");
    const std::string file = dir + "/net.nnue";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    FloatNet fromFile;
    ASSERT_TRUE(net_import(file.c_str(), fromFile));
    EXPECT_EQ(fromFile.ft, back.ft);
    EXPECT_EQ(fromFile.w1, back.w1);

    struct Damage {
        const char* what;
        std::size_t size;
        std::size_t byte; // flipped unless beyond the image
    };
    const Damage damages[] = {
        {"truncated", NNUE_FILE_SIZE - 1, NNUE_FILE_SIZE},
        {"version", NNUE_FILE_SIZE, NET_OFF_VERSION},
        {"transformer hash", NNUE_FILE_SIZE, NET_OFF_FT_HASH + 1},
        {"hidden hash", NNUE_FILE_SIZE, NET_OFF_HIDDEN_HASH + 3},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bad = image;
        if (d.byte < bad.size())
            bad[d.byte] ^= 0x5A;
        FloatNet kept = back;
        EXPECT_FALSE(net_import_image(bad.data(), d.size, kept)) << d.what;
        EXPECT_EQ(kept.ft, back.ft) << d.what;
    }
    image.push_back(0); // one byte too many
    f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    EXPECT_FALSE(net_import(file.c_str(), fromFile));
    EXPECT_FALSE(net_import((dir + "/missing.nnue").c_str(), fromFile));
    std::filesystem::remove_all(dir);
}

// A run asked to resume that finds no checkpoint starts from the network it was given (one read
// from a file, say), not from new random weights.
TEST(Trainer, ResumeWithoutCheckpointKeepsTheGivenNetwork) {
    const std::vector<PackedPosition> train = material_positions(14, 600), val = material_positions(15, 200);
    const std::string dir = temp_dir("fresh_resume");
    FloatNet given;
    net_init(given, 31);
    FloatNet net = given;
    TrainConfig c = small_config(dir, 1);
    c.resume = true;
    c.lr = 1e-7;
    train_network(net, TrainingSet(train), val, c);
    // The transformer rows stay where they were (the dense weights move onto the file's grid);
    // new random rows would differ by about their own size, 0.01.
    double largest = 0;
    for (std::size_t i = 0; i < net.ft.size(); ++i)
        largest = std::max(largest, double(std::fabs(net.ft[i] - given.ft[i])));
    EXPECT_LT(largest, 1e-4);
    std::filesystem::remove_all(dir);
}

// The share of positive transformer outputs, which the engine's sparse first layer pays for.
double active_share(const FloatNet& net, const std::vector<PackedPosition>& data) {
    NetActivations act;
    double active = 0;
    for (const PackedPosition& pp : data) {
        net_forward(net, pp, act);
        for (float x : act.x)
            active += x >= 0.5f / 127.0f;
    }
    return active / double(data.size() * NET_INPUTS);
}

// One network trained with the small settings and one with a setting changed, from the same start
// on the same data.
struct Variant {
    FloatNet base, changed;
    TrainResult baseResult, changedResult;
};
Variant train_variant(const std::vector<PackedPosition>& train, const std::vector<PackedPosition>& val,
                      void (*change)(TrainConfig&)) {
    Variant v;
    net_init(v.base, 5);
    net_init(v.changed, 5);
    TrainConfig c = small_config("", 3);
    v.baseResult = train_network(v.base, TrainingSet(train), val, c);
    change(c);
    v.changedResult = train_network(v.changed, TrainingSet(train), val, c);
    return v;
}

TEST(Trainer, SparsityPenaltyThinsTheTransformerOutputs) {
    const std::vector<PackedPosition> train = material_positions(6, 3000), val = material_positions(7, 300);
    const Variant v = train_variant(train, val, [](TrainConfig& c) { c.sparsity = 1.0; });
    EXPECT_LT(active_share(v.changed, val), 0.7 * active_share(v.base, val));
    EXPECT_LT(v.changedResult.lastValLoss, v.changedResult.firstValLoss); // it still learns
}

// A higher power of the error is a different objective that still learns; the squared error, its
// default, is unchanged by the option's code path (the other tests pin what it trains).
TEST(Trainer, LossPowerTrainsAnotherNetworkThatStillLearns) {
    const std::vector<PackedPosition> train = material_positions(8, 3000), val = material_positions(9, 300);
    const Variant v = train_variant(train, val, [](TrainConfig& c) { c.lossPower = 2.5; });
    const TrainResult &base = v.baseResult, &r = v.changedResult;
    // A wrong sign or scale of its gradient would leave the squared error where it started or worse.
    EXPECT_LT(r.lastValLoss, r.firstValLoss - 0.5 * (base.firstValLoss - base.lastValLoss));
    EXPECT_NE(v.base.w1, v.changed.w1);
}

TEST(Trainer, ScoreScaleFitFindsTheScaleOfTheResults) {
    std::mt19937_64 rng(11);
    std::vector<PackedPosition> data(200000);
    for (PackedPosition& pp : data) {
        pp.score = std::int16_t(int(rng() % 3001) - 1500);
        const double p = 1.0 / (1.0 + std::exp(-pp.score / 350.0));
        pp.result = std::uniform_real_distribution<double>(0, 1)(rng) < p ? 2 : 0;
    }
    EXPECT_NEAR(fit_score_scale(TrainingSet(std::move(data))), 350.0, 20.0);
}

} // namespace
} // namespace vexmir
