#pragma once

#include "board/types.h"

namespace vexmir {

struct ZobristKeys {
    Key psq[16][64];  // piece code, square; codes 0, 7, 8 and 15 stay zero
    Key enpassant[8]; // by file of the en-passant square
    Key castling[16]; // by the whole castling-rights set
    Key side;         // XORed in when Black is to move
    Key noPawns;      // starting value of the pawn key
};
// Filled by zobrist_init() from the fixed-seed generator, read-only afterwards.
extern ZobristKeys zob;

// Material signature: the low 48 bits of the sum over pieces are exact per-kind counters.
inline constexpr Key matKey[16] = {
    0,
    0x5CED000000000101ULL,
    0xE173000000001001ULL,
    0xD64D000000010001ULL,
    0xAB88000000100001ULL,
    0x680B000001000001ULL,
    0x1ULL,
    0,
    0,
    0xF219000010000001ULL,
    0xBB14000100000001ULL,
    0x58DF001000000001ULL,
    0xA15F010000000001ULL,
    0x7C94100000000001ULL,
    0x1ULL,
    0,
};

void zobrist_init();

// The xorshift64-star generator behind the keys (seed 1070372), exposed for tests.
struct KeyGenerator {
    std::uint64_t state = 1070372;
};
std::uint64_t keygen_next(KeyGenerator* gen);

} // namespace vexmir
