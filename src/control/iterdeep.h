#pragma once

#include "board/move_text.h"
#include "board/types.h"

namespace vexmir {

struct SearchThread;

// Body of job 1 on thread 0: book, the search of every thread, the vote and "bestmove".
void mainthread_search();
// Iterative deepening with aspiration windows and MultiPV on one thread (job 1 on threads 1..n-1).
void thread_search(SearchThread& thread);
// Prints the "info" lines of the thread's current root moves.
void uci_print_pv(SearchThread& thread, Depth depth, Value alpha, Value beta);

} // namespace vexmir
