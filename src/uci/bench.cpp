#include "uci/bench.h"

namespace vexmir {

void benchmark(Position&, char*) {}

} // namespace vexmir
