#include "train/packed.h"

#include <cstring>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "nnue/nnue.h"

namespace vexmir {

void unpack_board(const PackedPosition& pp, Piece board[64]) {
    std::memset(board, 0, 64 * sizeof(Piece));
    int n = 0;
    for (Bitboard b = pp.occupied; b && n < 32; b &= b - 1, ++n)
        board[lsb(b)] = Piece((pp.pieces[n / 2] >> (4 * (n & 1))) & 15);
}

void pack_board(const Piece board[64], PackedPosition& pp) {
    pp.occupied = 0;
    std::memset(pp.pieces, 0, sizeof pp.pieces);
    int n = 0;
    for (int s = 0; s < 64 && n < 32; ++s)
        if (board[s] != NO_PIECE) {
            pp.occupied |= Bitboard(1) << s;
            pp.pieces[n / 2] |= std::uint8_t(board[s] << (4 * (n & 1)));
            n++;
        }
}

void pack_position(const Position& pos, PackedPosition& pp) {
    std::memset(&pp, 0, sizeof pp);
    pack_board(pos.board, pp);
    pp.stm = pos.toMove == WHITE ? 0 : 1;
    pp.materialScale = std::uint16_t(network_material_factor(pos));
}

void mirror_packed(const PackedPosition& in, PackedPosition& out) {
    Piece board[64], mirrored[64];
    unpack_board(in, board);
    for (int s = 0; s < 64; ++s)
        mirrored[s ^ 7] = board[s];
    out = in;
    pack_board(mirrored, out);
}

std::string packed_fen(const PackedPosition& pp) {
    Piece board[64];
    unpack_board(pp, board);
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

int packed_features(const PackedPosition& pp, int features[2][TRAIN_MAX_ACTIVE]) {
    int sq[32], pc[32], n = 0, king[2] = {0, 0};
    for (Bitboard b = pp.occupied; b && n < 32; b &= b - 1) {
        sq[n] = lsb(b);
        pc[n] = (pp.pieces[n / 2] >> (4 * (n & 1))) & 15;
        if (pc[n] == W_KING)
            king[0] = sq[n];
        else if (pc[n] == B_KING)
            king[1] = sq[n];
        n++;
    }
    int count = 0;
    for (int i = 0; i < n && count < TRAIN_MAX_ACTIVE; ++i) {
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
