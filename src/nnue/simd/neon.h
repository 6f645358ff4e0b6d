#pragma once

#include <cstdint>

#include <arm_neon.h>

#include "nnue/simd/scalar.h"

namespace vexmir {
namespace neon {

using scalar::collect_indices;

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

inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights, const std::uint8_t* in,
                         const std::uint64_t* mask, int words, std::uint8_t* out, std::uint64_t* outMask) {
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
    const int8x16_t zero = vdupq_n_s8(0);
    std::uint64_t m = 0;
    for (int g = 0; g < 2; ++g) {
        int32x4_t* a = acc + 4 * g;
        // Saturating narrows (int32 -> int16 -> int8) then max 0 is the reference clamp to 0..127.
        int16x8_t h0 = vcombine_s16(vqmovn_s32(vshrq_n_s32(a[0], 6)), vqmovn_s32(vshrq_n_s32(a[1], 6)));
        int16x8_t h1 = vcombine_s16(vqmovn_s32(vshrq_n_s32(a[2], 6)), vqmovn_s32(vshrq_n_s32(a[3], 6)));
        int8x16_t p = vmaxq_s8(vcombine_s8(vqmovn_s16(h0), vqmovn_s16(h1)), zero);
        vst1q_u8(out + 16 * g, vreinterpretq_u8_s8(p));
        m |= std::uint64_t(movemask16(vcgtq_s8(p, zero))) << (16 * g);
    }
    *outMask = m;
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
