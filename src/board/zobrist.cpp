/*
 * Fills the hash-key tables from a deterministic generator, so a position gets the same key in
 * every run.
 */
#include "board/zobrist.h"

#include <initializer_list>

namespace vexmir {

ZobristKeys zob;

std::uint64_t keygen_next(KeyGenerator* gen) {
    // A zero state would stay zero, so the seed must be nonzero.
    std::uint64_t s = gen->state;
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    gen->state = s;
    return s * 0x2545F4914F6CDD1DULL;
}

void zobrist_init() {
    KeyGenerator gen;
    // The order of these loops decides each key's value.
    for (int pc : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14})
        for (int s = 0; s < 64; ++s)
            zob.psq[pc][s] = keygen_next(&gen);
    for (int f = 0; f < 8; ++f)
        zob.enpassant[f] = keygen_next(&gen);
    for (int cr = 0; cr < 16; ++cr)
        zob.castling[cr] = keygen_next(&gen);
    zob.side = keygen_next(&gen);
    zob.noPawns = keygen_next(&gen);
}

} // namespace vexmir
