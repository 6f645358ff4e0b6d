/*
 * Sets up a Position from FEN text, writes it back as FEN and tests whether a FEN is consistent.
 * pos_set places the pieces, reads the remaining fields in textual order, then derives checkers,
 * check data, hash keys and material from the finished board, so those steps must come last. It
 * tolerates malformed text, whereas fen_is_valid rejects it with a reason and calls pos_set itself
 * once its own scan has passed. The caller has to point pos.st at a PlyState before pos_set.
 */
#include "board/position.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "board/zobrist.h"
#include "eval/psqt.h"

namespace vexmir {
namespace {

// Only adds: the masks are OR-ed and the count goes up, so the square must be empty. typeMask[0]
// gathers pieces of every type and serves as the occupancy.
void put_piece(Position& pos, Piece pc, int s) {
    pos.board[s] = pc;
    pos.typeMask[0] |= square_bb(s);
    pos.typeMask[type_of(pc)] |= square_bb(s);
    pos.colorMask[color_of(pc)] |= square_bb(s);
    pos.pieceCount[pc]++;
}

// The index in PieceToChar is the piece code, and 0 means no piece. strchr also finds the
// terminating zero, so a ch of 0 has to be excluded.
int piece_from_char(char ch) {
    const char* p = std::strchr(PieceToChar, ch);
    return ch != ' ' && ch != 0 && p ? int(p - PieceToChar) : 0;
}

// Squares from a to b inclusive, both on one rank.
Bitboard rank_span(int a, int b) {
    if (a > b)
        std::swap(a, b);
    Bitboard r = 0;
    for (int s = a; s <= b; ++s)
        r |= square_bb(s);
    return r;
}

// The bit is 1 or 2 for White's king or queen side, 4 or 8 for Black's, and it also indexes the
// castling arrays. The path is what king and rook cross or land on, less their own squares: king
// e1 with rook h1 gives f1 and g1, with rook a1 it gives b1, c1 and d1.
void add_castling_right(Position& pos, Color c, int rookSq) {
    int k = king_square(pos, c);
    int right = 1 << (2 * c + (rookSq < k ? 1 : 0));
    int base = c == WHITE ? 0 : 56;
    int rookTo = base + (rookSq > k ? 5 : 3);
    int kingTo = base + (rookSq > k ? 6 : 2);
    pos.st->castleRights |= std::uint8_t(right);
    pos.rightsLostAt[k] |= std::uint8_t(right);
    pos.rightsLostAt[rookSq] |= std::uint8_t(right);
    pos.castleRookSq[right] = Square(rookSq);
    pos.castleClearPath[right] =
        (rank_span(rookSq, rookTo) | rank_span(k, kingTo)) & ~(square_bb(k) | square_bb(rookSq));
}

// Decimal digits after optional blanks, like the C text-to-integer conversion without sign handling;
// advances *p past them.
unsigned read_number(const char** p) {
    const char* s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    // A minus wraps the result, so -1 reads as the largest unsigned value; no digits at all give
    // 0.
    bool negative = false;
    if (*s == '-' || *s == '+') {
        negative = *s == '-';
        ++s;
    }
    unsigned v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + unsigned(*s++ - '0');
    *p = s;
    return negative ? 0u - v : v;
}

} // namespace

// Refreshes what depends on lines to the kings: blockers and pinners for both sides, and for the
// side to move the squares from which each piece type would check the enemy king. It needs both
// kings on the board and toMove already set.
void pos_set_check_info(Position& pos) {
    PlyState* st = pos.st;
    Bitboard all = pos.typeMask[0];
    for (int c = WHITE; c <= BLACK; ++c) {
        Color them = Color(c ^ 1);
        Square k = king_square(pos, Color(c));
        st->kingBlockers[c] = st->kingPinners[c] = 0;
        Bitboard snipers = ((PseudoAttacks[ROOK][k] & type_set(pos, ROOK, QUEEN)) |
                            (PseudoAttacks[BISHOP][k] & type_set(pos, BISHOP, QUEEN))) &
                           pos.colorMask[them];
        // Snipers are taken out so that one does not count as a blocker for another behind it:
        // with rooks on e7 and e8 and one piece on e2, a king on e1 finds that single blocker for
        // both.
        Bitboard occ = all ^ snipers;
        while (snipers) {
            Square s = pop_lowest(&snipers);
            Bitboard b = BetweenBB[k][s] & occ;
            // Exactly one piece between counts: with none the sniper gives check, and with two,
            // moving one still leaves the other. A blocker may have either colour, but only one of
            // the king's own colour is pinned.
            if (b && !several_set(b)) {
                st->kingBlockers[c] |= b;
                if (b & pos.colorMask[c])
                    st->kingPinners[c] |= square_bb(s);
            }
        }
    }
    Color them = ~pos.toMove;
    Square k = king_square(pos, them);
    st->enemyKingSquare = k;
    st->checkTargets[PAWN] = PawnAttacks[them][k];
    st->checkTargets[KNIGHT] = PseudoAttacks[KNIGHT][k];
    st->checkTargets[BISHOP] = bishop_attacks(k, all);
    st->checkTargets[ROOK] = rook_attacks(k, all);
    st->checkTargets[QUEEN] = st->checkTargets[BISHOP] | st->checkTargets[ROOK];
    st->checkTargets[KING] = 0;
}

void pos_set(Position& pos, const char* fen, bool chess960) {
    PlyState* st = pos.st;
    // Clear the board part; the per-thread block that follows belongs to the thread record.
    std::memset(static_cast<void*>(&pos.typeMask), 0,
                offsetof(Position, thread) - offsetof(Position, typeMask));
    // Castling rights are OR-ed in and epTarget is written only if a capture exists, so both rely
    // on starting from zero.
    std::memset(static_cast<void*>(st), 0, PLY_HISTORY_BYTES);
    pos.toMove = WHITE;

    const char* p = fen;
    // Starts at a8. A full rank leaves sq one past its end, so the slash takes 16 off: 56 + 8 - 16
    // = 48, a7.
    int sq = 56;
    for (; *p && *p != ' '; ++p) {
        char ch = *p;
        if (ch >= '0' && ch <= '9')
            sq += ch - '0';
        else if (ch == '/')
            sq -= 16;
        else if (int pc = piece_from_char(ch); pc) {
            // Malformed placements never write outside the board.
            if (is_square(sq))
                put_piece(pos, Piece(pc), sq);
            ++sq;
        }
    }

    if (*p == ' ')
        ++p;
    pos.toMove = *p == 'w' ? WHITE : BLACK;
    if (*p)
        ++p;
    if (*p == ' ')
        ++p;

    // K takes the first rook found from the h-file, Q the first from the a-file, and A to H name
    // the rook's file. A dash or other character adds no right.
    for (; *p && *p != ' ' && *p != '\t' && *p != '\n'; ++p) {
        char ch = *p;
        Color c = ch >= 'a' && ch <= 'z' ? BLACK : WHITE;
        char upper = c == BLACK ? char(ch - 32) : ch;
        Piece rook = make_piece(c, ROOK);
        int base = c == WHITE ? 0 : 56;
        Bitboard king = color_type_set(pos, c, KING);
        // A right needs the king on its back rank and a rook of its colour on the square; otherwise it
        // is dropped rather than read off the board.
        if (!king || rank_of(lsb(king)) != rank_of(base))
            continue;
        int rookSq = -1;
        if (upper == 'K') {
            for (int s = base + 7; s >= base; --s)
                if (pos.board[s] == rook) {
                    rookSq = s;
                    break;
                }
        } else if (upper == 'Q') {
            for (int s = base; s <= base + 7; ++s)
                if (pos.board[s] == rook) {
                    rookSq = s;
                    break;
                }
        } else if (upper >= 'A' && upper <= 'H') {
            if (pos.board[base + upper - 'A'] == rook)
                rookSq = base + upper - 'A';
        }
        if (rookSq >= 0)
            add_castling_right(pos, c, rookSq);
    }

    if (*p == ' ')
        ++p;
    if (p[0] >= 'a' && p[0] <= 'h' &&
        ((p[1] == '6' && pos.toMove == WHITE) || (p[1] == '3' && pos.toMove == BLACK))) {
        int ep = make_square(p[0] - 'a', p[1] - '1');
        // The square is kept only if a pawn of the side to move attacks it, because it enters the
        // key: otherwise positions with the same moves would hash differently.
        if (PawnAttacks[~pos.toMove][ep] & color_type_set(pos, pos.toMove, PAWN))
            st->epTarget = Square(ep);
    }
    while (*p && *p != ' ')
        ++p;

    unsigned halfmove = read_number(&p);
    unsigned fullmove = read_number(&p);
    st->halfmoveClock = std::uint8_t(halfmove);
    int moves2 = int(2 * (fullmove % 65536));
    // Counts plies from the start of the game: move 12 with Black to move gives 24 - 2 + 1 = 23. A
    // move number of 0, also from a missing field, is read as 1.
    pos.plyCount = std::uint16_t((moves2 > 2 ? moves2 : 2) - 2 + (pos.toMove == BLACK ? 1 : 0));
    pos.chess960 = chess960;

    st->pawnHash = zob.noPawns;
    st->materialHash = st->key = 0;
    st->psq = 0;
    st->pieceMaterial = 0;
    Bitboard ownKing = color_type_set(pos, pos.toMove, KING);
    // The lsb of an empty set is no square, so a board without that king skips the attack lookup.
    st->checkingPieces =
        ownKing ? attackers_of(pos, lsb(ownKing), pos.typeMask[0]) & pos.colorMask[~pos.toMove] : 0;
    if (color_type_set(pos, WHITE, KING) && color_type_set(pos, BLACK, KING))
        pos_set_check_info(pos);

    for (Bitboard b = pos.typeMask[0]; b;) {
        Square s = pop_lowest(&b);
        Piece pc = pos.board[s];
        st->key ^= zob.psq[pc][s];
        st->psq = score_add(st->psq, psqt[pc][s]);
    }
    if (st->epTarget)
        st->key ^= zob.enpassant[file_of(st->epTarget)];
    if (pos.toMove == BLACK)
        st->key ^= zob.side;
    st->key ^= zob.castling[st->castleRights];
    for (Bitboard b = pos.typeMask[PAWN]; b;) {
        Square s = pop_lowest(&b);
        st->pawnHash ^= zob.psq[pos.board[s]][s];
    }
    for (int pc = 0; pc < 16; ++pc) {
        st->materialHash += pos.pieceCount[pc] * matKey[pc];
        st->pieceMaterial += pos.pieceCount[pc] * NonPawnPieceValue[pc];
    }
}

// buf must hold FEN_BUFFER_SIZE bytes; the final snprintf bounds its output by that size.
void pos_fen(const Position& pos, char* buf) {
    char* out = buf;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            Piece pc = pos.board[r * 8 + f];
            if (!pc) {
                ++empty;
                continue;
            }
            if (empty)
                *out++ = char('0' + empty);
            empty = 0;
            *out++ = PieceToChar[pc];
        }
        if (empty)
            *out++ = char('0' + empty);
        if (r)
            *out++ = '/';
    }
    *out++ = ' ';
    *out++ = pos.toMove == WHITE ? 'w' : 'b';
    *out++ = ' ';
    int rights = pos.st->castleRights;
    if (!rights)
        *out++ = '-';
    for (int right : {1, 2, 4, 8})
        if (rights & right) {
            // Chess960 names the rook's file, since KQkq alone would not tell which of two rooks
            // on one side may castle.
            if (pos.chess960)
                *out++ = char((right < 4 ? 'A' : 'a') + file_of(pos.castleRookSq[right]));
            else
                *out++ = "KQkq"[right == 1 ? 0 : right == 2 ? 1 : right == 4 ? 2 : 3];
        }
    *out++ = ' ';
    if (pos.st->epTarget) {
        *out++ = char('a' + file_of(pos.st->epTarget));
        *out++ = char('1' + rank_of(pos.st->epTarget));
    } else
        *out++ = '-';
    // Reverses the ply count of pos_set: 23 with Black to move gives (23 - 1) / 2 + 1 = 12.
    std::snprintf(out, std::size_t(FEN_BUFFER_SIZE - (out - buf)), " %d %d", pos.st->halfmoveClock,
                  (pos.plyCount - pos.toMove) / 2 + 1);
}

// Stops at the first failed test and, if why is given, stores a constant text there, or null for a
// FEN that passes. Castling letters and move counters are not judged.
bool fen_is_valid(const char* fen, const char** why) {
    const char* reason = nullptr;
    auto fail = [&](const char* text) {
        reason = text;
        return false;
    };
    auto check = [&]() -> bool {
        const char* p = fen;
        int rank = 7, file = 0;
        int kings[2] = {}, pawns[2] = {}, pieces[2] = {};
        Piece board[64] = {};
        for (; *p && *p != ' '; ++p) {
            char ch = *p;
            if (ch == '/') {
                if (file != 8)
                    return fail("a rank does not have 8 squares");
                if (--rank < 0)
                    return fail("more than 8 ranks");
                file = 0;
            } else if (ch >= '1' && ch <= '8') {
                file += ch - '0';
                if (file > 8)
                    return fail("a rank does not have 8 squares");
            } else if (int pc = piece_from_char(ch); pc) {
                if (file >= 8)
                    return fail("a rank does not have 8 squares");
                Color c = color_of(Piece(pc));
                pieces[c]++;
                if (type_of(Piece(pc)) == KING)
                    kings[c]++;
                if (type_of(Piece(pc)) == PAWN) {
                    pawns[c]++;
                    if (rank == 0 || rank == 7)
                        return fail("a pawn on the first or last rank");
                }
                board[rank * 8 + file] = Piece(pc);
                ++file;
            } else
                return fail("unexpected character in the piece placement");
        }
        if (rank != 0 || file != 8)
            return fail("the piece placement does not have 8 ranks of 8 squares");
        if (kings[WHITE] != 1 || kings[BLACK] != 1)
            return fail("each side needs exactly one king");
        if (pieces[WHITE] > 16 || pieces[BLACK] > 16)
            return fail("more than 16 pieces for one side");
        if (pawns[WHITE] > 8 || pawns[BLACK] > 8)
            return fail("more than 8 pawns for one side");
        // Tested left to right, so p[2] is read only after p[1] has proved to be a letter and not
        // the end of the text.
        if (*p != ' ' || (p[1] != 'w' && p[1] != 'b') || (p[2] != ' ' && p[2] != 0))
            return fail("the side to move must be w or b");
        Color us = p[1] == 'w' ? WHITE : BLACK;
        // An en-passant square needs the pawn that just passed it and two empty squares, or a capture
        // there would take a pawn that is not on the board.
        const char* q = p + 2;
        if (*q == ' ')
            ++q;
        while (*q && *q != ' ')
            ++q;
        if (*q == ' ')
            ++q;
        if (q[0] >= 'a' && q[0] <= 'h' && ((q[1] == '6' && us == WHITE) || (q[1] == '3' && us == BLACK))) {
            int ep = make_square(q[0] - 'a', q[1] - '1');
            // With White to move and e6 = 44, the passed pawn stands on 36, e5, and came from 52,
            // e7.
            int pushed = us == WHITE ? ep - 8 : ep + 8;
            int origin = us == WHITE ? ep + 8 : ep - 8;
            if (board[pushed] != make_piece(~us, PAWN) || board[ep] || board[origin])
                return fail("impossible en-passant square");
        }
        // Only now, with one king per side proved, is a scratch position built, its state on this
        // stack too. The test on it rejects a king that could be captured at once.
        PlyState st;
        Position pos;
        pos.st = &st;
        pos_set(pos, fen, false);
        Square k = king_square(pos, ~us);
        if (attackers_of(pos, k, pos.typeMask[0]) & pos.colorMask[us])
            return fail("the side not to move is in check");
        return true;
    };
    bool ok = check();
    if (why)
        *why = reason;
    return ok;
}

} // namespace vexmir
