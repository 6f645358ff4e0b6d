/*
 * Answers the book interface with fixed results: loading and freeing just clear enabled, and a
 * probe returns 0, which equals NO_MOVE, so a caller goes on to search for itself.
 */
#include "book/polybook.h"

namespace vexmir {

constinit PolyBook polybook{};
constinit PolyBook polybook2{};
constinit bool useBestBookMove = true;
constinit std::int32_t maxBookDepth = 255;

const std::uint64_t PG[781] = {};

void pb_init(PolyBook& book, const char* path) {
    (void)path;
    book.enabled = false;
}

void pb_free(PolyBook& book) {
    book.enabled = false;
}

std::uint32_t pb_probe(PolyBook& book, Position& pos) {
    (void)book;
    (void)pos;
    return 0;
}

std::uint64_t pb_key(const Position& pos) {
    (void)pos;
    return 0;
}

void pb_seed(std::uint64_t seed) {
    (void)seed;
}

bool check_draw(Position& pos, std::uint32_t m) {
    (void)pos;
    (void)m;
    return false;
}

} // namespace vexmir
