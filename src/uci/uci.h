#pragma once

#include "uci/position_cmd.h"

namespace vexmir {

// Runs one command line (the trailing newline, if any, is dropped; the text may be modified).
// Returns false when the command was "quit".
bool uci_command(PositionRecord& rec, char* line);

// Reads commands from standard input until "quit" or end of input.
void uci_loop(PositionRecord& rec);

// The banner (uciForm = false) or the identification lines of the "uci" reply.
void print_engine_info(bool uciForm);

// "go <args>": fills Limits and starts a search, or runs perft for "go perft <depth>".
void go_command(PositionRecord& rec, char* args);

// The board display of "d".
void print_board(const Position& pos);

} // namespace vexmir
