#pragma once

namespace vexmir {

struct Position;

// The one way to run a search, for the command loop and every other caller. All of these are called
// from one thread, the one that owns the pool (the command loop's); a search runs on the pool's threads.
//
// Starts a search of pos with the global Limits and returns at once. Waits for a previous search,
// builds the root moves (restricted by searchmoves), ranks them with the tablebases, copies pos and
// its recent history into every thread and wakes the main search thread. pos must be a position
// whose state stack has at least 7 records in front of the current one.
void search_start(Position& pos, bool ponder);
// Asks a running search to end, as "stop" does, and returns at once: a ponder or infinite search that
// sleeps on its finished work is woken so that it answers. Nothing happens without a search.
void search_stop();
// Blocks until the search started last has ended (its bestmove is written); returns at once without one.
void search_wait();
// search_stop, then search_wait: what a command that starts work of its own does first, since a search
// without limits would otherwise wait for a "stop" that the blocked caller can never send.
void search_finish();
// search_start, then search_wait: a search of pos to the end of Limits. With one thread it runs on the
// caller's thread instead of the pool's, with the pool's data and the same result.
void search_run(Position& pos);
// "ponderhit": the search goes on as a normal one, or ends at once if it was told to stop at ponderhit
// or sleeps on its finished work.
void search_ponderhit();
// True while a search runs that was not told to stop. One told to stop is only winding down, so it is
// waited for and false returned.
bool search_running();

// Clears the transposition table, every thread's history tables, the continuation blocks and the
// mapped tablebases; with no table allocated yet only marks the clear as pending.
void search_clear();

} // namespace vexmir
