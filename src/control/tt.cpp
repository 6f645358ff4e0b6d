#include "control/tt.h"

namespace vexmir {

constinit TranspositionTable TT{};

void tt_allocate(std::int32_t, bool) {}
void tt_free() {}
void tt_clear() {}
void tt_clear_slice(int, int) {}
int tt_hashfull() { return 0; }

} // namespace vexmir
