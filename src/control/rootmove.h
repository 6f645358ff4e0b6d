#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

inline constexpr int ROOT_PV_LENGTH = 246;
inline constexpr int MAX_ROOT_MOVES = 256;

struct RootMove {
    std::int32_t lineLength = 0; // moves in pv, at least 1
    std::int32_t score = 0;      // -32001 until searched in this iteration
    std::int32_t lastScore = 0;  // score at the start of the current iteration
    std::int32_t maxPlyReached = 0;
    // Rank from the root tablebase probe, 0 when the root is not in the tablebases; a magnitude of
    // 1001 or more marks a move whose tablebase value is final and is never searched.
    std::int32_t tbOrder = 0;
    std::int32_t tbValue = 0;
    Move pv[ROOT_PV_LENGTH] = {};
};

// A thread's root moves: the count followed by room for every legal move of any position.
struct RootMoveList {
    std::int32_t count = 0;
    RootMove moves[MAX_ROOT_MOVES] = {};
};

inline bool root_move_before(const RootMove& a, const RootMove& b) {
    if (a.tbOrder != b.tbOrder)
        return a.tbOrder > b.tbOrder;
    if (a.score != b.score)
        return a.score > b.score;
    return a.lastScore > b.lastScore;
}

// Insertion sort, descending by (tbOrder, score, lastScore); records with equal keys keep their
// order, which the iterative deepening relies on for moves not searched after a stop.
inline void stable_sort(RootMove* moves, int count) {
    for (int i = 1; i < count; ++i) {
        if (!root_move_before(moves[i], moves[i - 1]))
            continue;
        RootMove tmp = moves[i];
        int j = i;
        for (; j > 0 && root_move_before(tmp, moves[j - 1]); --j)
            moves[j] = moves[j - 1];
        moves[j] = tmp;
    }
}

} // namespace vexmir
