// Every vector kernel against the scalar reference on random rows, including values at the ends of
// their ranges where saturating instructions would differ from wrapping or clamping ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "nnue/simd/scalar.h"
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

// Input for one accumulator update. The pointer arrays refer to rows of the same object, so a
// copied Rows would still point into the original; fill_rows therefore fills it in place. The
// 64-byte alignment equals the width of an AVX-512 register.
struct Rows {
    alignas(64) std::int16_t src[256];
    alignas(64) std::int16_t rows[8][256];
    const std::int16_t* removed[4];
    const std::int16_t* added[4];
};

// Accumulator-like values, with a fair share of extremes: wrapping, clamp edges, zero.
std::int16_t wild16(std::mt19937_64& rng) {
    // The list holds both ends of the int16 range, where adding or subtracting a row wraps, and
    // the neighbours of 0 and 127, where the transform clamps.
    static constexpr std::int16_t Edges[] = {-32768, 32767, -129, -128, -1, 0, 1, 126, 127, 128, 200};
    // A quarter of the values are edges, a quarter are arbitrary 16-bit values, and the remaining
    // half lie in -150..249, which straddles both clamp limits.
    switch (rng() % 4) {
    case 0:
        return Edges[rng() % std::size(Edges)];
    case 1:
        return std::int16_t(rng());
    default:
        return std::int16_t(int(rng() % 400) - 150);
    }
}

void fill_rows(std::mt19937_64& rng, Rows* r) {
    for (auto& v : r->src)
        v = wild16(rng);
    for (auto& row : r->rows)
        for (auto& v : row)
            v = wild16(rng);
    // Rows 0 to 3 are removed and rows 4 to 7 added, so no row is on both sides and cancels
    // itself. All four pointers are set on each side although a trial may use fewer, or none.
    for (int k = 0; k < 4; ++k) {
        r->removed[k] = r->rows[k];
        r->added[k] = r->rows[4 + k];
    }
}

// Input for one layer comparison. Weights are stored by input, with the weight from input i to
// output o at 32 * i + o, and mask has one bit for each of the 512 inputs, 64 to a word.
struct LayerCase {
    alignas(64) std::int32_t biases[32];
    alignas(64) std::int8_t weights[512 * 32];
    alignas(64) std::int8_t dense[32 * 32]; // the first 32 inputs' weights in the dense layout
    alignas(64) std::uint8_t in[512];
    std::uint64_t mask[8];
};

// The sparse layer over every positive one of the first 32 inputs is what the dense layer computes.
std::uint64_t nonzero_mask32(const std::uint8_t* in) {
    // Built from the inputs rather than taken from LayerCase::mask, which may leave out nonzero
    // inputs, whereas the dense layer takes no mask. Bits 32 to 63 stay clear, so the sparse layer
    // visits no input beyond the 32 that the dense layer has.
    std::uint64_t m = 0;
    for (int i = 0; i < 32; ++i)
        if (in[i])
            m |= std::uint64_t(1) << i;
    return m;
}

// The order matters: dense is copied from weights and mask is derived from in, so each must come
// after its source.
void fill_layer(std::mt19937_64& rng, LayerCase* c) {
    // Huge biases drive the shifted sums beyond the int16 range, where packs saturates.
    for (auto& b : c->biases)
        b = rng() % 4 == 0 ? std::int32_t(rng()) : int(rng() % 20000) - 10000;
    // Sometimes only the extreme weights against the largest inputs: the products a vector path may
    // sum in 16 bits are then at their largest.
    const bool extreme = rng() % 8 == 0;
    // With input 127 and weight -128, two products sum to -32512 and still fit in 16 bits, while
    // four give -65024 and do not. A kernel that adds too many products before widening therefore
    // differs from scalar here.
    for (auto& w : c->weights)
        w = extreme ? std::int8_t(rng() % 2 ? -128 : 127) : std::int8_t(rng());
    for (int i = 0; i < 32; ++i)
        for (int o = 0; o < 32; ++o)
            c->dense[scalar::dense_weight_index(i, o)] = c->weights[32 * i + o];
    // Inputs stay within 0..127, the range the transform produces. Larger bytes would be unfair to
    // a vector path: two products of 255 * -128 already exceed 16 bits. About a third are forced
    // to zero, and in an extreme case all the others are 127.
    for (int i = 0; i < 512; ++i)
        c->in[i] = rng() % 3 == 0 ? 0 : std::uint8_t(extreme || rng() % 4 == 0 ? 127 : rng() % 128);
    // Drawn once per case: in about one case of three the mask keeps roughly one in eight of the
    // nonzero inputs, which exercises nearly empty mask words.
    std::uint64_t pick = rng() % 3;
    // CHECK_KERNELS reuses one static LayerCase for all its trials, and the loop below only sets
    // bits, so bits from the previous trial would otherwise remain.
    for (int w = 0; w < 8; ++w)
        c->mask[w] = 0;
    for (int i = 0; i < 512; ++i)
        if (c->in[i] && (pick != 2 || rng() % 8 == 0)) // sometimes only a few inputs
            c->mask[i / 64] |= std::uint64_t(1) << (i % 64);
}

// Runs one vector namespace against scalar; `ns` is the namespace to check.
#define CHECK_KERNELS(ns)                                                                                    \
    do {                                                                                                     \
        std::mt19937_64 rng(20240601);                                                                       \
        for (int trial = 0; trial < 400; ++trial) {                                                          \
            Rows r;                                                                                          \
            fill_rows(rng, &r);                                                                              \
            int nr = int(rng() % 5), na = int(rng() % 5);                                                    \
            alignas(64) std::int16_t expect[256], got[256];                                                  \
            scalar::acc_update(expect, r.src, r.removed, nr, r.added, na);                                   \
            ns::acc_update(got, r.src, r.removed, nr, r.added, na);                                          \
            ASSERT_EQ(0, std::memcmp(expect, got, sizeof got)) << "acc_update trial " << trial;              \
                                                                                                             \
            alignas(64) std::uint8_t tx[512], tg[512];                                                       \
            std::uint64_t mx[8], mg[8];                                                                      \
            scalar::transform(r.rows[0], r.rows[1], tx, mx);                                                 \
            ns::transform(r.rows[0], r.rows[1], tg, mg);                                                     \
            ASSERT_EQ(0, std::memcmp(tx, tg, sizeof tx)) << "transform trial " << trial;                     \
            ASSERT_EQ(0, std::memcmp(mx, mg, sizeof mx)) << "transform mask trial " << trial;                \
                                                                                                             \
            static LayerCase c;                                                                              \
            fill_layer(rng, &c);                                                                             \
            for (int words : {8, 1}) {                                                                       \
                alignas(64) std::uint8_t ox[32], og[32];                                                     \
                scalar::hidden_layer(c.biases, c.weights, c.in, c.mask, words, ox);                          \
                ns::hidden_layer(c.biases, c.weights, c.in, c.mask, words, og);                              \
                ASSERT_EQ(0, std::memcmp(ox, og, sizeof ox)) << "hidden_layer trial " << trial;              \
            }                                                                                                \
            {                                                                                                \
                alignas(64) std::uint8_t ox[32], og[32];                                                     \
                std::uint64_t active = nonzero_mask32(c.in);                                                 \
                scalar::hidden_layer(c.biases, c.weights, c.in, &active, 1, ox);                             \
                ns::dense_layer(c.biases, c.dense, c.in, og);                                                \
                ASSERT_EQ(0, std::memcmp(ox, og, sizeof ox)) << "dense_layer trial " << trial;               \
            }                                                                                                \
            std::int32_t bias = std::int32_t(rng() % 100000) - 50000;                                        \
            ASSERT_EQ(scalar::output_layer(bias, c.weights, c.in), ns::output_layer(bias, c.weights, c.in))  \
                << "output_layer trial " << trial;                                                           \
        }                                                                                                    \
    } while (0)

#if defined(__x86_64__)
// The feature check must come before any kernel runs, because executing an unsupported instruction
// would kill the whole test binary. GTEST_SKIP returns from the test at once.
TEST(SimdKernels, Avx512MatchesScalar) {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        GTEST_SKIP() << "this CPU has no AVX-512 F and BW";
    // The fixed seed gives every namespace the same 400 trials, so a trial number in a failure
    // message can be reproduced. The first mismatch ends the test.
    CHECK_KERNELS(avx512);
}

TEST(SimdKernels, Avx2MatchesScalar) {
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this CPU has no AVX2";
    // The hidden layer runs with 8 mask words and then with 1, covering all 512 inputs and only
    // the first 64.
    CHECK_KERNELS(avx2);
}

TEST(SimdKernels, Sse41MatchesScalar) {
    if (!__builtin_cpu_supports("sse4.1"))
        GTEST_SKIP() << "this CPU has no SSE4.1";
    // The dense kernel is compared with the scalar sparse layer, each reading the same weights in
    // its own layout, so a mistake in the dense index order shows up as well.
    CHECK_KERNELS(sse41);
}
#endif

#if defined(__aarch64__)
TEST(SimdKernels, NeonMatchesScalar) {
    // No runtime check is needed: NEON is part of the AArch64 baseline.
    CHECK_KERNELS(neon);
}
#endif

// The scalar reference itself, on hand-made values: the clamp of the transform and of the hidden
// layer's flooring shift.
TEST(SimdKernels, ScalarClampsAndFloors) {
    // The unnamed elements are zero, so only the first eight outputs can be nonzero.
    alignas(64) std::int16_t us[256] = {200, -5, 127, 128, 0, 1, -32768, 32767};
    alignas(64) std::int16_t them[256] = {};
    alignas(64) std::uint8_t out[512];
    std::uint64_t mask[8];
    scalar::transform(us, them, out, mask);
    const std::uint8_t expect[8] = {127, 0, 127, 127, 0, 1, 0, 127};
    EXPECT_EQ(0, std::memcmp(out, expect, 8));
    // Bits 0, 2, 3, 5 and 7 mark the outputs that are 127, 127, 127, 1 and 127. Inputs clamped to
    // zero leave their bits clear.
    EXPECT_EQ(mask[0], 0b10101101u);

    // Biases alone: -1 >> 6 floors to -1 (clamped to 0), 64 * 127 + 63 gives 127, 8191 * 64 saturates.
    std::int32_t biases[32] = {-1, 64 * 127 + 63, 8191 * 64, 64 * 5 - 1};
    // With an empty mask no input contributes, so the outputs depend on the biases alone and the
    // contents of out do not matter.
    std::int8_t weights[32 * 32] = {};
    std::uint8_t hidden[32];
    std::uint64_t none = 0;
    scalar::hidden_layer(biases, weights, out, &none, 1, hidden);
    EXPECT_EQ(hidden[0], 0);
    EXPECT_EQ(hidden[1], 127);
    EXPECT_EQ(hidden[2], 127);
    // The bias 64 * 5 - 1 = 319 is just under 5 * 64, so the shift gives 4; rounding to nearest
    // would give 5.
    EXPECT_EQ(hidden[3], 4);
}

} // namespace
} // namespace vexmir
