#pragma once

namespace vexmir {

struct Position;

// "bench [hash] [threads] [limit] [source] [limitType] [evalMode]": searches (or, with limit type
// perft, counts) every position of the source and prints the totals on standard error. pos is the
// interface position, read only for the source "current". args may be modified.
void benchmark(Position& pos, char* args);

} // namespace vexmir
