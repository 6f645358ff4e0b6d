#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "nnue/simd/scalar.h"

// The target attribute lets a binary built for a lesser baseline (the tests) carry this path and
// call it after checking the CPU; in an AVX2 build it matches the command line and inlines.
#define VEXMIR_TARGET_AVX2 __attribute__((target("avx2")))

namespace vexmir {
namespace avx2 {

using scalar::dense_weight_index;
using scalar::input_quad;
using scalar::InputQuad;

#if defined(__AVX512VBMI2__) && defined(__AVX512BW__)
// Indices of the set bits of mask[0 .. words-1], ascending, as scalar::collect_indices gives them:
// on a machine with the compress instruction a 32-bit half of a word is one compress of the lane
// numbers. Each store writes 32 entries; before half h at most 32 h are kept, so the stores stay
// within the 64 * words entries the caller provides.
inline int collect_indices(const std::uint64_t* mask, int words, std::uint16_t* idx) {
    alignas(64) static constexpr std::uint16_t LANES[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                           11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                           22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    __m512i lanes = _mm512_load_si512(LANES);
    const __m512i step = _mm512_set1_epi16(32);
    int n = 0;
    for (int h = 0; h < 2 * words; ++h) {
        const std::uint32_t m = std::uint32_t(mask[h / 2] >> (32 * (h & 1)));
        _mm512_storeu_si512(idx + n, _mm512_maskz_compress_epi16(__mmask32(m), lanes));
        n += std::popcount(m);
        lanes = _mm512_add_epi16(lanes, step);
    }
    return n;
}
#else
using scalar::collect_indices;
#endif

// Adds, per 32-bit lane, the four products of the unsigned bytes of x and the signed bytes of w.
// Exact either way: without the dot-product instruction, maddubs pairs the products in 16 bits,
// which cannot saturate here (inputs are at most 127 and weights at least -128, so a pair is at
// most 32512 in size), and madd against ones adds the pairs into 32 bits.
VEXMIR_TARGET_AVX2 inline __m256i dot4_add(__m256i acc, __m256i x, __m256i w) {
#if defined(__AVX512VNNI__) && defined(__AVX512VL__)
    return _mm256_dpbusd_epi32(acc, x, w);
#else
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1)));
#endif
}

VEXMIR_TARGET_AVX2 inline void acc_update(std::int16_t* dst, const std::int16_t* src,
                                          const std::int16_t* const* removed, int removedCount,
                                          const std::int16_t* const* added, int addedCount) {
    // Two halves of 128 lanes, eight registers each, so the rows stream through registers once.
    for (int h = 0; h < 256; h += 128) {
        __m256i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + h + 16 * k));
        for (int r = 0; r < removedCount; ++r)
            for (int k = 0; k < 8; ++k)
                v[k] = _mm256_sub_epi16(
                    v[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(removed[r] + h + 16 * k)));
        for (int a = 0; a < addedCount; ++a)
            for (int k = 0; k < 8; ++k)
                v[k] = _mm256_add_epi16(
                    v[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(added[a] + h + 16 * k)));
        for (int k = 0; k < 8; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + h + 16 * k), v[k]);
    }
}

VEXMIR_TARGET_AVX2 inline void transform(const std::int16_t* us, const std::int16_t* them, std::uint8_t* out,
                                         std::uint64_t* mask) {
    const __m256i zero = _mm256_setzero_si256();
    for (int p = 0; p < 2; ++p) {
        const std::int16_t* acc = p == 0 ? us : them;
        for (int k = 0; k < 8; ++k) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 32 * k));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 32 * k + 16));
            // packs saturates to int8 exactly like the reference clamp; it interleaves 64-bit groups
            // of the two 128-bit lanes, which the permute puts back in order.
            __m256i x = _mm256_max_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 256 * p + 32 * k), x);
            std::uint32_t bits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(x, zero)));
            int bit = 256 * p + 32 * k;
            if (bit % 64 == 0)
                mask[bit / 64] = bits;
            else
                mask[bit / 64] |= std::uint64_t(bits) << 32;
        }
    }
}

// The 32 sums of a hidden layer, outputs 0-7, 8-15, 16-23 and 24-31, shifted and stored as
// activations: saturating packs (int32 -> int16 -> int8) then max 0 is the reference clamp to 0..127.
VEXMIR_TARGET_AVX2 inline void store_activations(const __m256i* sums, std::uint8_t* out) {
    __m256i s[4];
    for (int k = 0; k < 4; ++k)
        s[k] = _mm256_srai_epi32(sums[k], 6);
    __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
    p = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_max_epi8(p, _mm256_setzero_si256()));
}

// The sums of the interleaved columns (outputs 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31)
// back in output order, with the biases, as activations. The sums are exact, so the order of the
// additions does not matter.
VEXMIR_TARGET_AVX2 inline void store_quad_sums(const __m256i* acc, const std::int32_t* biases, std::uint8_t* out) {
    const __m256i sorted[4] = {
        _mm256_permute2x128_si256(acc[0], acc[1], 0x20),
        _mm256_permute2x128_si256(acc[2], acc[3], 0x20),
        _mm256_permute2x128_si256(acc[0], acc[1], 0x31),
        _mm256_permute2x128_si256(acc[2], acc[3], 0x31),
    };
    __m256i sums[4];
    for (int k = 0; k < 4; ++k)
        sums[k] = _mm256_add_epi32(sorted[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(biases + 8 * k)));
    store_activations(sums, out);
}

VEXMIR_TARGET_AVX2 inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights,
                                            const std::uint8_t* in, const std::uint64_t* mask, int words,
                                            std::uint8_t* out) {
    std::uint16_t idx[512];
    const int n = collect_indices(mask, words, idx);
    // Inputs go in fours (input_quad): interleaving four weight columns puts each output's four
    // weights side by side for dot4_add.
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (int k = 0; k < n; k += 4) {
        const InputQuad quad = input_quad(idx, n, k, in);
        const int i = quad.col[0], j = quad.col[1], l2 = quad.col[2], l3 = quad.col[3];
        const std::uint32_t xs = quad.x;
        const __m256i x = _mm256_set1_epi32(int(xs));
        const __m256i ci = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * i));
        const __m256i cj = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * j));
        const __m256i ck = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * l2));
        const __m256i cl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * l3));
        const __m256i ijLo = _mm256_unpacklo_epi8(ci, cj); // outputs 0-7 | 16-23
        const __m256i ijHi = _mm256_unpackhi_epi8(ci, cj); // outputs 8-15 | 24-31
        const __m256i klLo = _mm256_unpacklo_epi8(ck, cl);
        const __m256i klHi = _mm256_unpackhi_epi8(ck, cl);
        const __m256i q[4] = {
            _mm256_unpacklo_epi16(ijLo, klLo), // outputs 0-3 | 16-19
            _mm256_unpackhi_epi16(ijLo, klLo), // outputs 4-7 | 20-23
            _mm256_unpacklo_epi16(ijHi, klHi), // outputs 8-11 | 24-27
            _mm256_unpackhi_epi16(ijHi, klHi), // outputs 12-15 | 28-31
        };
        for (int g = 0; g < 4; ++g)
            acc[g] = dot4_add(acc[g], x, q[g]);
    }
    store_quad_sums(acc, biases, out);
}

// The dense 32 -> 32 layer: per group of four inputs, one broadcast of their bytes and a dot product
// with each of the group's four registers of eight outputs (dense_weight_index), so the sums come out
// in output order.
VEXMIR_TARGET_AVX2 inline void dense_layer(const std::int32_t* biases, const std::int8_t* weights,
                                           const std::uint8_t* in, std::uint8_t* out) {
    __m256i acc[4];
    for (int k = 0; k < 4; ++k)
        acc[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(biases + 8 * k));
    for (int g = 0; g < 8; ++g) {
        std::uint32_t xs;
        std::memcpy(&xs, in + 4 * g, 4);
        const __m256i x = _mm256_set1_epi32(int(xs));
        for (int k = 0; k < 4; ++k)
            acc[k] = dot4_add(acc[k], x,
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 128 * g + 32 * k)));
    }
    store_activations(acc, out);
}

VEXMIR_TARGET_AVX2 inline std::int32_t output_layer(std::int32_t bias, const std::int8_t* weights,
                                                    const std::uint8_t* in) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
    __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 16));
    __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(x0), _mm256_cvtepi8_epi16(w0)),
                                 _mm256_madd_epi16(_mm256_cvtepu8_epi16(x1), _mm256_cvtepi8_epi16(w1)));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    return bias + _mm_cvtsi128_si32(t);
}

} // namespace avx2
} // namespace vexmir
