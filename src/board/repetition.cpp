#include "board/repetition.h"

namespace vexmir {

Key cuckoo[CUCKOO_SIZE];
std::uint16_t cuckooMove[CUCKOO_SIZE];

int cuckoo_init() { return 0; }
bool position_is_draw(const Position&, int) { return false; }
bool has_upcoming_cycle(const Position&, int) { return false; }

} // namespace vexmir
