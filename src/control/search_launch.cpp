#include "control/search_launch.h"

namespace vexmir {

void start_thinking(Position&, bool) {}
void search_clear() {}

} // namespace vexmir
