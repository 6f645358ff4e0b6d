#include "eval/material.h"

namespace vexmir {

void material_compute(const Position&, MaterialEntry* e) {
    *e = MaterialEntry{};
    e->phase = 128;
    e->defaultScale[0] = e->defaultScale[1] = 64;
}

MaterialEntry* probe_material_table(const Position& pos) {
    static MaterialEntry entry;
    material_compute(pos, &entry);
    return &entry;
}

} // namespace vexmir
