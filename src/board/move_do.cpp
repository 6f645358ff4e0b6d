/*
 * Makes and takes back moves on a Position and tests moves for legality and check. do_move and
 * do_null_move open a new PlyState above the current one and keep hashes, scores, clocks and the
 * dirty list there, while board, masks and piece counts change in place. Undoing reverses the
 * in-place part and drops the ply state, which brings the old values back. is_pseudo_legal screens
 * a move word first; is_legal then settles pins, attacked king squares and castling paths.
 */
#include "board/move_do.h"

#include <cstring>

#include "board/movegen.h"
#include "board/zobrist.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "eval/psqt.h"

namespace vexmir {
namespace {

inline void prefetch(const void* addr) {
    __builtin_prefetch(addr);
}

inline void put_piece(Position& pos, Piece pc, int s) {
    Bitboard b = square_bb(s);
    pos.board[s] = pc;
    pos.typeMask[0] |= b;
    pos.typeMask[type_of(pc)] |= b;
    pos.colorMask[color_of(pc)] |= b;
}

inline void remove_piece(Position& pos, int s) {
    Bitboard b = square_bb(s);
    Piece pc = pos.board[s];
    pos.typeMask[0] ^= b;
    pos.typeMask[type_of(pc)] ^= b;
    pos.colorMask[color_of(pc)] ^= b;
    pos.board[s] = NO_PIECE;
}

// The XOR needs an empty target: a piece still standing on to would have its occupancy bit
// cleared, so do_move removes a captured piece first.
inline void move_piece(Position& pos, int from, int to) {
    Bitboard ft = square_bb(from) | square_bb(to);
    Piece pc = pos.board[from];
    pos.typeMask[0] ^= ft;
    pos.typeMask[type_of(pc)] ^= ft;
    pos.colorMask[color_of(pc)] ^= ft;
    pos.board[to] = pc;
    pos.board[from] = NO_PIECE;
}

// Castling is coded as the king moving onto its own rook, so the side follows from which of the
// two has the higher square: e1h1 leads to g1, e1a1 to c1.
inline Square castle_king_to(Color us, Square from, Square rook) {
    return relative_square(us, rook > from ? G1 : C1);
}
inline Square castle_rook_to(Color us, Square from, Square rook) {
    return relative_square(us, rook > from ? F1 : D1);
}

} // namespace

// Works on the unchanged position, before do_move. Its en passant and castling conditions must
// stay the same as in do_move, which stores the key it is handed, or key and position drift apart.
Key key_after(const Position& pos, Move m) {
    const PlyState* st = pos.st;
    const Color us = pos.toMove, them = ~us;
    const Square from = move_from(m), to = move_to(m);
    const Move type = move_type(m);
    const Piece pc = pos.board[from];
    Key key = st->key ^ zob.side;
    Square kto = to;

    if (type == MOVE_CASTLING) {
        const Piece rook = make_piece(us, ROOK);
        kto = castle_king_to(us, from, to);
        key ^= zob.psq[rook][to] ^ zob.psq[rook][castle_rook_to(us, from, to)];
    } else if (type == MOVE_EN_PASSANT)
        key ^= zob.psq[make_piece(them, PAWN)][to ^ 8];
    else
        key ^= zob.psq[pos.board[to]][to]; // the empty square's keys are zero

    const Piece landing = type == MOVE_PROMOTION ? make_piece(us, promotion_type(m)) : pc;
    key ^= zob.psq[pc][from] ^ zob.psq[landing][kto];

    if (st->epTarget)
        key ^= zob.enpassant[file_of(st->epTarget)];
    // A double push is the pawn move whose squares differ by exactly 16, and to ^ 8 is the square
    // skipped: for e2e4, 12 ^ 28 = 16 and 28 ^ 8 = 20, e3. Without an enemy pawn placed to capture
    // there, the key ignores the push.
    if (type_of(pc) == PAWN && (from ^ to) == 16 && (PawnAttacks[us][to ^ 8] & color_type_set(pos, them, PAWN)))
        key ^= zob.enpassant[file_of(to)];

    if (st->castleRights && (pos.rightsLostAt[from] | pos.rightsLostAt[kto]))
        key ^= zob.castling[st->castleRights] ^
               zob.castling[st->castleRights & std::uint8_t(~(pos.rightsLostAt[from] | pos.rightsLostAt[kto]))];
    return key;
}

// Needs a free slot above pos.st. givesCheck must be right, since false leaves checkingPieces
// empty without a test.
void do_move(Position& pos, Move m, bool givesCheck, Key newKey) {
    PlyState* st = pos.st + 1;
    std::memcpy(static_cast<void*>(st), pos.st, PLY_COPY_BYTES);
    pos.st = st;
    st->reversiblePlies++;
    st->halfmoveClock++;
    st->netAccumulatorState[0] = st->netAccumulatorState[1] = 0;
    st->dirtyCount = 1;

    const Color us = pos.toMove, them = ~us;
    const Square from = move_from(m), to = move_to(m);
    const Move type = move_type(m);
    const Piece pc = pos.board[from];
    Piece captured = type == MOVE_EN_PASSANT ? make_piece(them, PAWN)
                     : type == MOVE_CASTLING ? NO_PIECE
                                             : pos.board[to];
    Square kto = to;

    if (type == MOVE_CASTLING) {
        const Piece rook = make_piece(us, ROOK);
        const Square rto = castle_rook_to(us, from, to);
        kto = castle_king_to(us, from, to);
        st->dirtyCount = 2;
        st->dirtyPiece[1] = rook;
        st->dirtyFrom[1] = to;
        st->dirtyTo[1] = rto;
        // Both pieces come off before either goes back: in Chess960 either may land on the other's square.
        remove_piece(pos, from);
        remove_piece(pos, to);
        put_piece(pos, pc, kto);
        put_piece(pos, rook, rto);
        st->psq = score_add(st->psq, score_sub(psqt[rook][rto], psqt[rook][to]));
    } else if (captured) {
        Square capsq = to;
        if (type == MOVE_EN_PASSANT)
            capsq = Square(to ^ 8);
        if (type_of(captured) == PAWN)
            st->pawnHash ^= zob.psq[captured][capsq];
        else
            st->pieceMaterial -= NonPawnPieceValue[captured];
        st->dirtyCount = 2;
        // SQUARE_NB as a target means the piece leaves the board, as an origin that it appears. A
        // capturing promotion thus fills three entries: pawn off, captured piece off, new piece
        // on.
        st->dirtyPiece[1] = captured;
        st->dirtyFrom[1] = capsq;
        st->dirtyTo[1] = SQUARE_NB;
        remove_piece(pos, capsq);
        pos.pieceCount[captured]--;
        st->materialHash -= matKey[captured];
        if (pos.materialTable)
            prefetch(pos.materialTable + material_index(st->materialHash));
        st->psq = score_sub(st->psq, psqt[captured][capsq]);
        st->reversiblePlies = st->halfmoveClock = 0;
    }

    st->takenPiece = captured;

    st->epTarget = A1;
    st->castleRights &= std::uint8_t(~(pos.rightsLostAt[from] | pos.rightsLostAt[kto]));

    st->dirtyPiece[0] = pc;
    st->dirtyFrom[0] = from;
    st->dirtyTo[0] = kto;
    if (type != MOVE_CASTLING)
        move_piece(pos, from, to);

    if (type_of(pc) == PAWN) {
        if ((from ^ to) == 16 && (PawnAttacks[us][to ^ 8] & color_type_set(pos, them, PAWN)))
            st->epTarget = Square(to ^ 8);
        else if (type == MOVE_PROMOTION) {
            const PieceType pt = promotion_type(m);
            const Piece q = make_piece(us, pt);
            pos.typeMask[PAWN] ^= square_bb(to);
            pos.typeMask[pt] |= square_bb(to);
            pos.board[to] = q;
            pos.pieceCount[pc]--;
            pos.pieceCount[q]++;
            st->dirtyTo[0] = SQUARE_NB;
            st->dirtyPiece[st->dirtyCount] = q;
            st->dirtyFrom[st->dirtyCount] = SQUARE_NB;
            st->dirtyTo[st->dirtyCount] = to;
            st->dirtyCount++;
            // Cancels the pawn's key on to, which is toggled again after this branch, so that only
            // the from square is taken out. psq works alike: q[to] - pc[to] here and pc[to] -
            // pc[from] below leave q[to] - pc[from].
            st->pawnHash ^= zob.psq[pc][to];
            st->materialHash += matKey[q] - matKey[pc];
            st->psq = score_add(st->psq, score_sub(psqt[q][to], psqt[pc][to]));
            st->pieceMaterial += NonPawnPieceValue[q];
        }
        st->pawnHash ^= zob.psq[pc][from] ^ zob.psq[pc][to];
        if (pos.pawnTable)
            prefetch(pos.pawnTable + pawn_index(st->pawnHash));
        st->reversiblePlies = st->halfmoveClock = 0;
    }

    st->psq = score_add(st->psq, score_sub(psqt[pc][kto], psqt[pc][from]));
    st->key = newKey;
    st->checkingPieces =
        givesCheck ? attackers_of(pos, king_square(pos, them), pos.typeMask[0]) & pos.colorMask[us] : 0;
    pos.toMove = them;
    // A relaxed store instead of an atomic add is enough while one thread writes the counter;
    // atomic readers in other threads still get a whole value.
    std::atomic_ref<std::uint64_t>(pos.nodes).store(pos.nodes + 1, std::memory_order_relaxed);
    pos_set_check_info(pos);
}

// Expects the move last made, with its ply still on top. Castling squares are worked out again
// from the move word, as in do_move.
void undo_move(Position& pos, Move m) {
    pos.toMove = ~pos.toMove;
    const Color us = pos.toMove;
    const Square from = move_from(m), to = move_to(m);
    const Move type = move_type(m);

    if (type == MOVE_PROMOTION) {
        const Piece q = pos.board[to];
        const Piece pawn = make_piece(us, PAWN);
        pos.typeMask[type_of(q)] ^= square_bb(to);
        pos.typeMask[PAWN] |= square_bb(to);
        pos.board[to] = pawn;
        pos.pieceCount[q]--;
        pos.pieceCount[pawn]++;
    }
    if (type == MOVE_CASTLING) {
        const Square kto = castle_king_to(us, from, to), rto = castle_rook_to(us, from, to);
        const Piece king = pos.board[kto], rook = pos.board[rto];
        remove_piece(pos, kto);
        remove_piece(pos, rto);
        put_piece(pos, king, from);
        put_piece(pos, rook, to);
    } else {
        // The mover must leave to before a captured piece returns there. takenPiece belongs to the
        // ply being dropped, so it is read before pos.st steps back.
        move_piece(pos, to, from);
        if (Piece captured = pos.st->takenPiece) {
            Square capsq = type == MOVE_EN_PASSANT ? Square(to ^ 8) : to;
            put_piece(pos, captured, capsq);
            pos.pieceCount[captured]++;
        }
    }
    pos.st--;
}

void do_null_move(Position& pos) {
    PlyState* st = pos.st + 1;
    // The key, epTarget and halfmoveClock are then changed in place, so they must lie within the
    // copied bytes.
    std::memcpy(static_cast<void*>(st), pos.st, PLY_HISTORY_BYTES);
    pos.st = st;
    st->netAccumulatorState[0] = st->netAccumulatorState[1] = 0;
    st->dirtyCount = 0;
    st->dirtyPiece[0] = 0;
    if (st->epTarget) {
        st->key ^= zob.enpassant[file_of(st->epTarget)];
        st->epTarget = A1;
    }
    st->key ^= zob.side;
    st->halfmoveClock++;
    st->reversiblePlies = 0;
    pos.toMove = ~pos.toMove;
    pos_set_check_info(pos);
}

void undo_null_move(Position& pos) {
    pos.st--;
    pos.toMove = ~pos.toMove;
}

// Tests a move word of unknown origin against the position. True does not yet mean legal: pins,
// and attacks on the king's target square when not in check, are left to is_legal.
bool is_pseudo_legal(const Position& pos, Move m) {
    const Color us = pos.toMove;
    const Square from = move_from(m), to = move_to(m);
    const Piece pc = pos.board[from];
    const Move type = move_type(m);
    const PlyState* st = pos.st;

    // Words from a damaged table entry: promotion bits on other move types, or bits above 15.
    if (!pc || color_of(pc) != us || !move_is_ok(m) || m > 0xFFFF || (type != MOVE_PROMOTION && (m & 0x3000)))
        return false;

    if (type == MOVE_CASTLING) {
        if (st->checkingPieces)
            return false;
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_quiets(pos, list);
        for (ScoredMove* p = list; p < end; ++p)
            if (p->move == m)
                return is_legal(pos, m);
        return false;
    }

    // Must follow the castling branch, where to holds the mover's own rook.
    if (pos.colorMask[us] & square_bb(to))
        return false;

    if (type_of(pc) == PAWN) {
        const int up = us == WHITE ? 8 : -8;
        const bool capture = (PawnAttacks[us][from] & square_bb(to)) && (pos.colorMask[~us] & square_bb(to));
        const bool single = to == from + up && !pos.board[to];
        const bool twice =
            to == from + 2 * up && relative_rank(us, from) == 1 && !pos.board[to] && !pos.board[from + up];
        if (type == MOVE_NORMAL) {
            if ((RANK_1_BB | RANK_8_BB) & square_bb(to))
                return false;
            if (!capture && !single && !twice)
                return false;
        } else if (type == MOVE_PROMOTION) {
            // A promotion word from a damaged table entry must not turn a pawn on another rank into a piece.
            if ((!capture && !single) || relative_rank(us, to) != 7)
                return false;
        } else // en passant
            return to == st->epTarget && st->epTarget && (PawnAttacks[us][from] & square_bb(to));
    } else {
        if (type != MOVE_NORMAL)
            return false;
        if (type_of(pc) == KING) {
            if (!(PseudoAttacks[KING][from] & square_bb(to)))
                return false;
            if (!st->checkingPieces)
                return true;
            // The king is lifted so that it does not shield the squares behind it: with a rook on
            // e8 checking a king on e4, e3 is attacked as well.
            Bitboard occ = pos.typeMask[0] ^ square_bb(from);
            return !(attackers_of(pos, to, occ) & pos.colorMask[~us]);
        }
        if (!(piece_attacks(type_of(pc), from, pos.typeMask[0]) & square_bb(to)))
            return false;
    }

    if (!st->checkingPieces)
        return true;
    if (several_set(st->checkingPieces))
        return false;
    Square checker = lsb(st->checkingPieces);
    // The move must capture the checker or step between. For a knight or an adjacent checker
    // BetweenBB is empty, which leaves only the capture.
    return to == checker || (BetweenBB[checker][king_square(pos, us)] & square_bb(to));
}

bool is_legal(const Position& pos, Move m) {
    const Color us = pos.toMove, them = ~us;
    const Square from = move_from(m), to = move_to(m);
    const Move type = move_type(m);
    const Bitboard all = pos.typeMask[0];

    if (type == MOVE_EN_PASSANT) {
        Square k = king_square(pos, us);
        Square capsq = Square(to ^ 8);
        // Two pawns leave their squares and one lands. With a king on a5, pawns on b5 and c5 and
        // an enemy rook on h5, b5xc6 clears both and exposes the king, which a pin test for one
        // piece would miss.
        Bitboard occ = all ^ square_bb(from) ^ square_bb(capsq) ^ square_bb(to);
        return !(rook_attacks(k, occ) & color_type_set(pos, them, ROOK, QUEEN)) &&
               !(bishop_attacks(k, occ) & color_type_set(pos, them, BISHOP, QUEEN));
    }

    if (type == MOVE_CASTLING) {
        Square kto = castle_king_to(us, from, to);
        int step = kto > from ? -1 : 1;
        // Walks from the king's target back to its start, leaving the start out: g1 and f1 for
        // white's short castling from e1. is_pseudo_legal has already refused castling while in
        // check.
        for (int s = kto; s != from; s += step)
            if (attackers_of(pos, s, all) & pos.colorMask[them])
                return false;
        // The departing rook may have been a shield: with the king landing on c1 and its rook
        // leaving b1, an enemy rook on a1 attacks the king.
        if (pos.chess960)
            return !(rook_attacks(kto, all ^ square_bb(to)) & color_type_set(pos, them, ROOK, QUEEN));
        return true;
    }

    // The king still counts as occupied here, so squares behind it on a checking slider's line
    // look free; is_pseudo_legal catches those in its in-check branch.
    if (type_of(pos.board[from]) == KING)
        return !(attackers_of(pos, to, all) & pos.colorMask[them]);

    // A pinned piece may move only along the line through its king. A knight's two squares are
    // never aligned, so LineBB is empty and a pinned knight has no legal move.
    if (pos.st->kingBlockers[us] & square_bb(from))
        return (LineBB[from][to] & color_type_set(pos, us, KING)) != 0;
    return true;
}

// Call it before the move is made: occupancy, blockers and check targets are those of the current
// position.
bool gives_check_special(const Position& pos, const PlyState* st, Move m) {
    const Color us = pos.toMove;
    const Square from = move_from(m), to = move_to(m);
    const Square k = Square(st->enemyKingSquare);
    const Bitboard kb = square_bb(k);
    const Bitboard all = pos.typeMask[0];

    if ((st->kingBlockers[~us] & square_bb(from)) && !(LineBB[from][to] & kb))
        return true;

    switch (move_type(m)) {
    case MOVE_NORMAL:
        return (st->checkTargets[type_of(pos.board[from])] & square_bb(to)) != 0;
    case MOVE_PROMOTION:
        // The pawn is taken off so that the new piece sees back through its old square: a queen
        // made by e7e8 checks a king on e6.
        return (piece_attacks(promotion_type(m), to, all ^ square_bb(from)) & kb) != 0;
    case MOVE_EN_PASSANT: {
        if (st->checkTargets[PAWN] & square_bb(to))
            return true;
        Square capsq = make_square(file_of(to), rank_of(from));
        Bitboard occ = all ^ square_bb(from) ^ square_bb(to) ^ square_bb(capsq);
        return (rook_attacks(k, occ) & color_type_set(pos, us, ROOK, QUEEN)) ||
               (bishop_attacks(k, occ) & color_type_set(pos, us, BISHOP, QUEEN));
    }
    default: {
        Square kto = castle_king_to(us, from, to), rto = castle_rook_to(us, from, to);
        if (!(PseudoAttacks[ROOK][rto] & kb))
            return false;
        // XOR clears both old squares first, then OR sets the new ones, which in Chess960 may
        // coincide with them.
        Bitboard occ = (all ^ square_bb(from) ^ square_bb(to)) | square_bb(kto) | square_bb(rto);
        return (rook_attacks(rto, occ) & kb) != 0;
    }
    }
}

} // namespace vexmir
