#pragma once

#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "nnue/simd/avx2.h"
#include "nnue/simd/scalar.h"

// As for AVX2: the attribute lets a test binary of a lesser baseline carry this path and call it after
// checking the CPU. The dot-product instruction is used only when the build's own flags enable it.
#define VEXMIR_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

// g++ 12 warns that the "undefined" pass-through operand of the unmasked AVX-512 intrinsics is
// uninitialised once they are inlined; the operand is never read (every lane is written).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vexmir {
namespace avx512 {

using avx2::collect_indices;
using avx2::output_layer;
using scalar::dense_weight_index;
using scalar::input_quad;
using scalar::InputQuad;

// The four products of the unsigned bytes of x and the signed bytes of w added to each 32-bit lane;
// exact either way, as in the AVX2 path.
VEXMIR_TARGET_AVX512 inline __m512i dot4_add(__m512i acc, __m512i x, __m512i w) {
#if defined(__AVX512VNNI__)
    return _mm512_dpbusd_epi32(acc, x, w);
#else
    return _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_maddubs_epi16(x, w), _mm512_set1_epi16(1)));
#endif
}

VEXMIR_TARGET_AVX512 inline void acc_update(std::int16_t* dst, const std::int16_t* src,
                                            const std::int16_t* const* removed, int removedCount,
                                            const std::int16_t* const* added, int addedCount) {
    // The whole accumulator is eight of the thirty-two registers, so every row is read in one pass.
    __m512i v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = _mm512_loadu_si512(src + 32 * k);
    for (int r = 0; r < removedCount; ++r)
        for (int k = 0; k < 8; ++k)
            v[k] = _mm512_sub_epi16(v[k], _mm512_loadu_si512(removed[r] + 32 * k));
    for (int a = 0; a < addedCount; ++a)
        for (int k = 0; k < 8; ++k)
            v[k] = _mm512_add_epi16(v[k], _mm512_loadu_si512(added[a] + 32 * k));
    for (int k = 0; k < 8; ++k)
        _mm512_storeu_si512(dst + 32 * k, v[k]);
}

VEXMIR_TARGET_AVX512 inline void transform(const std::int16_t* us, const std::int16_t* them, std::uint8_t* out,
                                           std::uint64_t* mask) {
    const __m512i zero = _mm512_setzero_si512();
    // packs works within 128-bit lanes: it leaves the 64-bit groups of a and b alternating, which
    // the permute puts back in order.
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (int p = 0; p < 2; ++p) {
        const std::int16_t* acc = p == 0 ? us : them;
        for (int k = 0; k < 4; ++k) {
            const __m512i a = _mm512_loadu_si512(acc + 64 * k);
            const __m512i b = _mm512_loadu_si512(acc + 64 * k + 32);
            // packs saturates to int8 exactly like the reference clamp.
            const __m512i x =
                _mm512_max_epi8(_mm512_permutexvar_epi64(order, _mm512_packs_epi16(a, b)), zero);
            _mm512_storeu_si512(out + 256 * p + 64 * k, x);
            mask[4 * p + k] = _mm512_cmpgt_epi8_mask(x, zero);
        }
    }
}

// Weight column i in the low half and column j in the high half.
VEXMIR_TARGET_AVX512 inline __m512i column_pair(const std::int8_t* weights, int i, int j) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 32 * j));
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The sparse layer two groups of four inputs at a time: the low half of each register serves the
// first group and the high half the second, with the column interleave of the AVX2 path, and the
// halves are added at the end.
VEXMIR_TARGET_AVX512 inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights,
                                              const std::uint8_t* in, const std::uint64_t* mask, int words,
                                              std::uint8_t* out) {
    std::uint16_t idx[512];
    const int n = collect_indices(mask, words, idx);
    __m512i acc[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                      _mm512_setzero_si512()};
    for (int k = 0; k < n; k += 8) {
        const InputQuad lo = input_quad(idx, n, k, in);
        // Past the end of the list the second group adds nothing, from a column that exists.
        const InputQuad hi =
            k + 4 < n ? input_quad(idx, n, k + 4, in) : InputQuad{{idx[k], idx[k], idx[k], idx[k]}, 0};
        const __m512i x = _mm512_mask_set1_epi32(_mm512_set1_epi32(int(lo.x)), 0xFF00, int(hi.x));
        __m512i c[4];
        for (int t = 0; t < 4; ++t)
            c[t] = column_pair(weights, lo.col[t], hi.col[t]);
        const __m512i ijLo = _mm512_unpacklo_epi8(c[0], c[1]);
        const __m512i ijHi = _mm512_unpackhi_epi8(c[0], c[1]);
        const __m512i klLo = _mm512_unpacklo_epi8(c[2], c[3]);
        const __m512i klHi = _mm512_unpackhi_epi8(c[2], c[3]);
        acc[0] = dot4_add(acc[0], x, _mm512_unpacklo_epi16(ijLo, klLo));
        acc[1] = dot4_add(acc[1], x, _mm512_unpackhi_epi16(ijLo, klLo));
        acc[2] = dot4_add(acc[2], x, _mm512_unpacklo_epi16(ijHi, klHi));
        acc[3] = dot4_add(acc[3], x, _mm512_unpackhi_epi16(ijHi, klHi));
    }
    __m256i sums[4];
    for (int g = 0; g < 4; ++g)
        sums[g] = _mm256_add_epi32(_mm512_castsi512_si256(acc[g]), _mm512_extracti64x4_epi64(acc[g], 1));
    avx2::store_quad_sums(sums, biases, out);
}

// The dense 32 -> 32 layer: a group of four inputs is two registers of sixteen outputs' weights
// (dense_weight_index). The saturating narrow from 32 to 8 bits then max 0 is the reference clamp.
VEXMIR_TARGET_AVX512 inline void dense_layer(const std::int32_t* biases, const std::int8_t* weights,
                                             const std::uint8_t* in, std::uint8_t* out) {
    __m512i acc[2] = {_mm512_loadu_si512(biases), _mm512_loadu_si512(biases + 16)};
    for (int g = 0; g < 8; ++g) {
        std::uint32_t xs;
        std::memcpy(&xs, in + 4 * g, 4);
        const __m512i x = _mm512_set1_epi32(int(xs));
        acc[0] = dot4_add(acc[0], x, _mm512_loadu_si512(weights + 128 * g));
        acc[1] = dot4_add(acc[1], x, _mm512_loadu_si512(weights + 128 * g + 64));
    }
    const __m128i zero = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
        const __m128i p = _mm512_cvtsepi32_epi8(_mm512_srai_epi32(acc[h], 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * h), _mm_max_epi8(p, zero));
    }
}

} // namespace avx512
} // namespace vexmir

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
