#include "endgame/tablebase/tbindex.h"

#include "endgame/tablebase/tbregistry.h"

namespace vexmir {

std::int16_t KKIdx[10][64];
std::uint64_t Binomial[7][64];
std::uint64_t PawnIdx[2][6][24];
std::uint64_t PawnFactorFile[6][4];
std::uint64_t PawnFactorRank[6][6];

namespace {

// clang-format off
constexpr std::int8_t Lower[64] = {
    28,  0,  1,  2,  3,  4,  5,  6,
     0, 29,  7,  8,  9, 10, 11, 12,
     1,  7, 30, 13, 14, 15, 16, 17,
     2,  8, 13, 31, 18, 19, 20, 21,
     3,  9, 14, 18, 32, 22, 23, 24,
     4, 10, 15, 19, 22, 33, 25, 26,
     5, 11, 16, 20, 23, 25, 34, 27,
     6, 12, 17, 21, 24, 26, 27, 35,
};
constexpr std::int8_t Diag[64] = {
     0,  0,  0,  0,  0,  0,  0,  8,
     0,  1,  0,  0,  0,  0,  9,  0,
     0,  0,  2,  0,  0, 10,  0,  0,
     0,  0,  0,  3, 11,  0,  0,  0,
     0,  0,  0, 12,  4,  0,  0,  0,
     0,  0, 13,  0,  0,  5,  0,  0,
     0, 14,  0,  0,  0,  0,  6,  0,
    15,  0,  0,  0,  0,  0,  0,  7,
};
// clang-format on

// 0 on the a1-h8 diagonal, +1 above it (rank greater than file), -1 below.
constexpr int off_diag(int s) {
    return (s >> 3) > (s & 7) ? 1 : (s >> 3) < (s & 7) ? -1 : 0;
}
constexpr int flip_diag(int s) {
    return ((s & 7) << 3) | (s >> 3);
}

bool initialized = false;

// C(n, k) as the falling product over k! in 64-bit arithmetic.
std::uint64_t subfactor(std::uint64_t k, std::uint64_t n) {
    std::uint64_t f = n, l = 1;
    for (std::uint64_t i = 1; i < k; ++i) {
        f *= n - i;
        l *= i + 1;
    }
    return f / l;
}

template <typename T>
void swap_values(T& a, T& b) {
    T t = a;
    a = b;
    b = t;
}

// Sorts the group p[k..t) and returns its combinatorial sub-index among the squares the earlier
// pieces p[0..k) leave free. offset removes squares no piece of the group can stand on (8 for the
// second side's pawns, which never occupy the first rank).
std::uint64_t group_index(int* p, int k, int t, int offset) {
    for (int i = k; i < t; ++i)
        for (int j = i + 1; j < t; ++j)
            if (p[i] > p[j])
                swap_values(p[i], p[j]);
    std::uint64_t s = 0;
    for (int i = k; i < t; ++i) {
        int sq = p[i], skips = 0;
        for (int j = 0; j < k; ++j)
            skips += sq > p[j];
        s += Binomial[i - k + 1][sq - skips - offset];
    }
    return s;
}

// Adds the sub-indices of the groups from position k on (pieces other than the first group and the
// pawns).
std::uint64_t encode_rest(int* p, const IndexCoder& ei, int k, int n, std::uint64_t idx) {
    while (k < n) {
        int t = k + ei.groupSize[k];
        idx += group_index(p, k, t, 0) * ei.factor[k];
        k = t;
    }
    return idx;
}

std::uint64_t encode_pawn(int* p, const IndexCoder& ei, const TBEntryHead& entry, int v) {
    int n = entry.pieceTotal;
    if (p[0] & 4)
        for (int i = 0; i < n; ++i)
            p[i] ^= 7;
    int k = entry.pawnCounts[0];
    for (int i = 1; i < k; ++i)
        for (int j = i + 1; j < k; ++j)
            if (PawnTwist[v][p[i]] < PawnTwist[v][p[j]])
                swap_values(p[i], p[j]);
    std::uint64_t idx = PawnIdx[v][k - 1][Flap.v[v][p[0]]];
    for (int i = 1; i < k; ++i)
        idx += Binomial[k - i][PawnTwist[v][p[i]]];
    idx *= ei.factor[0];

    if (entry.pawnCounts[1]) {
        int t = k + entry.pawnCounts[1];
        idx += group_index(p, k, t, 8) * ei.factor[k];
        k = t;
    }
    return encode_rest(p, ei, k, n, idx);
}

} // namespace

void tb_index_init() {
    if (initialized)
        return;
    initialized = true;

    for (int k = 0; k < 7; ++k)
        for (int n = 0; n < 64; ++n)
            Binomial[k][n] = k == 0 ? 1 : n == 0 ? 0 : Binomial[k][n - 1] + Binomial[k - 1][n - 1];

    for (int t = 0; t < 6; ++t) {
        for (int f = 0; f < 4; ++f) {
            std::uint64_t s = 0;
            for (int r = 0; r < 6; ++r) {
                PawnIdx[0][t][f * 6 + r] = s;
                s += Binomial[t][PawnTwist[0][(r + 1) * 8 + f]];
            }
            PawnFactorFile[t][f] = s;
        }
        for (int r = 0; r < 6; ++r) {
            std::uint64_t s = 0;
            for (int f = 0; f < 4; ++f) {
                PawnIdx[1][t][r * 4 + f] = s;
                s += Binomial[t][PawnTwist[1][(r + 1) * 8 + f]];
            }
            PawnFactorRank[t][r] = s;
        }
    }

    // King pairs: first king on the canonical square of its class, second anywhere not next to it.
    // With the first king on the diagonal the second is taken below the diagonal first; the pairs
    // with both kings on the diagonal come last.
    constexpr int Canonical[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};
    int code = 0;
    for (int t = 0; t < 10; ++t)
        for (int s = 0; s < 64; ++s) {
            int k = Canonical[t];
            bool near = (s >> 3) - (k >> 3) <= 1 && (k >> 3) - (s >> 3) <= 1 && (s & 7) - (k & 7) <= 1 &&
                        (k & 7) - (s & 7) <= 1;
            KKIdx[t][s] = -1;
            if (near || (t >= 6 && off_diag(s) >= 0))
                continue;
            KKIdx[t][s] = std::int16_t(code++);
        }
    for (int t = 6; t < 10; ++t)
        for (int s = 0; s < 64; ++s) {
            int k = Canonical[t];
            bool near = (s >> 3) - (k >> 3) <= 1 && (k >> 3) - (s >> 3) <= 1 && (s & 7) - (k & 7) <= 1 &&
                        (k & 7) - (s & 7) <= 1;
            if (!near && off_diag(s) == 0)
                KKIdx[t][s] = std::int16_t(code++);
        }
}

std::uint64_t init_enc_info(IndexCoder& ei, const TBEntryHead& entry, const std::uint8_t* bytes, int shift,
                            int sub, TBEncoding enc) {
    const int num = entry.pieceTotal;
    const bool two = enc != ENC_PIECE && entry.pawnCounts[1] > 0;

    // The piece codes must be exactly the entry's material, as named or with colours exchanged
    // (some files are written from the other side); anything else would make the square lists
    // read pieces that are not on the board.
    int counts[16] = {};
    for (int i = 0; i < num; ++i) {
        ei.pieceOrder[i] = std::uint8_t((bytes[i + 1 + two] >> shift) & 15);
        ei.groupSize[i] = 0;
        counts[ei.pieceOrder[i]]++;
    }
    bool asNamed = true, swapped = true;
    for (int pc = 0; pc < 16; ++pc) {
        asNamed &= counts[pc] == entry.pieceCounts[pc];
        swapped &= counts[pc] == entry.pieceCounts[pc ^ 8];
    }
    // Only distance-to-mate files with pawns may be written from the other side (the probe detects
    // and undoes that); a pawnless table must read as named.
    if (!asNamed && !(swapped && enc == ENC_RANK))
        return 0;

    int order = (bytes[0] >> shift) & 15;
    int order2 = two ? (bytes[1] >> shift) & 15 : 15;

    int k = enc != ENC_PIECE ? entry.pawnCounts[0] : entry.kingPairCoding ? 2 : 3;
    if (k > num)
        return 0;
    if (enc != ENC_PIECE) {
        // The leading pawns, then the other colour's pawns, open the piece order.
        const int lead = ei.pieceOrder[0];
        if ((lead & 7) != 1)
            return 0;
        for (int i = 0; i < entry.pawnCounts[0]; ++i)
            if (ei.pieceOrder[i] != lead)
                return 0;
        for (int i = 0; i < entry.pawnCounts[1]; ++i)
            if (ei.pieceOrder[k + i] != (lead ^ 8))
                return 0;
    }
    ei.groupSize[0] = std::uint8_t(k);
    if (two) {
        ei.groupSize[k] = entry.pawnCounts[1];
        k += entry.pawnCounts[1];
    }
    for (int i = k; i < num; i += ei.groupSize[i])
        for (int j = i; j < num && ei.pieceOrder[j] == ei.pieceOrder[i]; ++j)
            ei.groupSize[i]++;

    int freeSquares = 64 - k;
    std::uint64_t f = 1;
    for (int i = 0; k < num || i == order || i == order2; ++i) {
        if (i == order) {
            ei.factor[0] = f;
            f *= enc == ENC_FILE        ? PawnFactorFile[ei.groupSize[0] - 1][sub]
                 : enc == ENC_RANK      ? PawnFactorRank[ei.groupSize[0] - 1][sub]
                 : entry.kingPairCoding ? 462
                                        : 31332;
        } else if (i == order2) {
            ei.factor[ei.groupSize[0]] = f;
            f *= subfactor(ei.groupSize[ei.groupSize[0]], 48 - ei.groupSize[0]);
        } else {
            ei.factor[k] = f;
            f *= subfactor(ei.groupSize[k], std::uint64_t(freeSquares));
            freeSquares -= ei.groupSize[k];
            k += ei.groupSize[k];
        }
    }
    return f;
}

std::uint64_t encode_piece(int* p, const IndexCoder& ei, const TBEntryHead& entry) {
    const int n = entry.pieceTotal;
    if (p[0] & 4)
        for (int i = 0; i < n; ++i)
            p[i] ^= 7;
    if (p[0] & 32)
        for (int i = 0; i < n; ++i)
            p[i] ^= 56;
    for (int i = 0; i < n; ++i)
        if (off_diag(p[i])) {
            if (off_diag(p[i]) > 0 && i < (entry.kingPairCoding ? 2 : 3))
                for (int j = 0; j < n; ++j)
                    p[j] = flip_diag(p[j]);
            break;
        }

    std::uint64_t idx;
    int k;
    if (entry.kingPairCoding) {
        idx = std::uint64_t(KKIdx[Triangle[p[0]]][p[1]]);
        k = 2;
    } else {
        int e = p[1] > p[0];
        int d = (p[2] > p[0]) + (p[2] > p[1]);
        if (off_diag(p[0]))
            idx = Triangle[p[0]] * 63 * 62 + (p[1] - e) * 62 + (p[2] - d);
        else if (off_diag(p[1]))
            idx = 6 * 63 * 62 + Diag[p[0]] * 28 * 62 + Lower[p[1]] * 62 + p[2] - d;
        else if (off_diag(p[2]))
            idx = 6 * 63 * 62 + 4 * 28 * 62 + Diag[p[0]] * 7 * 28 + (Diag[p[1]] - e) * 28 + Lower[p[2]];
        else
            idx = 6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + Diag[p[0]] * 7 * 6 + (Diag[p[1]] - e) * 6 +
                  (Diag[p[2]] - d);
        k = 3;
    }
    idx *= ei.factor[0];
    return encode_rest(p, ei, k, n, idx);
}

std::uint64_t encode_pawn_f(int* p, const IndexCoder& ei, const TBEntryHead& entry) {
    return encode_pawn(p, ei, entry, 0);
}
std::uint64_t encode_pawn_r(int* p, const IndexCoder& ei, const TBEntryHead& entry) {
    return encode_pawn(p, ei, entry, 1);
}

} // namespace vexmir
