// The accumulator and the forward pass along random games, checked against a reference written
// from the network's definition (plain loops over the file bytes, sharing no code with the engine).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "nnue/nnue.h"
#include "nnue/simd/scalar.h"
#include "nnue_test_util.h"
#if defined(__x86_64__)
#include "nnue/simd/avx2.h"
#include "nnue/simd/avx512.h"
#include "nnue/simd/sse41.h"
#endif
#if defined(__aarch64__)
#include "nnue/simd/neon.h"
#endif

namespace vexmir {
namespace {

std::int32_t le32(const std::uint8_t* p) {
    return std::int32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
}
std::int16_t le16(const std::uint8_t* p) {
    return std::int16_t(p[0] | p[1] << 8);
}

// The network as the file defines it, read at the offsets of the file table.
struct RefNet {
    const std::uint8_t* img;
    int ft_bias(int i) const { return le16(img + 193 + 2 * i); }
    int ft_weight(int feature, int i) const { return le16(img + 705 + 2 * (std::size_t(feature) * 256 + i)); }
    int h1_bias(int o) const { return le32(img + 21004997 + 4 * o); }
    int h1_weight(int o, int i) const { return std::int8_t(img[21005125 + o * 512 + i]); }
    int h2_bias(int o) const { return le32(img + 21021509 + 4 * o); }
    int h2_weight(int o, int i) const { return std::int8_t(img[21021637 + o * 32 + i]); }
    int out_bias() const { return le32(img + 21022661); }
    int out_weight(int i) const { return std::int8_t(img[21022665 + i]); }
};

int feature(int perspective, int king, int pc, int sq) {
    // Own piece of type t: 1 + 128 (t - 1); opposing piece: 65 + 128 (t - 1).
    int type = pc & 7, white = pc < 8;
    int own = perspective == 0 ? white : !white;
    int offset = (own ? 1 : 65) + 128 * (type - 1);
    return perspective == 0 ? 641 * king + offset + sq : 641 * (king ^ 63) + offset + (sq ^ 63);
}

void ref_accumulator(const RefNet& net, const Position& pos, int perspective, std::int16_t* acc) {
    int king = -1;
    for (int s = 0; s < 64; ++s)
        if (pos.board[s] == (perspective == 0 ? 6 : 14))
            king = s;
    for (int i = 0; i < 256; ++i) {
        int v = net.ft_bias(i);
        for (int s = 0; s < 64; ++s)
            if (pos.board[s] && (pos.board[s] & 7) != 6)
                v += net.ft_weight(feature(perspective, king, pos.board[s], s), i);
        acc[i] = std::int16_t(std::uint16_t(v & 0xFFFF)); // the accumulator wraps at 16 bits
    }
}

int clamp127(int v) {
    return v < 0 ? 0 : v > 127 ? 127 : v;
}

int ref_forward(const RefNet& net, const std::int16_t* us, const std::int16_t* them) {
    int x[512], h1[32], h2[32];
    for (int i = 0; i < 256; ++i) {
        x[i] = clamp127(us[i]);
        x[256 + i] = clamp127(them[i]);
    }
    for (int o = 0; o < 32; ++o) {
        int s = net.h1_bias(o);
        for (int i = 0; i < 512; ++i)
            s += x[i] * net.h1_weight(o, i);
        h1[o] = clamp127(s >= 0 ? s / 64 : -((-s + 63) / 64)); // floor division
    }
    for (int o = 0; o < 32; ++o) {
        int s = net.h2_bias(o);
        for (int i = 0; i < 32; ++i)
            s += h1[i] * net.h2_weight(o, i);
        h2[o] = clamp127(s >= 0 ? s / 64 : -((-s + 63) / 64));
    }
    int out = net.out_bias();
    for (int i = 0; i < 32; ++i)
        out += h2[i] * net.out_weight(i);
    return out / 16;
}

// The kernel pipeline with weights laid out here, so one binary can run every path it carries on
// the engine's own accumulators.
struct KernelNet {
    alignas(64) std::int32_t b1[32], b2[32];
    alignas(64) std::int8_t w1[512 * 32], w2[32 * 32], wo[32];
    std::int32_t bo;
    explicit KernelNet(const RefNet& n) {
        for (int o = 0; o < 32; ++o) {
            b1[o] = n.h1_bias(o);
            b2[o] = n.h2_bias(o);
            wo[o] = std::int8_t(n.out_weight(o));
            for (int i = 0; i < 512; ++i)
                w1[i * 32 + o] = std::int8_t(n.h1_weight(o, i));
            for (int i = 0; i < 32; ++i)
                w2[scalar::dense_weight_index(i, o)] = std::int8_t(n.h2_weight(o, i));
        }
        bo = n.out_bias();
    }
};

#define DEFINE_KERNEL_FORWARD(ns)                                                                            \
    int forward_##ns(const KernelNet& k, const std::int16_t* us, const std::int16_t* them) {                 \
        alignas(64) std::uint8_t in[512], a[32], b[32];                                                      \
        std::uint64_t m[8];                                                                                  \
        ns::transform(us, them, in, m);                                                                      \
        ns::hidden_layer(k.b1, k.w1, in, m, 8, a);                                                           \
        ns::dense_layer(k.b2, k.w2, a, b);                                                                   \
        return ns::output_layer(k.bo, k.wo, b) / 16;                                                         \
    }
DEFINE_KERNEL_FORWARD(scalar)
#if defined(__x86_64__)
DEFINE_KERNEL_FORWARD(avx2)
DEFINE_KERNEL_FORWARD(avx512)
DEFINE_KERNEL_FORWARD(sse41)
#endif
#if defined(__aarch64__)
DEFINE_KERNEL_FORWARD(neon)
#endif

constexpr struct {
    const char* fen;
    bool chess960;
} GameStarts[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false}, // castling both ways
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},                              // capture-promotions
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},        // en passant
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false}, // few pieces, king walks
    // Chess960 castling: the king crosses its rook's square, or stays where it is.
    {"1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1", true},
};

struct Stack {
    std::unique_ptr<PlyState[]> states{new PlyState[512]};
};

// Plays random games from every start with null moves and take-backs mixed in, evaluating at
// random plies, so updates span several plies, cross king moves and run over the budget.
void play_and_check(std::uint64_t seed, int games, int* evaluations) {
    const RefNet net{net_image(seed).data()};
    KernelNet kernels(net);
    ASSERT_TRUE(nnue_load_buffer(("seed-" + std::to_string(seed)).c_str(), net.img, NNUE_FILE_SIZE, false));
    std::mt19937_64 rng(seed * 7919);
    Stack stack;
    for (const auto& start : GameStarts)
        for (int game = 0; game < games; ++game) {
            Position pos;
            PlyState* root = &stack.states[8];
            pos.st = root;
            pos_set(pos, start.fen, start.chess960);
            // As at a search start: the root and the records before it are marked unusable.
            for (PlyState* r = &stack.states[0]; r <= root; ++r)
                r->netAccumulatorState[0] = r->netAccumulatorState[1] = 2;
            Move played[400];
            int depth = 0;
            for (int ply = 0; ply < 160 && depth < 300; ++ply) {
                ScoredMove list[MAX_MOVES];
                ScoredMove* end = generate_legal(pos, list);
                std::uint64_t roll = rng() % 16;
                if (roll == 0 && depth > 0) { // take back up to three moves
                    for (int k = int(rng() % 3); k >= 0 && depth > 0; --k) {
                        Move m = played[--depth];
                        if (m == NULL_MOVE)
                            undo_null_move(pos);
                        else
                            undo_move(pos, m);
                    }
                } else if (roll == 1 && !in_check(pos) && (depth == 0 || played[depth - 1] != NULL_MOVE)) {
                    do_null_move(pos);
                    played[depth++] = NULL_MOVE;
                } else if (end == list) {
                    break;
                } else {
                    Move m = list[rng() % std::size_t(end - list)].move;
                    do_move(pos, m, gives_check(pos, m));
                    played[depth++] = m;
                }
                if (rng() % 3 != 0)
                    continue;
                Value v = nnue_evaluate(pos);
                ++*evaluations;
                alignas(64) std::int16_t acc[2][256];
                ref_accumulator(net, pos, 0, acc[0]);
                ref_accumulator(net, pos, 1, acc[1]);
                char fenNow[FEN_BUFFER_SIZE];
                pos_fen(pos, fenNow);
                ASSERT_EQ(pos.st->netAccumulatorState[0], 1) << fenNow;
                ASSERT_EQ(pos.st->netAccumulatorState[1], 1) << fenNow;
                ASSERT_EQ(0, std::memcmp(acc, pos.st->netAccumulator, sizeof acc)) << fenNow;
                int us = pos.toMove;
                ASSERT_EQ(v, ref_forward(net, acc[us], acc[us ^ 1])) << fenNow;
                const std::int16_t* a = pos.st->netAccumulator[us];
                const std::int16_t* b = pos.st->netAccumulator[us ^ 1];
                ASSERT_EQ(v, forward_scalar(kernels, a, b)) << fenNow;
#if defined(__x86_64__)
                if (__builtin_cpu_supports("avx2")) {
                    ASSERT_EQ(v, forward_avx2(kernels, a, b)) << fenNow;
                }
                if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
                    ASSERT_EQ(v, forward_avx512(kernels, a, b)) << fenNow;
                }
                if (__builtin_cpu_supports("sse4.1")) {
                    ASSERT_EQ(v, forward_sse41(kernels, a, b)) << fenNow;
                }
#endif
#if defined(__aarch64__)
                ASSERT_EQ(v, forward_neon(kernels, a, b)) << fenNow;
#endif
            }
        }
}

TEST(Accumulator, RandomGamesMatchReference) {
    tables_init();
    int evaluations = 0;
    for (std::uint64_t seed : {1, 2})
        play_and_check(seed, 12, &evaluations);
    EXPECT_GT(evaluations, 2000) << "the games ended too early to test much";
}

// Which records an evaluation writes: a king move refreshes its own side (only the current record),
// the other side is updated from the last valid record and marks the record after it as well.
TEST(Accumulator, KingMoveRefreshesOnlyItsOwnSide) {
    tables_init();
    ASSERT_TRUE(nnue_load_buffer("seed-1", net_image(1).data(), NNUE_FILE_SIZE, false));
    Stack stack;
    Position pos;
    pos.st = &stack.states[1];
    stack.states[0].netAccumulatorState[0] = stack.states[0].netAccumulatorState[1] = 2;
    pos_set(pos, "r3k3/ppp5/8/3p4/8/8/PPP5/R3K3 b - - 0 1", false);
    pos.st->netAccumulatorState[0] = pos.st->netAccumulatorState[1] = 2;
    (void)nnue_evaluate(pos);
    PlyState* base = pos.st;
    Move pawn = make_move(D5, D4), king = make_move(E1, F2);
    do_move(pos, pawn, gives_check(pos, pawn));
    do_move(pos, king, gives_check(pos, king));
    (void)nnue_evaluate(pos);
    EXPECT_EQ(base[1].netAccumulatorState[WHITE], 0) << "white refreshed: nothing written in between";
    EXPECT_EQ(base[1].netAccumulatorState[BLACK], 1) << "black updated: the record after the base too";
    EXPECT_EQ(pos.st->netAccumulatorState[WHITE], 1);
    EXPECT_EQ(pos.st->netAccumulatorState[BLACK], 1);

    // A null move costs one ply and changes no feature: the accumulators come forward unchanged.
    std::int16_t before[2][256];
    std::memcpy(before, pos.st->netAccumulator, sizeof before);
    do_null_move(pos);
    (void)nnue_evaluate(pos);
    EXPECT_EQ(0, std::memcmp(before, pos.st->netAccumulator, sizeof before));
}

} // namespace
} // namespace vexmir
