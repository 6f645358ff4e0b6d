#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// One configuration of material, computed once per material key and cached per thread.
struct MaterialEntry {
    Key key = 0;
    std::int16_t phase = 0;             // 0 = endgame ... 128 = midgame
    Score imbalance = 0;                // White minus Black
    std::uint8_t evalFunctionIndex = 0; // into endgame_funcs, 0 = none
    std::uint8_t evalStrongSide = 0;
    std::uint8_t scaleFunctionIndex[2] = {}; // per strong colour, 0 = none
    std::uint8_t defaultScale[2] = {};       // per strong colour, 64 = normal
};
static_assert(sizeof(MaterialEntry) == 24, "the thread pool allocates 24-byte material entries");

inline constexpr int MATERIAL_TABLE_SIZE = 8192;

// Slot of a material key: the top 13 bits, so that do_move can prefetch it.
inline constexpr unsigned material_index(Key materialHash) {
    return unsigned(materialHash >> 51);
}

// The calling thread's entry (pos.materialTable) for the current material key, computed first
// when the slot holds another key. The pointer stays valid until the next probe of that slot.
MaterialEntry* probe_material_table(const Position& pos);

// Computes the entry for the position's material into *e without touching any table.
void material_compute(const Position& pos, MaterialEntry* e);

} // namespace vexmir
