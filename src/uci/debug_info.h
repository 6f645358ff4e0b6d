#pragma once

namespace vexmir {

// "debug on" / "debug off": whether the engine tells the interface more about what it is doing.
// Only adds "info string" lines; nothing it does changes the search.
extern bool uciDebug;

// The "debug" command with its argument text: "on" or "off"; anything else is refused on standard
// error and the mode stays.
void debug_command(const char* args);

// With debug on, "info string debug ..." lines naming what the coming search will use: the
// evaluation and network, the tablebase directories, the books, threads and table size.
void debug_search_info();

} // namespace vexmir
