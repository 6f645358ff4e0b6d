/*
 * Converts between a 64-square board and the packed record. What ties them together is order: the
 * n-th set bit of occupied, counted from the lowest square, owns the n-th nibble of pieces.
 * Packing, unpacking and feature extraction walk the bits in that same order, so changing it in
 * one place means changing it in all three. Mirroring and the FEN text go through a full board
 * instead of handling nibbles.
 */
#include "train/packed.h"

#include <cstring>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"

namespace vexmir {

void unpack_board(const PackedPosition& pp, Piece board[64]) {
    unpack_board(pp.occupied, pp.pieces, board);
}

void unpack_board(Bitboard occupied, const std::uint8_t pieces[16], Piece board[64]) {
    // Zero bytes have to mean NO_PIECE, because squares outside occupied are not written again.
    std::memset(board, 0, 64 * sizeof(Piece));
    // The nibbles are read from two words held in registers rather than byte by byte.
    std::uint64_t low = 0, high = 0;
    for (int k = 0; k < 8; ++k) {
        // Byte k goes to bits 8k and up, whatever the machine's byte order, so the first piece is
        // low & 15 and a shift by 4 brings up the next.
        low |= std::uint64_t(pieces[k]) << (8 * k);
        high |= std::uint64_t(pieces[k + 8]) << (8 * k);
    }
    Bitboard b = occupied;
    for (int n = 0; b && n < 16; b &= b - 1, ++n, low >>= 4)
        board[lsb(b)] = Piece(low & 15);
    // b still holds the squares the first loop did not reach, so the 17th piece takes the lowest
    // nibble of high.
    for (int n = 0; b && n < 16; b &= b - 1, ++n, high >>= 4)
        board[lsb(b)] = Piece(high & 15);
}

void pack_board(const Piece board[64], PackedPosition& pp) {
    Bitboard occupied = 0;
    for (int s = 0; s < 64; ++s)
        occupied |= Bitboard(board[s] != NO_PIECE) << s;
    pack_board(board, occupied, pp);
}

void pack_board(const Piece board[64], Bitboard occupied, PackedPosition& pp) {
    // One step per piece, into two words held in registers: the trainer packs every position it draws.
    std::uint64_t low = 0, high = 0;
    Bitboard b = occupied;
    for (int n = 0; b && n < 16; b &= b - 1, ++n)
        low |= std::uint64_t(board[lsb(b)]) << (4 * n);
    for (int n = 0; b && n < 16; b &= b - 1, ++n)
        high |= std::uint64_t(board[lsb(b)]) << (4 * n);
    for (int k = 0; k < 8; ++k) {
        pp.pieces[k] = std::uint8_t(low >> (8 * k));
        pp.pieces[k + 8] = std::uint8_t(high >> (8 * k));
    }
    pp.occupied = occupied ^ b; // b: pieces beyond the 32nd, which have no nibble
}

void pack_position(const Position& pos, PackedPosition& pp) {
    // This also zeroes score, result and ply, so the caller has to fill them in after the call,
    // not before.
    std::memset(&pp, 0, sizeof pp);
    pack_board(pos.board, pp);
    pp.stm = pos.toMove == WHITE ? 0 : 1;
    pp.materialScale = std::uint16_t(network_material_factor(pos));
}

void mirror_packed(const PackedPosition& in, PackedPosition& out) {
    Piece board[64], mirrored[64];
    unpack_board(in, board);
    // s ^ 7 flips the file and keeps the rank: a1 (0) goes to h1 (7).
    for (int s = 0; s < 64; ++s)
        mirrored[s ^ 7] = board[s];
    // The copy carries over side, score, result, material and ply, then pack_board replaces
    // occupancy and nibbles. The board was read beforehand, so in and out may be the same record.
    out = in;
    pack_board(mirrored, out);
}

std::string packed_fen(const PackedPosition& pp) {
    Piece board[64];
    unpack_board(pp, board);
    // Indexed by the piece code: 1 to 6 are white, 9 to 14 black, and codes that name no piece
    // print a space.
    static const char letters[] = " PNBRQK  pnbrqk ";
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const Piece pc = board[rank * 8 + file];
            if (pc == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty)
                fen += char('0' + empty);
            empty = 0;
            fen += letters[pc];
        }
        if (empty)
            fen += char('0' + empty);
        if (rank)
            fen += '/';
    }
    fen += pp.stm ? " b - - 0 1" : " w - - 0 1";
    return fen;
}

// Takes two passes because a feature index needs its perspective's king square, and the king may
// come later in square order than the piece.
int packed_features(const PackedPosition& pp, int features[2][TRAIN_MAX_ACTIVE]) {
    int sq[32], pc[32], n = 0, king[2] = {0, 0};
    for (Bitboard b = pp.occupied; b && n < 32; b &= b - 1) {
        sq[n] = lsb(b);
        // An even n is the low nibble, an odd one the high: piece 5 sits in the high nibble of
        // pieces[2].
        pc[n] = (pp.pieces[n / 2] >> (4 * (n & 1))) & 15;
        if (pc[n] == W_KING)
            king[0] = sq[n];
        else if (pc[n] == B_KING)
            king[1] = sq[n];
        n++;
    }
    int count = 0;
    for (int i = 0; i < n && count < TRAIN_MAX_ACTIVE; ++i) {
        // Kings enter only through the king square, and low bits of 0 or 7 name no piece.
        if ((pc[i] & 7) == KING || (pc[i] & 7) == 0 || (pc[i] & 7) == 7)
            continue;
        // perspective 0 of the result is the side to move
        const int us = pp.stm, them = us ^ 1;
        features[0][count] = nnue_feature_index(us, king[us], pc[i], sq[i]);
        features[1][count] = nnue_feature_index(them, king[them], pc[i], sq[i]);
        count++;
    }
    return count;
}

} // namespace vexmir
