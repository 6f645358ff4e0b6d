#pragma once

#include <cstdint>

#include "board/position.h"
#include "board/types.h"

namespace vexmir {

// Key differences of every reversible piece move (zob[pc][s1] ^ zob[pc][s2] ^ side key), with the move
// s1 * 64 + s2, s1 < s2; an empty slot holds move 0. Filled by cuckoo_init() after zobrist_init().
inline constexpr int CUCKOO_SIZE = 8192;
extern Key cuckoo[CUCKOO_SIZE];
extern std::uint16_t cuckooMove[CUCKOO_SIZE];
constexpr int cuckoo_h1(Key x) {
    return int(x & 8191);
}
constexpr int cuckoo_h2(Key x) {
    return int((x >> 16) & 8191);
}

// Returns the number of pairs inserted (3,668).
int cuckoo_init();

// Fifty-move rule (unless checkmated) or a repetition within the reversible window.
[[nodiscard]] bool position_is_draw(const Position& pos, int ply);
// The side to move can reach a repetition with one reversible move. Meant for nodes other than the root
// with alpha below DRAW_VALUE.
[[nodiscard]] bool has_upcoming_cycle(const Position& pos, int ply);
// -1 or +1 by the parity of the node counter, so that draws are not all scored alike.
inline Value search_draw_value(const Position& pos) {
    return Value(2 * (pos.nodes & 1)) - 1;
}

} // namespace vexmir
