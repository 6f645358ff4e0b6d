/*
 * Finds draws by the move counter or repetition, and tells whether one reversible move could bring
 * a repetition about. cuckoo_init stores the key change of every non-pawn move on an open board
 * and reads zob, so the keys must exist first. Both queries walk back along the state stack
 * comparing keys; has_upcoming_cycle looks up the differences in that table.
 */
#include "board/repetition.h"

#include <initializer_list>
#include <utility>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/zobrist.h"

namespace vexmir {

Key cuckoo[CUCKOO_SIZE];
std::uint16_t cuckooMove[CUCKOO_SIZE];

int cuckoo_init() {
    for (int i = 0; i < CUCKOO_SIZE; ++i) {
        cuckoo[i] = 0;
        cuckooMove[i] = 0;
    }
    int count = 0;
    for (int pc : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}) {
        PieceType pt = type_of(Piece(pc));
        if (pt == PAWN)
            continue;
        for (int s1 = 0; s1 < 64; ++s1)
            for (int s2 = s1 + 1; s2 < 64; ++s2) {
                if (!(PseudoAttacks[pt][s1] & square_bb(s2)))
                    continue;
                Key key = zob.psq[pc][s1] ^ zob.psq[pc][s2] ^ zob.side;
                std::uint16_t move = std::uint16_t(make_move(s1, s2));
                int i = cuckoo_h1(key);
                // The entry in hand takes slot i and the evicted one moves to its other slot,
                // until an empty slot turns up. Real moves are nonzero because s2 > s1.
                while (true) {
                    std::swap(cuckoo[i], key);
                    std::swap(cuckooMove[i], move);
                    if (move == 0)
                        break;
                    i = i == cuckoo_h1(key) ? cuckoo_h2(key) : cuckoo_h1(key);
                }
                ++count;
            }
    }
    return count;
}

bool position_is_draw(const Position& pos, int ply) {
    (void)ply;
    const PlyState* st = pos.st;
    if (st->halfmoveClock >= 100) {
        if (!st->checkingPieces)
            return true;
        ScoredMove list[MAX_MOVES];
        return generate_legal(pos, list) != list;
    }
    // The same side to move needs an even distance, and after two plies neither side can have
    // taken its move back.
    for (int d = 4; d <= st->reversiblePlies; d += 2)
        if ((st - d)->key == st->key)
            return true;
    return false;
}

bool has_upcoming_cycle(const Position& pos, int ply) {
    const PlyState* st = pos.st;
    const int end = st->reversiblePlies;
    if (end < 3)
        return false;
    const Key original = st->key;
    // An odd distance leaves the side key in the difference, matching the table entries.
    for (int i = 3; i <= end; i += 2) {
        Key x = original ^ (st - i)->key;
        int j = cuckoo_h1(x);
        if (cuckoo[j] != x) {
            j = cuckoo_h2(x);
            if (cuckoo[j] != x)
                continue;
        }
        Move move = cuckooMove[j];
        Square s1 = move_from(move), s2 = move_to(move);
        if (BetweenBB[s1][s2] & pos.typeMask[0])
            continue;
        if (i < ply)
            return true;
        // Before the root only a move of the side to move closes the cycle: the table holds one entry for
        // both directions of a move.
        Piece pc = pos.board[s1] ? pos.board[s1] : pos.board[s2];
        if (pc && color_of(pc) == pos.toMove)
            return true;
    }
    return false;
}

} // namespace vexmir
