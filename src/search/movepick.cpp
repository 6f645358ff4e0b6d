#include "search/movepick.h"

namespace vexmir {

bool pick_is_capture(const Position&, Move) { return false; }
void pick_init_main(Position&, PlyState*, Move, Depth, Move) {}
void pick_init_qsearch(Position&, PlyState*, Move, Depth) {}
void pick_init_probcut(Position&, PlyState*, Move, Value) {}
Move next_move(Position&, bool) { return NO_MOVE; }

} // namespace vexmir
