#include "board/see.h"

namespace vexmir {

bool see_test(const Position&, Move, Value threshold) { return threshold <= 0; }

} // namespace vexmir
