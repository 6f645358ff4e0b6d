// Exact retrograde win/draw/loss analysis of four-piece endings, with its own move rules and none of
// the engine's move generator, as the reference for the WDL probe. The one-ply consistency check in
// tb_probe_test.cpp cannot tell a table that is wrong in a self-consistent way (a lost region read
// as drawn, say) from a right one; a full analysis can.
//
// Five-piece endings stay with that consistency check: one ending as bytes is 2 x 64^5 entries
// (2 GiB; still 0.5 to 1 GiB with the mirrors used here), and it needs all its four-piece
// sub-endings solved first, which is far beyond the memory and time of a unit test.
//
// The 50-move rule is ignored: only the sign of the probe is compared (a cursed win is a win).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "endgame/tablebase/tbprobe.h"
#include "tb_test_util.h"

namespace vexmir {
namespace {

// Entry states. Below DRAW an entry is undecided and holds the number of its moves not yet known
// to lead to a win for the opponent.
constexpr std::uint8_t ILLEGAL = 0xFF, WIN = 0xFE, LOSS = 0xFD, DRAW = 0xFC;

int sq_file(int s) {
    return s & 7;
}
int sq_rank(int s) {
    return s >> 3;
}
bool touching(int a, int b) {
    return std::abs(sq_file(a) - sq_file(b)) <= 1 && std::abs(sq_rank(a) - sq_rank(b)) <= 1;
}

// A piece code is colour * 8 + type; kings are always p[0] (White) and p[1] (Black).
struct Placed {
    int code, sq;
};
struct Board {
    int stm = WHITE;
    int n = 0;
    Placed p[4];
};
int colour_of(int code) {
    return code >> 3;
}
int type_of(int code) {
    return code & 7;
}
std::uint64_t occupancy(const Board& b) {
    std::uint64_t occ = 0;
    for (int i = 0; i < b.n; ++i)
        occ |= 1ULL << b.p[i].sq;
    return occ;
}

constexpr int Steps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
constexpr int Jumps[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// Squares a piece other than a pawn reaches from s; a slider's ray ends on the first occupied
// square, which is visited too (the caller tells a capture from its own piece).
template <typename F>
void for_each_reach(int pt, int s, std::uint64_t occ, F&& visit) {
    int f = sq_file(s), r = sq_rank(s);
    if (pt == KNIGHT || pt == KING) {
        const int(*d)[2] = pt == KNIGHT ? Jumps : Steps;
        for (int k = 0; k < 8; ++k) {
            int tf = f + d[k][0], tr = r + d[k][1];
            if (tf >= 0 && tf < 8 && tr >= 0 && tr < 8)
                visit(tr * 8 + tf);
        }
        return;
    }
    int first = pt == BISHOP ? 4 : 0, last = pt == ROOK ? 4 : 8;
    for (int k = first; k < last; ++k)
        for (int tf = f + Steps[k][0], tr = r + Steps[k][1]; tf >= 0 && tf < 8 && tr >= 0 && tr < 8;
             tf += Steps[k][0], tr += Steps[k][1]) {
            visit(tr * 8 + tf);
            if (occ >> (tr * 8 + tf) & 1)
                break;
        }
}

bool hits(int code, int s, int target, std::uint64_t occ) {
    int df = sq_file(target) - sq_file(s), dr = sq_rank(target) - sq_rank(s);
    int pt = type_of(code);
    switch (pt) {
    case PAWN:
        return dr == (colour_of(code) == WHITE ? 1 : -1) && std::abs(df) == 1;
    case KNIGHT:
        return (std::abs(df) == 1 && std::abs(dr) == 2) || (std::abs(df) == 2 && std::abs(dr) == 1);
    case KING:
        return s != target && touching(s, target);
    default:
        break;
    }
    bool straight = df == 0 || dr == 0, diagonal = std::abs(df) == std::abs(dr);
    if (s == target || (pt == ROOK && !straight) || (pt == BISHOP && !diagonal) ||
        (pt == QUEEN && !straight && !diagonal))
        return false;
    int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
    for (int f = sq_file(s) + sf, r = sq_rank(s) + sr; f != sq_file(target) || r != sq_rank(target);
         f += sf, r += sr)
        if (occ >> (r * 8 + f) & 1)
            return false;
    return true;
}

bool in_check(const Board& b, int side) {
    std::uint64_t occ = occupancy(b);
    for (int i = 0; i < b.n; ++i)
        if (colour_of(b.p[i].code) != side && hits(b.p[i].code, b.p[i].sq, b.p[side].sq, occ))
            return true;
    return false;
}

bool legal(const Board& b) {
    for (int i = 0; i < b.n; ++i) {
        for (int j = 0; j < i; ++j)
            if (b.p[i].sq == b.p[j].sq)
                return false;
        if (type_of(b.p[i].code) == PAWN && (b.p[i].sq < 8 || b.p[i].sq >= 56))
            return false;
    }
    return !touching(b.p[0].sq, b.p[1].sq) && !in_check(b, b.stm ^ 1);
}

// Every move of the side to move as (child, whether the material is unchanged). Children whose
// mover is left in check are included; the caller drops them by the child's legality.
template <typename F>
void for_each_move(const Board& b, F&& visit) {
    std::uint64_t occ = occupancy(b);
    int us = b.stm;
    auto occupant = [&](int s) {
        for (int j = 0; j < b.n; ++j)
            if (b.p[j].sq == s)
                return j;
        return -1;
    };
    for (int i = 0; i < b.n; ++i) {
        int code = b.p[i].code, from = b.p[i].sq, pt = type_of(code);
        if (colour_of(code) != us)
            continue;
        auto emit = [&](int to, int newCode, int captured) {
            Board c = b;
            c.stm = us ^ 1;
            c.p[i] = {newCode, to};
            if (captured >= 0)
                c.p[captured] = c.p[--c.n]; // kings sit in p[0..1] and are never captured
            visit(c, captured < 0 && newCode == code);
        };
        auto capture_at = [&](int to) {
            int j = occupant(to);
            if (colour_of(b.p[j].code) != us && type_of(b.p[j].code) != KING)
                return j;
            return -1;
        };
        if (pt == PAWN) {
            int dir = us == WHITE ? 8 : -8;
            auto arrive = [&](int to, int captured) {
                if (to < 8 || to >= 56) {
                    for (int promo : {QUEEN, ROOK, BISHOP, KNIGHT})
                        emit(to, us * 8 + promo, captured);
                } else {
                    emit(to, code, captured);
                }
            };
            int one = from + dir;
            if (!(occ >> one & 1)) {
                arrive(one, -1);
                if (sq_rank(from) == (us == WHITE ? 1 : 6) && !(occ >> (one + dir) & 1))
                    emit(one + dir, code, -1);
            }
            for (int df : {-1, 1}) {
                int tf = sq_file(from) + df;
                if (tf < 0 || tf > 7 || !(occ >> (one + df) & 1))
                    continue;
                int j = capture_at(one + df);
                if (j >= 0)
                    arrive(one + df, j);
            }
            continue;
        }
        for_each_reach(pt, from, occ, [&](int to) {
            if (!(occ >> to & 1)) {
                emit(to, code, -1);
            } else {
                int j = capture_at(to);
                if (j >= 0)
                    emit(to, code, j);
            }
        });
    }
}

// Every position from which the side not to move reached b by a move that kept the material:
// the exact reverse of the non-capturing, non-promoting moves above.
template <typename F>
void for_each_unmove(const Board& b, F&& visit) {
    std::uint64_t occ = occupancy(b);
    int them = b.stm ^ 1;
    for (int i = 0; i < b.n; ++i) {
        int code = b.p[i].code, to = b.p[i].sq;
        if (colour_of(code) != them)
            continue;
        auto emit = [&](int from) {
            Board q = b;
            q.stm = them;
            q.p[i].sq = from;
            visit(q);
        };
        if (type_of(code) == PAWN) {
            int back = them == WHITE ? -8 : 8, from = to + back;
            if (from >= 8 && from < 56 && !(occ >> from & 1)) {
                emit(from);
                if (sq_rank(to) == (them == WHITE ? 3 : 4) && !(occ >> (from + back) & 1))
                    emit(from + back);
            }
            continue;
        }
        for_each_reach(type_of(code), to, occ, [&](int from) {
            if (!(occ >> from & 1))
                emit(from);
        });
    }
}

// One ending's table, indexed by side to move, the white king reduced by symmetry, then the other
// pieces' squares. Mirroring files (and, without pawns, ranks) fixes no square, so two distinct
// positions one move apart are never images of each other and the move counts stay exact; the
// diagonal reflection, which fixes squares, is left out for that reason.
struct Ending {
    int count = 0;      // pieces besides the kings
    int extras[2] = {}; // their codes, ascending
    bool pawns = false;
    int kingSquares = 32;
    std::vector<std::uint8_t> state;

    std::size_t index(const Board& b) const {
        int t = sq_file(b.p[0].sq) >= 4 ? 7 : 0;
        if (!pawns && sq_rank(b.p[0].sq) >= 4)
            t ^= 56;
        int wk = b.p[0].sq ^ t;
        std::size_t idx = std::size_t(b.stm) * kingSquares + sq_rank(wk) * 4 + sq_file(wk);
        for (int i = 1; i < b.n; ++i)
            idx = idx * 64 + std::size_t(b.p[i].sq ^ t);
        return idx;
    }
    Board decode(std::size_t idx) const {
        Board b;
        b.n = 2 + count;
        for (int i = b.n - 1; i >= 1; --i) {
            b.p[i].sq = int(idx & 63);
            idx >>= 6;
        }
        int k = int(idx % kingSquares);
        b.p[0].sq = k / 4 * 8 + k % 4;
        b.stm = int(idx / kingSquares);
        b.p[0].code = WHITE * 8 + KING;
        b.p[1].code = BLACK * 8 + KING;
        for (int i = 0; i < count; ++i)
            b.p[2 + i].code = extras[i];
        return b;
    }
};

// Codes of at most two pieces, ascending: the order a table keeps them in.
int material_key(int* codes, int count) {
    if (count == 2 && codes[0] > codes[1])
        std::swap(codes[0], codes[1]);
    return count == 0 ? 0 : count == 1 ? codes[0] : codes[0] * 16 + codes[1];
}
int key_of(Board& b) {
    std::sort(b.p + 2, b.p + b.n, [](const Placed& x, const Placed& y) { return x.code < y.code; });
    int codes[2] = {};
    for (int i = 2; i < b.n; ++i)
        codes[i - 2] = b.p[i].code;
    return material_key(codes, b.n - 2);
}
int flipped_key(int key) {
    int codes[2] = {key >= 16 ? key >> 4 : key, key & 15};
    int count = key == 0 ? 0 : key < 16 ? 1 : 2;
    for (int i = 0; i < count; ++i)
        codes[i] ^= 8;
    return material_key(codes, count);
}
Board colour_flip(const Board& b) {
    Board f = b;
    f.stm = b.stm ^ 1;
    f.p[0] = {WHITE * 8 + KING, b.p[1].sq ^ 56};
    f.p[1] = {BLACK * 8 + KING, b.p[0].sq ^ 56};
    for (int i = 2; i < b.n; ++i)
        f.p[i] = {b.p[i].code ^ 8, b.p[i].sq ^ 56};
    return f;
}

std::unique_ptr<Ending> Solved[256];
std::unique_ptr<Ending> solve(int key);

// The one table kept for a material and its colour flip; *flipped when it is the flip's.
Ending& table_for(int key, bool* flipped) {
    int fkey = flipped_key(key);
    *flipped = !Solved[key] && (Solved[fkey] || fkey < key);
    int k = *flipped ? fkey : key;
    if (!Solved[k])
        Solved[k] = solve(k);
    return *Solved[k];
}

std::uint8_t value_of(Board b) {
    bool flipped = false;
    Ending& e = table_for(key_of(b), &flipped);
    if (flipped) {
        b = colour_flip(b);
        key_of(b);
    }
    return e.state[e.index(b)];
}

std::unique_ptr<Ending> solve(int key) {
    auto e = std::make_unique<Ending>();
    e->count = key == 0 ? 0 : key < 16 ? 1 : 2;
    e->extras[0] = key >= 16 ? key >> 4 : key;
    e->extras[1] = key & 15;
    for (int i = 0; i < e->count; ++i)
        e->pawns |= type_of(e->extras[i]) == PAWN;
    e->kingSquares = e->pawns ? 32 : 16;
    std::size_t size = std::size_t(2) * e->kingSquares << (6 * (e->count + 1));
    std::vector<std::uint8_t>& state = e->state;
    state.assign(size, ILLEGAL);
    for (std::size_t idx = 0; idx < size; ++idx)
        if (legal(e->decode(idx)))
            state[idx] = 0;

    // Moves that change the material are settled from the solved sub-endings; the others count as
    // open until the retrograde pass below decides their children.
    std::vector<std::uint32_t> queue;
    for (std::size_t idx = 0; idx < size; ++idx) {
        if (state[idx] == ILLEGAL)
            continue;
        Board b = e->decode(idx);
        int moves = 0, open = 0;
        bool win = false;
        for_each_move(b, [&](Board& c, bool same) {
            std::uint8_t v = same ? (state[e->index(c)] == ILLEGAL ? ILLEGAL : 0) : value_of(c);
            if (v == ILLEGAL)
                return;
            ++moves;
            win |= v == LOSS;
            open += v != WIN;
        });
        std::uint8_t s = win          ? WIN
                         : moves == 0 ? (in_check(b, b.stm) ? LOSS : DRAW)
                         : open == 0  ? LOSS
                                      : std::uint8_t(open);
        state[idx] = s;
        if (s == WIN || s == LOSS)
            queue.push_back(std::uint32_t(idx));
    }
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
        std::uint32_t idx = queue[qi];
        bool lost = state[idx] == LOSS;
        for_each_unmove(e->decode(idx), [&](const Board& q) {
            std::size_t qidx = e->index(q);
            std::uint8_t& s = state[qidx];
            if (s >= DRAW)
                return; // illegal or already decided
            if (lost || --s == 0) {
                s = lost ? WIN : LOSS;
                queue.push_back(std::uint32_t(qidx));
            }
        });
    }
    for (std::uint8_t& s : state)
        if (s < DRAW)
            s = DRAW; // never forced either way
    return e;
}

int key_of_name(const char* name) {
    static constexpr char Letters[] = " PNBRQK";
    int codes[2] = {}, count = 0, colour = WHITE;
    for (const char* c = name; *c; ++c) {
        if (*c == 'v')
            colour = BLACK;
        else if (*c != 'K' && count < 2)
            codes[count++] = colour * 8 + int(std::string(Letters).find(*c));
    }
    return material_key(codes, count);
}

std::string fen_of(const Board& b) {
    Piece board[64] = {};
    for (int i = 0; i < b.n; ++i)
        board[b.p[i].sq] = make_piece(Color(colour_of(b.p[i].code)), PieceType(type_of(b.p[i].code)));
    return placement_fen(board, Color(b.stm));
}

// Random legal positions of the ending, perSide with each side to move, each shown to the prober
// under a random symmetry of the board and again colour-flipped.
void expect_agreement(const char* name, int perSide) {
    bool flipped = false;
    const Ending& e = table_for(key_of_name(name), &flipped);
    std::uint64_t seed = 0x2545F4914F6CDD1DULL ^ fen_hash(name);
    auto tp = std::make_unique<TestPosition>();
    std::size_t half = e.state.size() / 2;
    int mismatches = 0, outcomes[3] = {};
    for (int stm : {WHITE, BLACK})
        for (int k = 0; k < perSide; ++k) {
            std::size_t idx;
            do
                idx = stm * half + test_rand(&seed) % half;
            while (e.state[idx] == ILLEGAL);
            Board b = e.decode(idx);
            std::uint64_t r = test_rand(&seed);
            int t = int(r & 1) * 7 ^ (e.pawns ? 0 : int(r >> 1 & 1) * 56);
            bool transpose = !e.pawns && (r >> 2 & 1);
            for (int i = 0; i < b.n; ++i) {
                int s = b.p[i].sq ^ t;
                b.p[i].sq = transpose ? sq_file(s) * 8 + sq_rank(s) : s;
            }
            int expected = e.state[idx] == WIN ? 1 : e.state[idx] == LOSS ? -1 : 0;
            ++outcomes[expected + 1];
            for (const Board& shown : {b, colour_flip(b)}) {
                std::string fen = fen_of(shown);
                tp->set(fen.c_str());
                int success = 0;
                int wdl = TB_probe_wdl(tp->pos, &success);
                if ((success == 0 || (wdl > 0) - (wdl < 0) != expected) && ++mismatches <= 5)
                    ADD_FAILURE() << name << ": " << fen << " wdl " << wdl << " success " << success
                                  << " expected sign " << expected;
            }
        }
    EXPECT_EQ(mismatches, 0) << name << " (losses/draws/wins sampled " << outcomes[0] << '/' << outcomes[1]
                             << '/' << outcomes[2] << ")";
}

class TBRetro4 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tables_init();
        TB_init(TBDir.c_str());
    }
    void SetUp() override { VEXMIR_NEED_TEST_FILES(TBSet); }
};

// Captures lead into three-piece endings, solved by the same analysis.
TEST_F(TBRetro4, WdlAgreesWithRetrogradeInPawnlessEndings) {
    for (const char* name : {"KQvKR", "KRvKN", "KRvKB", "KRvKR"})
        expect_agreement(name, 10000);
}

// The pawn's promotions reach KQvKR, KRvKR, KRvKB and KRvKN, underpromotions and capturing
// promotions included; with one pawn no en-passant capture can arise.
TEST_F(TBRetro4, WdlAgreesWithRetrogradeAcrossPromotions) {
    expect_agreement("KRvKP", 10000);
}

} // namespace
} // namespace vexmir
