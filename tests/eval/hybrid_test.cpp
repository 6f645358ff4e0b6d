#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eval/evaluate.h"
#include "eval_helpers.h"
#include "nnue/netgen.h"
#include "nnue/nnue.h"

namespace vexmir {
namespace {

// A pseudo-random network is enough here: these tests check which evaluation the entry takes
// and how it scales it, not how well the network plays.
class NetworkModes : public ::testing::Test {
  protected:
    void SetUp() override {
        tables_init();
        std::vector<std::uint8_t> net(NNUE_FILE_SIZE);
        nnue_make_net(7, net.data());
        ASSERT_TRUE(nnue_load_buffer("random.nnue", net.data(), net.size(), false));
        savedMode = useNNUE;
    }
    void TearDown() override {
        useNNUE = savedMode;
        nnue_free();
    }

    // The raw network output of a freshly set position, with its accumulator marked for rebuild.
    static Value raw_of(EvalBoard& b) { return nnue_evaluate_fresh(b.pos); }

    static Value damped(const EvalBoard& b, Value v) {
        v = v * (100 - b.pos.st->halfmoveClock) / 100;
        return v > TB_WIN_BOUND ? TB_WIN_BOUND : v < -TB_WIN_BOUND ? -TB_WIN_BOUND : v;
    }

    std::int32_t savedMode = EVAL_CLASSICAL;
};

TEST_F(NetworkModes, PureModeScalesTheNetworkByMaterial) {
    useNNUE = EVAL_PURE;
    for (const char* fen : {"4k3/8/8/3b4/8/8/8/1N2K3 w - - 7 40", StartFEN}) {
        EvalBoard b(fen);
        const Value raw = raw_of(b);
        const int pawns = popcount(b.pos.typeMask[PAWN]);
        const int material = int(non_pawn_material(b.pos.st)) + 126 * pawns;
        EXPECT_EQ(evaluate(b.pos), damped(b, raw * (material / 32 + 679) / 1024 + TEMPO_BONUS)) << fen;
    }
    char line[256];
    eval_mode_line(line, sizeof line, "random.nnue");
    EXPECT_STREQ(line, "info string Pure NNUE evaluation using random.nnue enabled.\n");
}

TEST_F(NetworkModes, HybridModePicksByBalance) {
    useNNUE = EVAL_HYBRID;
    struct {
        const char* fen;
        bool network;
    } const cases[] = {
        {StartFEN, true},                                                  // balanced
        {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", false},                        // few pieces, one pawn
        {"4k3/8/8/8/8/8/8/2B1K1N1 w - - 0 1", false},                      // few pieces, no pawn
        {"1nb1kbn1/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", false}, // two rooks and a queen up
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        b.pos.nodes = 1; // not one of the sampled nodes
        const Value network = damped(b, network_scale(b.pos, raw_of(b)));
        const Value classicalValue = damped(b, evaluate_classical(b.pos));
        ASSERT_NE(network, classicalValue) << c.fen;
        bool usedNetwork = !c.network;
        EXPECT_EQ(evaluate_explained(b.pos, &usedNetwork), c.network ? network : classicalValue) << c.fen;
        EXPECT_EQ(usedNetwork, c.network) << c.fen;
    }
    char line[256];
    eval_mode_line(line, sizeof line, "random.nnue");
    EXPECT_STREQ(line, "info string Hybrid NNUE evaluation using random.nnue enabled.\n");
}

} // namespace
} // namespace vexmir
