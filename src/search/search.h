#pragma once

#include <atomic>
#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;
struct PlyState;

// Marks of positions near the root (ply <= 7) that some thread is searching right now: an entry is 0
// or (key with its low 16 bits cleared) | (thread index + 1), at [key & 1023]. Cleared at every
// search launch; claimed by compare-and-swap from 0.
inline constexpr int BREADCRUMB_COUNT = 1024; // a power of two: indexed by the low key bits
extern std::atomic<std::uint64_t> breadcrumbs[BREADCRUMB_COUNT];

// Principal-variation node, the root included (ss->plyIndex == 0). Requires alpha < beta within
// [-32001, 32001]. ss is the position's current state record.
Value search_PV(Position& pos, PlyState* ss, Value alpha, Value beta, Depth depth);
// Zero-window node with beta = alpha + 1.
Value search_NonPV(Position& pos, PlyState* ss, Value alpha, Depth depth, bool cutNode);

} // namespace vexmir
