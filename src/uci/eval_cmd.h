#pragma once

namespace vexmir {

struct Position;

// "eval": prints the classical terms of the position, the network figures when a network is
// loaded, and the final evaluation from White's point of view. The position is left as it was;
// it may lack per-thread tables (the interface position), the command brings its own.
void eval_command(Position& pos);

} // namespace vexmir
