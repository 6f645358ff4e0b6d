#include "board/zobrist.h"

namespace vexmir {

ZobristKeys zob;

std::uint64_t keygen_next(KeyGenerator* gen) {
    std::uint64_t s = gen->state;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    gen->state = s;
    return s * 0x2545F4914F6CDD1DULL;
}

void zobrist_init() {}

} // namespace vexmir
