#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;
struct PlyState;
struct SearchThread;

// Gravity divisors: with every bonus at most 4,489 in magnitude, an entry stays within [-D, +D].
inline constexpr int FROM_TO_DIVISOR = 13365;
inline constexpr int EARLY_PLY_DIVISOR = 10692;
inline constexpr int CAPTURE_DIVISOR = 10692;
inline constexpr int CONTINUATION_DIVISOR = 29952;

// [side that moves][from * 64 + to], i.e. the low 12 bits of the move word.
struct FromToHistory {
    std::int16_t v[2][4096];
};
// [ply 0..3][from * 64 + to]: quiet moves near the root, shifted two plies at every search start.
struct EarlyPlyHistory {
    std::int16_t v[4][4096];
};
// [moving piece][to][captured piece type]; en passant and quiet promotions use captured type 0.
struct CaptureStats {
    std::int16_t v[16][64][8];
};
// [piece][square] of the previous move's destination -> the reply that refuted it last.
struct CounterMoveTable {
    Move v[16][64];
};
// [in check][capture or promotion][piece][to] of an earlier move. The table at [x][y][0][0] of each
// of the four halves is a sentinel that reads -1 everywhere after a clear.
struct ContinuationBlock {
    PieceToTable v[2][2][16][64];
};

static_assert(sizeof(FromToHistory) == 16384);
static_assert(sizeof(EarlyPlyHistory) == 32768);
static_assert(sizeof(CaptureStats) == 16384);
static_assert(sizeof(CounterMoveTable) == 4096);
static_assert(sizeof(ContinuationBlock) == 8388608);

// One block per thread index; blocks outlive their thread and are reused when the index returns.
// Written only while the pool is resized.
extern ContinuationBlock** cmhTables;
extern int numCmhTables;

// Base late-move reduction by depth and by move number; entry 0 stays 0.
extern int Reductions[256];

// Recomputes Reductions for a pool of threadCount threads.
void reductions_init(int threadCount);

// Makes sure cmhTables has a block for thread index idx (allocated zeroed, sentinels filled) and
// returns it. Called by the thread that is being created.
ContinuationBlock* cmh_block_for(int idx);
// Frees every block and the array itself (thread count set to zero).
void cmh_free_all();
// Zeroes every allocated block and refills its four sentinel tables with -1.
void cmh_clear_all();
// Zeroes the counter-move, from-to, capture and early-ply tables of one thread.
void history_clear(SearchThread& thread);
// Moves earlyPlyHistory two plies towards the root: rows 2, 3 become 0, 1 and rows 2, 3 are cleared.
void early_ply_shift(EarlyPlyHistory& table);

inline constexpr int historyBonus(int d) {
    return d > 14 ? 29 : 8 * d * d + 224 * d - 215;
}

// Moves the entry towards the bonus; the subtraction keeps it inside [-D, +D].
inline void history_gravity(std::int16_t& entry, int bonus, int divisor) {
    int e = entry;
    int magnitude = bonus < 0 ? -bonus : bonus;
    entry = std::int16_t(e + bonus - e * magnitude / divisor);
}

// The from-to history of move m for side c, and its update towards bonus.
inline int from_to_score(const FromToHistory& h, Color c, Move m) {
    return h.v[c][m & 4095];
}
inline void update_from_to(FromToHistory& h, Color c, Move m, int bonus) {
    history_gravity(h.v[c][m & 4095], bonus, FROM_TO_DIVISOR);
}

// Continuation-history update of [piece][to] for the plies ss-1, ss-2 and, when ss is not in check,
// ss-4 and ss-6. Plies whose played move is not a real move (from == to) are skipped.
void update_cm_stats(PlyState* ss, int piece, int to, int bonus);

// Everything learnt when the quiet move m is the best move of the node at ss (not made on the board).
void update_quiet_stats(Position& pos, PlyState* ss, Move m, int bonus, int depth);

// Base reduction in plies for the moveCount-th move at depth.
inline int lmrReduction(bool improving, int depth, int moveCount) {
    int r = Reductions[depth] * Reductions[moveCount];
    return (r + 503) / 1024 + (!improving && r > 915);
}

} // namespace vexmir
