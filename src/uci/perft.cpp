/*
 * Counts the leaves of the legal move tree by playing and taking back moves on the caller's
 * position. perft handles the root and prints each move's share, while perft_helper recurses below
 * it. The move lists lie back to back in one buffer, each starting at the pickEnd of the record
 * before.
 */
#include "uci/perft.h"

#include <cstdio>

#include "board/move_do.h"
#include "board/movegen.h"
#include "uci/position_cmd.h"

namespace vexmir {
namespace {

// The state stacks have room for this many plies beyond a root that "position" left at most 99
// records past ROOT_RECORD.
constexpr int MAX_PERFT_DEPTH = 16;

} // namespace

std::uint64_t perft_helper(Position& pos, int depth) {
    ScoredMove* list = pos.st[-1].pickEnd;
    ScoredMove* end = generate_legal(pos, list);
    // Set before do_move, because the child starts its own list here and would otherwise overwrite
    // moves still to be played.
    pos.st->pickEnd = end;
    std::uint64_t nodes = 0;
    for (ScoredMove* p = list; p < end; ++p) {
        Move m = p->move;
        do_move(pos, m, gives_check(pos, m));
        // At depth 2 the children's list length is already the leaf count, so the last ply is
        // never played.
        nodes += depth == 2 ? std::uint64_t(generate_legal(pos, end) - end) : perft_helper(pos, depth - 1);
        undo_move(pos, m);
    }
    return nodes;
}

std::uint64_t perft(Position& pos, int depth) {
    if (depth > MAX_PERFT_DEPTH) {
        std::printf("info string perft depth limited to %d\n", MAX_PERFT_DEPTH);
        depth = MAX_PERFT_DEPTH;
    }
    ScoredMove* list = pos.st[-1].pickEnd;
    ScoredMove* end = generate_legal(pos, list);
    pos.st->pickEnd = end;
    char buf[8];
    std::uint64_t total = 0;
    for (ScoredMove* p = list; p < end; ++p) {
        Move m = p->move;
        std::uint64_t count = 1;
        if (depth >= 2) {
            do_move(pos, m, gives_check(pos, m));
            count = depth == 2 ? std::uint64_t(generate_legal(pos, end) - end) : perft_helper(pos, depth - 1);
            undo_move(pos, m);
        }
        std::printf("%s: %llu\n", uci_move(buf, m, pos.chess960), static_cast<unsigned long long>(count));
        total += count;
    }
    std::fflush(stdout);
    return total;
}

} // namespace vexmir
