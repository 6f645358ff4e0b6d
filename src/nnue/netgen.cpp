/*
 * Builds a network image in a caller's buffer of NNUE_FILE_SIZE bytes, placing the constants that
 * nnue_image_is_valid compares at their net_format.h offsets and pseudo-random numbers between
 * them. One generator supplies all the numbers, so the order of the loops is part of the result:
 * adding or moving a draw changes the values after it for the same seed.
 */
#include "nnue/netgen.h"

#include <cstdio>
#include <cstring>

#include "nnue/net_format.h"

namespace vexmir {
namespace {

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in lo .. hi inclusive.
    int range(int lo, int hi) { return lo + int(next() % std::uint64_t(hi - lo + 1)); }
    // Mostly within +-narrow, and with probability 1/rare anywhere in lo .. hi.
    int mixed(int narrow, int lo, int hi, int rare) {
        // Takes two draws, one for the branch and one for the value; rare = 256 picks the wide
        // range about once in 256 calls.
        return next() % std::uint64_t(rare) == 0 ? range(lo, hi) : range(-narrow, narrow);
    }
};

// Shifts fix the byte order on any host: 0x7AF32F16 is stored as 16 2F F3 7A.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = std::uint8_t(v >> (8 * k));
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

} // namespace

void nnue_make_net(std::uint64_t seed, std::uint8_t* out) {
    SplitMix rng{seed};
    std::memset(out, 0, NNUE_FILE_SIZE);
    put32(out + NET_OFF_VERSION, NET_VERSION);
    put32(out + NET_OFF_HASH, NET_HASH);
    put32(out + NET_OFF_DESCRIPTION_LENGTH, NET_DESCRIPTION_LENGTH);
    char text[NET_DESCRIPTION_LENGTH + 1];
    std::memset(text, ' ', sizeof text);
    int len = std::snprintf(text, sizeof text, "Vexmir random network, seed %llu", (unsigned long long)seed);
    // Replaces snprintf's terminator, so the field is padded with spaces throughout; a 20-digit
    // seed gives len = 48, well inside the array.
    text[len] = ' ';
    std::memcpy(out + NET_OFF_DESCRIPTION, text, NET_DESCRIPTION_LENGTH);
    put32(out + NET_OFF_FT_HASH, NET_FT_HASH);
    for (int i = 0; i < NNUE_HALF; ++i)
        put16(out + NET_OFF_FT_BIASES + 2 * i, std::uint16_t(rng.range(-20, 100)));
    for (std::size_t i = 0; i < std::size_t(NNUE_FEATURES) * NNUE_HALF; ++i)
        put16(out + NET_OFF_FT_WEIGHTS + 2 * i, std::uint16_t(rng.mixed(40, -16000, 16000, 256)));
    put32(out + NET_OFF_HIDDEN_HASH, NET_HIDDEN_HASH);
    // Stays far inside NET_HIDDEN_BIAS_LIMIT, beyond which the image would be refused.
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        put32(out + NET_OFF_H1_BIASES + 4 * o, std::uint32_t(rng.range(-4096, 4096)));
    for (int i = 0; i < 2 * NNUE_HALF * NNUE_HIDDEN; ++i)
        out[NET_OFF_H1_WEIGHTS + i] = std::uint8_t(rng.mixed(8, -128, 127, 32));
    for (int o = 0; o < NNUE_HIDDEN; ++o)
        put32(out + NET_OFF_H2_BIASES + 4 * o, std::uint32_t(rng.range(-4096, 4096)));
    for (int i = 0; i < NNUE_HIDDEN * NNUE_HIDDEN; ++i)
        out[NET_OFF_H2_WEIGHTS + i] = std::uint8_t(rng.mixed(32, -128, 127, 16));
    put32(out + NET_OFF_OUT_BIAS, std::uint32_t(rng.range(-2000, 2000)));
    // Negative weights are stored as two's complement bytes, -128 as 0x80.
    for (int i = 0; i < NNUE_HIDDEN; ++i)
        out[NET_OFF_OUT_WEIGHTS + i] = std::uint8_t(rng.range(-128, 127));
}

} // namespace vexmir
