#pragma once

#include <array>
#include <bit>
#include <cstdint>

// Portable reference kernels. Every vector path must produce exactly these integers: accumulator
// lanes wrap at 16 bits, activations are clamped (a saturation to int8 followed by a floor at 0),
// and dense-layer sums are exact in 32 bits.
namespace vexmir {
namespace scalar {

inline constexpr int HALF = 256;  // accumulator lanes per perspective
inline constexpr int HIDDEN = 32; // outputs of each hidden layer

// Positions of the set bits of every byte value, in ascending order.
struct ByteBits {
    std::uint16_t bit[8];
};
inline constexpr auto BYTE_BITS = [] {
    std::array<ByteBits, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0, k = 0; i < 8; ++i)
            if (b >> i & 1)
                t[std::size_t(b)].bit[k++] = std::uint16_t(i);
    return t;
}();

// Indices of the set bits of mask[0 .. words-1], ascending; returns their number. A byte at a time
// through a table: the bit-by-bit loop mispredicted its exit once per word, which cost more than
// these unconditional 8-entry copies. Each byte's place in the list comes from a prefix sum of the
// word's byte counts, so the copies do not wait for one another. Before byte k at most 8k indices
// are stored, so the copies stay within the 64 * words entries the caller provides; a copy's entries
// beyond its byte's count are overwritten by the next byte's.
inline int collect_indices(const std::uint64_t* mask, int words, std::uint16_t* idx) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    int n = 0;
    for (int w = 0; w < words; ++w) {
        const std::uint64_t m = mask[w];
        std::uint64_t c = m - ((m >> 1) & 0x5555555555555555ull);
        c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
        c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full; // set bits of each byte
        const std::uint64_t before = (c * ONES) << 8;  // byte k: set bits of bytes 0 .. k-1
        for (int k = 0; k < 8; ++k) {
            const ByteBits& list = BYTE_BITS[(m >> (8 * k)) & 0xFF];
            std::uint16_t* dst = idx + n + int((before >> (8 * k)) & 0xFF);
            const std::uint16_t base = std::uint16_t(w * 64 + 8 * k);
            for (int j = 0; j < 8; ++j)
                dst[j] = std::uint16_t(list.bit[j] + base);
        }
        n += std::popcount(m);
    }
    return n;
}

// Inputs k .. k+3 of an active-input list of length n, for the vector dense layers that take four
// inputs per step: their weight columns and their values packed into one word, the first in the low
// byte. Past the end of the list a slot repeats the first column with value 0, which adds nothing.
struct InputQuad {
    int col[4];
    std::uint32_t x;
};
inline InputQuad input_quad(const std::uint16_t* idx, int n, int k, const std::uint8_t* in) {
    InputQuad q{{idx[k], idx[k], idx[k], idx[k]}, 0};
    for (int t = 0; t < 4; ++t)
        if (k + t < n) {
            q.col[t] = idx[k + t];
            q.x |= std::uint32_t(in[q.col[t]]) << (8 * t);
        }
    return q;
}

inline std::uint8_t clamp_activation(int v) {
    return std::uint8_t(v < 0 ? 0 : v > 127 ? 127 : v);
}

// dst = src - sum(removed rows) + sum(added rows), 256 lanes, wrapping. dst may equal src.
inline void acc_update(std::int16_t* dst, const std::int16_t* src, const std::int16_t* const* removed,
                       int removedCount, const std::int16_t* const* added, int addedCount) {
    for (int i = 0; i < HALF; ++i) {
        int v = src[i];
        for (int r = 0; r < removedCount; ++r)
            v -= removed[r][i];
        for (int a = 0; a < addedCount; ++a)
            v += added[a][i];
        dst[i] = std::int16_t(v); // modular narrowing: the accumulator wraps by definition
    }
}

// out[0..511] = clamp(us, 0, 127) then clamp(them, 0, 127); mask[0..7] has bit i set when out[i] > 0.
inline void transform(const std::int16_t* us, const std::int16_t* them, std::uint8_t* out,
                      std::uint64_t* mask) {
    for (int w = 0; w < 8; ++w)
        mask[w] = 0;
    for (int i = 0; i < 2 * HALF; ++i) {
        std::uint8_t x = clamp_activation(i < HALF ? us[i] : them[i - HALF]);
        out[i] = x;
        if (x)
            mask[i / 64] |= std::uint64_t(1) << (i % 64);
    }
}

// One hidden layer over the positive inputs named by mask (words of 64 inputs). weights is input-major:
// 32 consecutive outputs per input. out[o] = clamp((bias[o] + sum x_i * w[i][o]) >> 6, 0, 127).
inline void hidden_layer(const std::int32_t* biases, const std::int8_t* weights, const std::uint8_t* in,
                         const std::uint64_t* mask, int words, std::uint8_t* out) {
    std::int32_t sum[HIDDEN];
    for (int o = 0; o < HIDDEN; ++o)
        sum[o] = biases[o];
    for (int w = 0; w < words; ++w)
        for (std::uint64_t b = mask[w]; b; b &= b - 1) {
            int i = w * 64 + std::countr_zero(b);
            for (int o = 0; o < HIDDEN; ++o)
                sum[o] += in[i] * weights[i * HIDDEN + o];
        }
    for (int o = 0; o < HIDDEN; ++o)
        out[o] = clamp_activation(sum[o] >> 6); // arithmetic shift: floors negative sums
}

// Place of the weight of input i for output o in the dense layer's weights: groups of four inputs,
// and within a group each output's four weights side by side (byte 128 g + 4 o + t is input 4 g + t),
// so that one four-byte dot product takes them. Every path reads this one layout.
inline constexpr int dense_weight_index(int i, int o) {
    return i / 4 * 4 * HIDDEN + 4 * o + i % 4;
}

// The 32 -> 32 layer over every input, weights laid out by dense_weight_index. A zero input adds
// nothing, so this is the sparse hidden_layer's result over the same inputs.
inline void dense_layer(const std::int32_t* biases, const std::int8_t* weights, const std::uint8_t* in,
                        std::uint8_t* out) {
    for (int o = 0; o < HIDDEN; ++o) {
        std::int32_t sum = biases[o];
        for (int i = 0; i < HIDDEN; ++i)
            sum += in[i] * weights[dense_weight_index(i, o)];
        out[o] = clamp_activation(sum >> 6);
    }
}

// bias + sum of in[i] * weights[i] over the 32 inputs.
inline std::int32_t output_layer(std::int32_t bias, const std::int8_t* weights, const std::uint8_t* in) {
    std::int32_t sum = bias;
    for (int i = 0; i < HIDDEN; ++i)
        sum += in[i] * weights[i];
    return sum;
}

} // namespace scalar
} // namespace vexmir
