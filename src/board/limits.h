#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

// The limits of the current search, filled by "go" (cleared first) and by bench. The search only
// writes nodesPerMs, time and inc (node-based time).
struct SearchLimits {
    std::int32_t time[2] = {}; // remaining clock in ms, by colour
    std::int32_t inc[2] = {};
    std::int32_t nodesPerMs = 0;
    std::int32_t movestogo = 0;
    std::int32_t depth = 0;
    std::int32_t movetime = 0;
    std::int32_t mate = 0;
    bool infinite = false;
    std::uint64_t nodes = 0;
    std::int64_t goTime = 0; // wall clock of the "go" command, ms
    std::int32_t searchmoveCount = 0;
    Move searchmoves[256] = {}; // 0 = a text that matched no legal move
    // A search wanted only for its score (opening generation): no book move, no contempt; set with quiet.
    bool silent = false;
    // No output at all, the search otherwise as in a game (self-play, which reads the result itself).
    bool quiet = false;
};

// Lives in board/ so that search and control can read it without including the front end.
extern SearchLimits Limits;

// Wall clock in milliseconds (gettimeofday).
std::int64_t now_ms();

} // namespace vexmir
