#pragma once

namespace vexmir {

// Fills every start-up table in dependency order: values and piece-square tables, bitboards and
// slider attacks, keys, the cuckoo table built from the keys, then the endgame tables. Must run
// before any position is set up. Only the first call does the work, so any number of callers
// (main, each test, tool and fuzz target) may call it; calls from several threads at once are safe.
void tables_init();

} // namespace vexmir
