/*
 * Values positions with few pieces by combining stored tables with a short search over captures.
 * TB_probe_wdl tries the legal captures through probe_ab and sets the best against the table's
 * number; TB_probe_dtz starts from that result and adds a distance to the next capture or pawn
 * move. probe_table does the lookup for the three kinds: it finds the entry by material hash,
 * lists the squares in the table's piece order, encodes them to an index and decodes a raw value
 * for the kind's own function to map. Failure travels up through success, which must be tested
 * before a value is used.
 */
#include "endgame/tablebase/tbprobe.h"

#include <cstdio>

#include "board/move_do.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "endgame/tablebase/tbdecode.h"
#include "endgame/tablebase/tbregistry.h"
#include "endgame/tablebase/tbtables.h"

namespace vexmir {

bool TB_RootInTB = false;
bool TB_UseRule50 = true;
int TB_ProbeDepth = 0;
int TB_Cardinality = 0;
int TB_CardinalityDTM = 0;

namespace {

// Indexed by wdl + 2. Each number is the result when a zeroing move follows at once, and also the
// base to which TB_probe_dtz adds a table distance.
constexpr int WdlToDtz[5] = {-1, -101, 0, 101, 1};
// Which of a sub-table's four DTZ value maps serves each result: win 0, loss 1, spoilt win 2,
// saved loss 3. The draw entry is a filler, since TB_probe_dtz returns before reading a table for
// a draw.
constexpr int WdlToMap[5] = {1, 3, 0, 2, 0};
constexpr std::uint8_t PAFlags[5] = {8, 0, 0, 0, 4};

// Appends the squares of the pieces of code pieceOrder[i] (colour exchanged when flip) from position
// i on. Returns the next position, or -1 when the board does not hold such pieces: the table then
// does not describe this material.
int fill_squares(const Position& pos, const IndexCoder& ei, bool flip, int mirror, int* p, int i, int num) {
    // Bit 3 of a code is the colour and the low three bits are the piece type, so 5 is a white
    // queen and 13 a black one.
    const int code = ei.pieceOrder[i];
    const Color c = Color((code >> 3) ^ int(flip));
    Bitboard bb = color_type_set(pos, c, PieceType(code & 7));
    if (!bb || i + popcount(bb) > num)
        return -1;
    while (bb)
        p[i++] = pop_lowest(&bb) ^ mirror;
    return i;
}

// The raw table value for the position (before value maps), with what the caller needs to finish it.
struct TableProbe {
    TBEntryHead* entry = nullptr;
    TBTables tables;
    int sub = 0;
    int bside = 0;
    int value = 0;
};

// Returns 1 on success, 0 on failure, -1 for a DTZ table that stores the other side to move.
int probe_table(const Position& pos, TBKind kind, TableProbe* out) {
    const Key key = pos.st->materialHash;
    TBEntryHead* e = tb_get_entry(key, kind);
    if (!e)
        return 0;
    const bool black = pos.toMove == BLACK;
    bool flip;
    int bside;
    if (e->sameBothSides) {
        flip = black;
        bside = 0;
    } else {
        // Example: black has the queen in KQvK and is to move. The key differs from e->key, so
        // flip is true and bside is 1 ^ 1 = 0, the queen's side to move.
        flip = key != e->key;
        if (kind == TB_DTM && e->withPawns)
            flip ^= e->dtmFlipped != 0;
        bside = int(black ^ flip);
    }

    TBTables t = tb_tables(*e, kind);
    const int num = e->pieceTotal;
    int p[TB_PIECES];
    int sub = 0;
    const IndexCoder* ei;
    std::uint64_t idx;
    if (!e->withPawns) {
        ei = &t.coder[kind == TB_DTZ ? 0 : bside];
        // A DTZ table holds one side to move, named by bit 0 of its flags. The -1 sends
        // TB_probe_dtz to its one-ply search.
        if (kind == TB_DTZ && !e->sameBothSides && bside != (t.flagBytes[0] & 1))
            return -1;
        for (int i = 0; i < num;)
            if ((i = fill_squares(pos, *ei, flip, 0, p, i, num)) < 0)
                return 0;
        if (!ei->decoder)
            return 0;
        idx = encode_piece(p, *ei, *e);
    } else {
        // Pawns give the ranks a direction, so exchanging colours must also mirror the board:
        // square 8 (a2) becomes 8 ^ 56 = 48 (a7).
        const int mirror = flip ? 56 : 0;
        int i = fill_squares(pos, t.coder[0], flip, mirror, p, 0, num);
        const int lead = e->pawnCounts[0];
        if (i != lead)
            return 0;
        const int v = kind == TB_DTM ? 1 : 0;
        // The leading pawn is the one with the lowest Flap number. It must stand in p[0] before
        // sub is computed, because it selects the sub-table.
        for (int j = 1; j < lead; ++j)
            if (Flap.v[v][p[0]] > Flap.v[v][p[j]]) {
                int s = p[0];
                p[0] = p[j];
                p[j] = s;
            }
        // DTM splits by the leading pawn's rank: a2 is square 8, giving 1 - 1 = 0, and the seventh
        // rank gives 5. The other kinds split by its file.
        sub = kind == TB_DTM ? (p[0] >> 3) - 1 : FileToFile[p[0] & 7];
        if (kind == TB_DTZ && !e->sameBothSides && bside != (t.flagBytes[sub] & 1))
            return -1;
        ei = &t.coder[kind == TB_DTZ ? sub : sub + t.subTables * bside];
        while (i < num)
            if ((i = fill_squares(pos, *ei, flip, mirror, p, i, num)) < 0)
                return 0;
        if (!ei->decoder)
            return 0;
        idx = kind == TB_DTM ? encode_pawn_r(p, *ei, *e) : encode_pawn_f(p, *ei, *e);
    }
    const int value = decode_pairs(*ei->decoder, idx);
    if (value < 0)
        return 0;
    *out = {e, t, sub, bside, value};
    return 1;
}

bool is_legal_capture(const Position& pos, Move m) {
    return is_capture(pos, m) && is_legal(pos, m);
}

} // namespace

ScoredMove* tb_generate_captures(const Position& pos, ScoredMove* list) {
    if (in_check(pos))
        return generate_evasions(pos, list);
    ScoredMove* end = generate_captures(pos, list);
    ScoredMove* extra = end;
    for (ScoredMove* m = list; m < end; ++m) {
        const Move move = m->move;
        // Adds the lesser promotions to a capturing queen promotion, past end, where the loop does
        // not reach. The third is left out when the next move has the same low 12 bits, as it is
        // then already listed.
        if (move_type(move) != MOVE_PROMOTION || promotion_type(move) != QUEEN ||
            piece_on(pos, move_to(move)) == NO_PIECE)
            continue;
        (extra++)->move = move - (1u << 12);
        (extra++)->move = move - (2u << 12);
        if (m + 1 >= end || (m[1].move & 0xFFF) != (move & 0xFFF))
            (extra++)->move = move - (3u << 12);
    }
    return extra;
}

int probe_wdl_table(Position& pos, int* success) {
    if (pos.st->materialHash == 2)
        return 0;
    TableProbe tp;
    if (probe_table(pos, TB_WDL, &tp) != 1) {
        *success = 0;
        return 0;
    }
    // A WDL table stores value + 2; anything larger is damage, read as failure.
    if (tp.value > 4) {
        *success = 0;
        return 0;
    }
    return tp.value - 2;
}

int probe_dtz_table(Position& pos, int wdl, int* success) {
    TableProbe tp;
    int r = probe_table(pos, TB_DTZ, &tp);
    if (r != 1) {
        *success = r;
        return 0;
    }
    const std::uint8_t flags = tp.tables.flagBytes[tp.sub];
    int v = tp.value;
    if (flags & 2) {
        const TBValueMap& m = tp.tables.mapStart[tp.sub * 4 + WdlToMap[wdl + 2]];
        if (std::uint32_t(v) >= m.length) {
            *success = 0;
            return 0;
        }
        if (flags & 16) {
            const std::uint8_t* q = tp.tables.valueMap + 2 * (std::uint64_t(m.start) + v);
            v = q[0] | q[1] << 8;
        } else {
            v = tp.tables.valueMap[m.start + v];
        }
    }
    // Example: a stored 7 for a win is 7 plies when flag 4 is set; otherwise it counts moves and
    // becomes 14. Results of 1 and -1 are always doubled.
    if (!(flags & PAFlags[wdl + 2]) || (wdl & 1))
        v *= 2;
    return v;
}

int probe_dtm_table(Position& pos, int* success) {
    TableProbe tp;
    if (probe_table(pos, TB_DTM, &tp) != 1) {
        *success = 0;
        return 0;
    }
    if (tp.entry->dtmNoMaps)
        return tp.value;
    const TBValueMap& m = tp.tables.mapStart[(tp.sub * 2 + tp.bside) * 2];
    if (std::uint32_t(tp.value) >= m.length) {
        *success = 0;
        return 0;
    }
    const std::uint8_t* q = tp.tables.valueMap + 2 * (std::uint64_t(m.start) + tp.value);
    return q[0] | q[1] << 8;
}

// Alpha-beta over captures, with the table's value as an alternative to capturing. Each call
// follows a capture, so no en passant right is left to handle. The move is undone before success
// is tested, so a failure also leaves pos unchanged.
int probe_ab(Position& pos, int alpha, int beta, int* success) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = tb_generate_captures(pos, list);
    for (ScoredMove* m = list; m < end; ++m) {
        if (!is_legal_capture(pos, m->move))
            continue;
        do_move(pos, m->move);
        int v = -probe_ab(pos, -beta, -alpha, success);
        undo_move(pos, m->move);
        if (*success == 0)
            return 0;
        if (v > alpha) {
            if (v >= beta)
                return v;
            alpha = v;
        }
    }
    int v = probe_wdl_table(pos, success);
    return alpha >= v ? alpha : v;
}

// Keeps en passant apart from other captures because the tables take no account of it. -3 lies
// below each real result and so means that none was found.
int TB_probe_wdl(Position& pos, int* success) {
    *success = 1;
    int bestCap = -3, bestEp = -3;
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = tb_generate_captures(pos, list);
    for (ScoredMove* m = list; m < end; ++m) {
        const Move move = m->move;
        if (!is_legal_capture(pos, move))
            continue;
        do_move(pos, move);
        int v = -probe_ab(pos, -2, -bestCap, success);
        undo_move(pos, move);
        if (*success == 0)
            return 0;
        if (v > bestCap) {
            if (v == 2) {
                *success = 2;
                return 2;
            }
            if (move_type(move) != MOVE_EN_PASSANT)
                bestCap = v;
            else if (v > bestEp)
                bestEp = v;
        }
    }

    int v = probe_wdl_table(pos, success);
    if (*success == 0)
        return 0;

    if (bestEp > bestCap) {
        if (bestEp > v) {
            *success = 2;
            return bestEp;
        }
        bestCap = bestEp;
    }
    // A winning capture gives 2, anything else 1, so a position lost despite its captures still
    // sends TB_probe_dtz to the table for the distance.
    if (bestCap >= v) {
        *success = 1 + (bestCap > 0);
        return bestCap;
    }
    if (bestEp <= -3 || v != 0)
        return v;

    // The table says draw, which may be a stalemate that ignores the en passant capture: if that
    // capture is the only legal move, it decides.
    for (ScoredMove* m = list; m < end; ++m)
        if (move_type(m->move) != MOVE_EN_PASSANT && is_legal(pos, m->move))
            return 0;
    // In check the list already holds the evasions, so the loop above has covered the quiet moves
    // too.
    if (!in_check(pos)) {
        ScoredMove* qend = generate_quiets(pos, end);
        for (ScoredMove* m = end; m < qend; ++m)
            if (is_legal(pos, m->move))
                return 0;
    }
    *success = 2;
    return bestEp;
}

int TB_probe_dtz(Position& pos, int* success) {
    const int wdl = TB_probe_wdl(pos, success);
    if (wdl == 0 || *success == 0)
        return 0;
    if (*success == 2)
        return WdlToDtz[wdl + 2];

    ScoredMove list[MAX_MOVES];
    ScoredMove* end = list;
    if (wdl > 0) {
        end = in_check(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
        // A winning capture has already returned with success 2. A quiet pawn move that keeps the
        // result also resets the 50-move count, so the distance is 1, or 101 for a spoilt win.
        for (ScoredMove* m = list; m < end; ++m) {
            const Move move = m->move;
            if (type_of(moved_piece(pos, move)) != PAWN || is_capture(pos, move) || !is_legal(pos, move))
                continue;
            do_move(pos, move);
            int v = TB_probe_wdl(pos, success);
            undo_move(pos, move);
            if (*success == 0)
                return 0;
            if (v == -wdl) {
                *success = 1;
                return WdlToDtz[wdl + 2];
            }
        }
        *success = 1;
    }

    // Example: wdl 2 with d = 14 gives 1 + 14 = 15, and wdl -1 with d = 6 gives -101 - 6 = -107.
    const int d = probe_dtz_table(pos, wdl, success);
    if (*success >= 0)
        return wdl > 0 ? WdlToDtz[wdl + 2] + d : WdlToDtz[wdl + 2] - d;

    // The table stores the other side to move: one ply of non-zeroing moves.
    int best;
    if (wdl > 0) {
        best = 2147483647;
    } else {
        best = WdlToDtz[wdl + 2];
        end = in_check(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
    }
    *success = 1;
    for (ScoredMove* m = list; m < end; ++m) {
        const Move move = m->move;
        if (is_capture(pos, move) || type_of(moved_piece(pos, move)) == PAWN || !is_legal(pos, move))
            continue;
        do_move(pos, move);
        // A quiet piece move keeps the material and the pawns, so the child reads the same table
        // with the side it stores, and the recursion stops after one ply.
        int v = TB_probe_dtz(pos, success);
        // A mated child yields -1, which would count as 1 - (-1) = 2 below, although the mating
        // move is at distance 1.
        bool mate = v == -1 && is_checkmate(pos);
        undo_move(pos, move);
        if (*success == 0)
            return 0;
        if (mate)
            best = 1;
        else if (wdl > 0) {
            if (v < 0 && 1 - v < best)
                best = 1 - v;
        } else if (-v - 1 < best) {
            best = -v - 1;
        }
    }
    // A win whose table holds the other side must have a non-zeroing move into a loss; a file
    // that offers none is inconsistent, and the caller gets a failure rather than a sentinel that
    // would overflow its arithmetic.
    if (best == 2147483647) {
        *success = 0;
        return 0;
    }
    *success = 1;
    return best;
}

void TB_print_display(Position& pos) {
    if (popcount(all_pieces(pos)) > TB_MaxCardinality || pos.st->castleRights)
        return;
    int s1, s2;
    int wdl = TB_probe_wdl(pos, &s1);
    int dtz = TB_probe_dtz(pos, &s2);
    std::printf("\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, s1, dtz, s2);
    if (wdl != 0 && s1) {
        int s3 = 1;
        int v = wdl > 0 ? probe_dtm_win(pos, &s3) : probe_dtm_loss(pos, &s3);
        char text[24];
        std::printf("\nTablebases DTM: %s (%d)", uci_value(text, v), s3);
    }
}

} // namespace vexmir
