#pragma once

#include <cstdint>
#include <cstring>

#include <arm_neon.h>

#include "nnue/simd/scalar.h"

namespace vexmir {
namespace neon {

using scalar::collect_indices;
using scalar::dense_weight_index;

inline void acc_update(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* removed,
                       int removedCount, const std::int16_t* const* added, int addedCount) {
    // Two halves of 128 lanes: sixteen of the thirty-two q registers.
    for (int h = 0; h < 256; h += 128) {
        int16x8_t v[16];
        for (int k = 0; k < 16; ++k)
            v[k] = vld1q_s16(src + h + 8 * k);
        for (int r = 0; r < removedCount; ++r)
            for (int k = 0; k < 16; ++k)
                v[k] = vsubq_s16(v[k], vld1q_s16(removed[r] + h + 8 * k));
        for (int a = 0; a < addedCount; ++a)
            for (int k = 0; k < 16; ++k)
                v[k] = vaddq_s16(v[k], vld1q_s16(added[a] + h + 8 * k));
        for (int k = 0; k < 16; ++k)
            vst1q_s16(dst + h + 8 * k, v[k]);
    }
}

// Bit k of the result is set when byte k of x is non-zero (x holds 0 or 0xFF per byte).
inline std::uint32_t movemask16(uint8x16_t x) {
    static const std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t b = vandq_u8(x, vld1q_u8(weights));
    return std::uint32_t(vaddv_u8(vget_low_u8(b))) | std::uint32_t(vaddv_u8(vget_high_u8(b))) << 8;
}

inline void transform(const std::int16_t* us, const std::int16_t* them, std::uint8_t* out,
                      std::uint64_t* mask) {
    const int8x16_t zero = vdupq_n_s8(0);
    for (int w = 0; w < 8; ++w)
        mask[w] = 0;
    for (int p = 0; p < 2; ++p) {
        const std::int16_t* acc = p == 0 ? us : them;
        for (int k = 0; k < 16; ++k) {
            // vqmovn saturates to int8 exactly like the reference clamp.
            int8x16_t x =
                vcombine_s8(vqmovn_s16(vld1q_s16(acc + 16 * k)), vqmovn_s16(vld1q_s16(acc + 16 * k + 8)));
            x = vmaxq_s8(x, zero);
            vst1q_u8(out + 256 * p + 16 * k, vreinterpretq_u8_s8(x));
            int bit = 256 * p + 16 * k;
            mask[bit / 64] |= std::uint64_t(movemask16(vcgtq_s8(x, zero))) << (bit % 64);
        }
    }
}

// The 32 sums of a hidden layer, four outputs per register in order, shifted and stored as
// activations: saturating narrows (int32 -> int16 -> int8) then max 0 is the reference clamp to 0..127.
inline void store_activations(const int32x4_t* sums, std::uint8_t* out) {
    for (int g = 0; g < 2; ++g) {
        const int32x4_t* a = sums + 4 * g;
        int16x8_t h0 = vcombine_s16(vqmovn_s32(vshrq_n_s32(a[0], 6)), vqmovn_s32(vshrq_n_s32(a[1], 6)));
        int16x8_t h1 = vcombine_s16(vqmovn_s32(vshrq_n_s32(a[2], 6)), vqmovn_s32(vshrq_n_s32(a[3], 6)));
        int8x16_t p = vmaxq_s8(vcombine_s8(vqmovn_s16(h0), vqmovn_s16(h1)), vdupq_n_s8(0));
        vst1q_u8(out + 16 * g, vreinterpretq_u8_s8(p));
    }
}

inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights, const std::uint8_t* in,
                         const std::uint64_t* mask, int words, std::uint8_t* out) {
    std::uint16_t idx[512];
    int n = collect_indices(mask, words, idx);
    int32x4_t acc[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = vld1q_s32(biases + 4 * k);
    // Two inputs per step: |x_i * w_i + x_j * w_j| <= 2 * 127 * 128 < 32768, so the 16-bit
    // multiply-accumulate is exact before the widening add.
    for (int k = 0; k < n; k += 2) {
        int i = idx[k];
        int j = k + 1 < n ? idx[k + 1] : i;
        int8x8_t xi = vdup_n_s8(std::int8_t(in[i]));
        int8x8_t xj = vdup_n_s8(std::int8_t(k + 1 < n ? in[j] : 0));
        for (int g = 0; g < 2; ++g) {
            int8x16_t ci = vld1q_s8(weights + 32 * i + 16 * g);
            int8x16_t cj = vld1q_s8(weights + 32 * j + 16 * g);
            int16x8_t lo = vmlal_s8(vmull_s8(vget_low_s8(ci), xi), vget_low_s8(cj), xj);
            int16x8_t hi = vmlal_s8(vmull_s8(vget_high_s8(ci), xi), vget_high_s8(cj), xj);
            int32x4_t* a = acc + 4 * g;
            a[0] = vaddw_s16(a[0], vget_low_s16(lo));
            a[1] = vaddw_high_s16(a[1], lo);
            a[2] = vaddw_s16(a[2], vget_low_s16(hi));
            a[3] = vaddw_high_s16(a[3], hi);
        }
    }
    store_activations(acc, out);
}

// The dense 32 -> 32 layer: a register of weights holds four outputs' four weights of one group of
// inputs (dense_weight_index). The widening products against the group's four input bytes, added in
// pairs, stay within 16 bits (|x_i w_i + x_j w_j| <= 2 * 127 * 128); the pairwise accumulate then
// adds each output's two pairs into its 32-bit sum.
inline void dense_layer(const std::int32_t* biases, const std::int8_t* weights, const std::uint8_t* in,
                        std::uint8_t* out) {
    int32x4_t acc[8];
    for (int k = 0; k < 8; ++k)
        acc[k] = vld1q_s32(biases + 4 * k);
    for (int g = 0; g < 8; ++g) {
        std::uint32_t xs;
        std::memcpy(&xs, in + 4 * g, 4);
        const int8x16_t x = vreinterpretq_s8_u32(vdupq_n_u32(xs)); // inputs are at most 127
        for (int k = 0; k < 8; ++k) {
            const int8x16_t w = vld1q_s8(weights + 128 * g + 16 * k);
            const int16x8_t lo = vmull_s8(vget_low_s8(w), vget_low_s8(x));
            const int16x8_t hi = vmull_high_s8(w, x);
            acc[k] = vpadalq_s16(acc[k], vpaddq_s16(lo, hi));
        }
    }
    store_activations(acc, out);
}

inline std::int32_t output_layer(std::int32_t bias, const std::int8_t* weights, const std::uint8_t* in) {
    int32x4_t s = vdupq_n_s32(0);
    for (int k = 0; k < 32; k += 8) {
        int16x8_t x = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(in + k)));
        int16x8_t w = vmovl_s8(vld1_s8(weights + k));
        s = vmlal_s16(s, vget_low_s16(x), vget_low_s16(w));
        s = vmlal_high_s16(s, x, w);
    }
    return bias + vaddvq_s32(s);
}

} // namespace neon
} // namespace vexmir
