#pragma once

namespace vexmir {

struct Position;

// Starts a search of pos with the global Limits and returns at once. Waits for a previous search,
// builds the root moves (restricted by searchmoves), ranks them with the tablebases, copies pos and
// its recent history into every thread and wakes the main search thread. pos must be a position
// whose state stack has at least 7 records in front of the current one.
void start_thinking(Position& pos, bool ponder);

// Clears the transposition table, every thread's history tables, the continuation blocks and the
// mapped tablebases; with no table allocated yet only marks the clear as pending.
void search_clear();

} // namespace vexmir
