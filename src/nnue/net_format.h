#pragma once

#include <cstddef>
#include <cstdint>

#include "nnue/nnue.h"

// Byte layout of a network file. Multi-byte numbers are little-endian.
namespace vexmir {

inline constexpr std::uint32_t NET_VERSION = 0x7AF32F16;
inline constexpr std::uint32_t NET_HASH = 0x3E5AA6EE;
inline constexpr std::uint32_t NET_DESCRIPTION_LENGTH = 177;
inline constexpr std::uint32_t NET_FT_HASH = 0x5D69D7B8;
inline constexpr std::uint32_t NET_HIDDEN_HASH = 0x63337156;

inline constexpr std::size_t NET_OFF_VERSION = 0;
inline constexpr std::size_t NET_OFF_HASH = 4;
inline constexpr std::size_t NET_OFF_DESCRIPTION_LENGTH = 8;
inline constexpr std::size_t NET_OFF_DESCRIPTION = 12;
inline constexpr std::size_t NET_OFF_FT_HASH = NET_OFF_DESCRIPTION + NET_DESCRIPTION_LENGTH;
inline constexpr std::size_t NET_OFF_FT_BIASES = NET_OFF_FT_HASH + 4;
inline constexpr std::size_t NET_OFF_FT_WEIGHTS = NET_OFF_FT_BIASES + 2 * NNUE_HALF;
inline constexpr std::size_t NET_OFF_HIDDEN_HASH =
    NET_OFF_FT_WEIGHTS + 2 * std::size_t(NNUE_FEATURES) * NNUE_HALF;
inline constexpr std::size_t NET_OFF_H1_BIASES = NET_OFF_HIDDEN_HASH + 4;
inline constexpr std::size_t NET_OFF_H1_WEIGHTS = NET_OFF_H1_BIASES + 4 * NNUE_HIDDEN;
inline constexpr std::size_t NET_OFF_H2_BIASES = NET_OFF_H1_WEIGHTS + 2 * NNUE_HALF * NNUE_HIDDEN;
inline constexpr std::size_t NET_OFF_H2_WEIGHTS = NET_OFF_H2_BIASES + 4 * NNUE_HIDDEN;
inline constexpr std::size_t NET_OFF_OUT_BIAS = NET_OFF_H2_WEIGHTS + NNUE_HIDDEN * NNUE_HIDDEN;
inline constexpr std::size_t NET_OFF_OUT_WEIGHTS = NET_OFF_OUT_BIAS + 4;

// Largest bias magnitudes a file may hold. The layer sums add at most 512 * 127 * 128 to a hidden
// bias and 32 * 127 * 128 to the output bias, and the evaluation multiplies the output by its
// material factor; within these limits none of that leaves 32 bits on any instruction set (and
// trained networks stay thousands of times below them). A file beyond them is refused.
inline constexpr std::int32_t NET_HIDDEN_BIAS_LIMIT = 1 << 30;
inline constexpr std::int32_t NET_OUTPUT_BIAS_LIMIT = 1 << 23;

static_assert(NET_OFF_FT_WEIGHTS == 705 && NET_OFF_HIDDEN_HASH == 21004993);
static_assert(NET_OFF_OUT_WEIGHTS + NNUE_HIDDEN == NNUE_FILE_SIZE);

} // namespace vexmir
