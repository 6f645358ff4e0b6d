#include "eval/pawns.h"

namespace vexmir {

void pawn_compute(const Position&, PawnHashEntry* e) {
    *e = PawnHashEntry{};
    e->shelterKingSq[0] = e->shelterKingSq[1] = 64;
}

PawnHashEntry* probe_pawn_table(const Position& pos) {
    static PawnHashEntry entry;
    pawn_compute(pos, &entry);
    return &entry;
}

Score do_king_safety_white(PawnHashEntry* e, const Position&, Square ksq) {
    e->shelterKingSq[0] = std::uint8_t(ksq);
    return 0;
}

Score do_king_safety_black(PawnHashEntry* e, const Position&, Square ksq) {
    e->shelterKingSq[1] = std::uint8_t(ksq);
    return 0;
}

} // namespace vexmir
