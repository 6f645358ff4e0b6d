#pragma once

#include <cstdio>

#include "control/settings.h"

namespace vexmir {

// "setoption" with the argument text after the command word: "name <name> [value <value>]".
// An unknown name prints "No such option: <name>" on standard error; a bad check or spin value is
// ignored. Refused with a message on standard error while a search is running.
void setoption(const char* args);

// One "option name ..." line per row with the defaults, as the "uci" reply lists them.
// The caller holds the output lock.
void print_options(std::FILE* out);

// Applies pending changes in a fixed order: threads, table size and large pages, a pending clear,
// the evaluation mode, the network. Called before "isready", "ucinewgame", "go" and bench. While a
// search is running nothing is applied; the changes stay pending.
void process_delayed_settings();

} // namespace vexmir
