#pragma once

#include <cstdint>
#include <cstring>

#include <smmintrin.h>

#include "nnue/simd/scalar.h"

// As for AVX2: the attribute lets a test binary of any x86-64 baseline carry and check this path.
#define VEXMIR_TARGET_SSE41 __attribute__((target("sse4.1")))

namespace vexmir {
namespace sse41 {

using scalar::collect_indices;
using scalar::dense_weight_index;
using scalar::input_quad;
using scalar::InputQuad;

VEXMIR_TARGET_SSE41 inline void acc_update(std::int16_t* dst, const std::int16_t* src,
                                           const std::int16_t* const* removed, int removedCount,
                                           const std::int16_t* const* added, int addedCount) {
    // Quarters of 64 lanes: eight of the sixteen xmm registers, leaving room for the row loads.
    for (int h = 0; h < 256; h += 64) {
        __m128i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + h + 8 * k));
        for (int r = 0; r < removedCount; ++r)
            for (int k = 0; k < 8; ++k)
                v[k] = _mm_sub_epi16(
                    v[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(removed[r] + h + 8 * k)));
        for (int a = 0; a < addedCount; ++a)
            for (int k = 0; k < 8; ++k)
                v[k] = _mm_add_epi16(v[k],
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(added[a] + h + 8 * k)));
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + h + 8 * k), v[k]);
    }
}

VEXMIR_TARGET_SSE41 inline void transform(const std::int16_t* us, const std::int16_t* them, std::uint8_t* out,
                                          std::uint64_t* mask) {
    const __m128i zero = _mm_setzero_si128();
    for (int w = 0; w < 8; ++w)
        mask[w] = 0;
    for (int p = 0; p < 2; ++p) {
        const std::int16_t* acc = p == 0 ? us : them;
        for (int k = 0; k < 16; ++k) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 16 * k));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 16 * k + 8));
            // packs saturates to int8 exactly like the reference clamp.
            __m128i x = _mm_max_epi8(_mm_packs_epi16(a, b), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 256 * p + 16 * k), x);
            std::uint64_t bits = std::uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(x, zero)));
            int bit = 256 * p + 16 * k;
            mask[bit / 64] |= bits << (bit % 64);
        }
    }
}

// The 32 sums of a hidden layer, four outputs per register in order, shifted and stored as
// activations: saturating packs then max 0 is the reference clamp to 0..127.
VEXMIR_TARGET_SSE41 inline void store_activations(const __m128i* sums, std::uint8_t* out) {
    for (int g = 0; g < 2; ++g) {
        const __m128i* a = sums + 4 * g;
        __m128i p = _mm_packs_epi16(_mm_packs_epi32(_mm_srai_epi32(a[0], 6), _mm_srai_epi32(a[1], 6)),
                                    _mm_packs_epi32(_mm_srai_epi32(a[2], 6), _mm_srai_epi32(a[3], 6)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * g), _mm_max_epi8(p, _mm_setzero_si128()));
    }
}

VEXMIR_TARGET_SSE41 inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights,
                                             const std::uint8_t* in, const std::uint64_t* mask, int words,
                                             std::uint8_t* out) {
    std::uint16_t idx[512];
    int n = collect_indices(mask, words, idx);
    __m128i acc[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(biases + 4 * k));
    // Inputs go in fours: interleaving four weight columns puts each output's four weights side by
    // side, so maddubs forms x_i w_i + x_j w_j and x_k w_k + x_l w_l in 16 bits and madd against ones
    // adds the two into 32 bits. The 16-bit sums cannot saturate: inputs are at most 127 and weights
    // at least -128, so |x_i w_i + x_j w_j| <= 32512. The groups come from input_quad.
    const __m128i ones = _mm_set1_epi16(1);
    for (int k = 0; k < n; k += 4) {
        const InputQuad quad = input_quad(idx, n, k, in);
        const int i = quad.col[0], j = quad.col[1], l2 = quad.col[2], l3 = quad.col[3];
        const std::uint32_t xs = quad.x;
        const __m128i x = _mm_set1_epi32(int(xs));
        for (int g = 0; g < 2; ++g) {
            const __m128i ci = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 32 * i + 16 * g));
            const __m128i cj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 32 * j + 16 * g));
            const __m128i ck = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 32 * l2 + 16 * g));
            const __m128i cl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 32 * l3 + 16 * g));
            const __m128i ijLo = _mm_unpacklo_epi8(ci, cj); // outputs 16g + 0-7
            const __m128i ijHi = _mm_unpackhi_epi8(ci, cj); // outputs 16g + 8-15
            const __m128i klLo = _mm_unpacklo_epi8(ck, cl);
            const __m128i klHi = _mm_unpackhi_epi8(ck, cl);
            const __m128i q[4] = {
                _mm_unpacklo_epi16(ijLo, klLo), // outputs 16g + 0-3
                _mm_unpackhi_epi16(ijLo, klLo), // outputs 16g + 4-7
                _mm_unpacklo_epi16(ijHi, klHi), // outputs 16g + 8-11
                _mm_unpackhi_epi16(ijHi, klHi), // outputs 16g + 12-15
            };
            __m128i* a = acc + 4 * g;
            for (int r = 0; r < 4; ++r)
                a[r] = _mm_add_epi32(a[r], _mm_madd_epi16(_mm_maddubs_epi16(x, q[r]), ones));
        }
    }
    store_activations(acc, out);
}

// The dense 32 -> 32 layer: per group of four inputs, one broadcast of their bytes against each of
// the group's eight registers of four outputs (dense_weight_index); the 16-bit pair sums cannot
// saturate, as above.
VEXMIR_TARGET_SSE41 inline void dense_layer(const std::int32_t* biases, const std::int8_t* weights,
                                            const std::uint8_t* in, std::uint8_t* out) {
    __m128i acc[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(biases + 4 * k));
    const __m128i ones = _mm_set1_epi16(1);
    for (int g = 0; g < 8; ++g) {
        std::uint32_t xs;
        std::memcpy(&xs, in + 4 * g, 4);
        const __m128i x = _mm_set1_epi32(int(xs));
        for (int k = 0; k < 8; ++k) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 128 * g + 16 * k));
            acc[k] = _mm_add_epi32(acc[k], _mm_madd_epi16(_mm_maddubs_epi16(x, w), ones));
        }
    }
    store_activations(acc, out);
}

VEXMIR_TARGET_SSE41 inline std::int32_t output_layer(std::int32_t bias, const std::int8_t* weights,
                                                     const std::uint8_t* in) {
    __m128i s = _mm_setzero_si128();
    for (int k = 0; k < 32; k += 8) {
        __m128i x = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k)));
        __m128i w = _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k)));
        s = _mm_add_epi32(s, _mm_madd_epi16(x, w));
    }
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return bias + _mm_cvtsi128_si32(s);
}

} // namespace sse41
} // namespace vexmir
