#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../eval/eval_helpers.h"
#include "endgame/endgame.h"

namespace vexmir {
namespace {

// An independent KPK solver: plain move generation over (white king, black king, white pawn,
// side to move) with real promotion outcomes, iterated to its fixed point.
class KpkSolver {
  public:
    KpkSolver() {
        state.assign(2 * 64 * 64 * 64, UNKNOWN);
        for (int stm = 0; stm < 2; ++stm)
            for (int w = 0; w < 64; ++w)
                for (int b = 0; b < 64; ++b)
                    for (int p = 8; p < 56; ++p)
                        if (!legal(w, b, p, stm))
                            state[at(w, b, p, stm)] = ILLEGAL;
        bool changed = true;
        while (changed) {
            changed = false;
            for (int stm = 0; stm < 2; ++stm)
                for (int w = 0; w < 64; ++w)
                    for (int b = 0; b < 64; ++b)
                        for (int p = 8; p < 56; ++p) {
                            std::uint8_t& s = state[at(w, b, p, stm)];
                            if (s != UNKNOWN)
                                continue;
                            const std::uint8_t v = stm == 0 ? white_result(w, b, p) : black_result(w, b, p);
                            if (v != UNKNOWN) {
                                s = v;
                                changed = true;
                            }
                        }
        }
    }

    bool legal(int w, int b, int p, int stm) const {
        if (w == b || w == p || b == p || near(w, b))
            return false;
        // With White to move, Black must not be in check from the pawn.
        return !(stm == 0 && pawn_attacks(p, b));
    }
    bool white_wins(int w, int b, int p, int stm) const { return state[at(w, b, p, stm)] == WIN; }

  private:
    enum : std::uint8_t { ILLEGAL, UNKNOWN, DRAW, WIN };
    std::vector<std::uint8_t> state;

    static int at(int w, int b, int p, int stm) { return ((stm * 64 + w) * 64 + b) * 64 + p; }
    static int fl(int s) { return s & 7; }
    static int rk(int s) { return s >> 3; }
    static int dist(int a, int b) {
        const int df = fl(a) > fl(b) ? fl(a) - fl(b) : fl(b) - fl(a);
        const int dr = rk(a) > rk(b) ? rk(a) - rk(b) : rk(b) - rk(a);
        return df > dr ? df : dr;
    }
    static bool near(int a, int b) { return dist(a, b) <= 1; }
    static bool pawn_attacks(int p, int s) {
        return rk(s) == rk(p) + 1 && (fl(s) == fl(p) + 1 || fl(s) == fl(p) - 1);
    }
    static std::vector<int> king_steps(int s) {
        std::vector<int> out;
        for (int dr = -1; dr <= 1; ++dr)
            for (int df = -1; df <= 1; ++df) {
                const int r = rk(s) + dr, f = fl(s) + df;
                if ((dr || df) && r >= 0 && r < 8 && f >= 0 && f < 8)
                    out.push_back(r * 8 + f);
            }
        return out;
    }
    // Does a queen (or rook) on q attack s, with the white king w as the only other blocker?
    static bool slider_attacks(int q, int s, int w, bool diagonal) {
        const int df = fl(s) - fl(q), dr = rk(s) - rk(q);
        if (!df && !dr)
            return false;
        const bool straight = !df || !dr, diag = df == dr || df == -dr;
        if (!(straight || (diagonal && diag)))
            return false;
        const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
        for (int t = q + sr * 8 + sf; t != s; t += sr * 8 + sf)
            if (t == w)
                return false;
        return true;
    }
    // Black to move after promoting on q: does White keep a won king-and-piece ending?
    static bool promotion_wins(int w, int b, int q, bool queen) {
        bool anyMove = false;
        for (int s : king_steps(b)) {
            if (near(s, w))
                continue;
            if (s == q) {
                if (!near(q, w))
                    return false; // the new piece is lost
                continue;
            }
            if (slider_attacks(q, s, w, queen))
                continue;
            anyMove = true;
        }
        // Stalemate draws; mate or any other king-and-major ending wins.
        return anyMove || slider_attacks(q, b, w, queen);
    }
    std::uint8_t white_result(int w, int b, int p) const {
        bool unknown = false;
        auto consider = [&](std::uint8_t v) {
            if (v == WIN)
                return true;
            unknown |= v == UNKNOWN;
            return false;
        };
        for (int s : king_steps(w))
            if (s != p && !near(s, b) && consider(state[at(s, b, p, 1)]))
                return WIN;
        const int f = p + 8;
        if (f != w && f != b) {
            if (rk(f) == 7) {
                if (promotion_wins(w, b, f, true) || promotion_wins(w, b, f, false))
                    return WIN;
            } else {
                if (consider(state[at(w, b, f, 1)]))
                    return WIN;
                if (rk(p) == 1 && f + 8 != w && f + 8 != b && consider(state[at(w, b, f + 8, 1)]))
                    return WIN;
            }
        }
        return unknown ? UNKNOWN : DRAW;
    }
    std::uint8_t black_result(int w, int b, int p) const {
        bool unknown = false, anyMove = false;
        for (int s : king_steps(b)) {
            if (near(s, w) || pawn_attacks(p, s))
                continue;
            anyMove = true;
            if (s == p)
                return DRAW; // the pawn is taken (it is not defended, or near(s, w) held)
            const std::uint8_t v = state[at(w, s, p, 0)];
            if (v == DRAW)
                return DRAW;
            unknown |= v == UNKNOWN;
        }
        if (!anyMove)
            return pawn_attacks(p, b) ? WIN : DRAW;
        return unknown ? UNKNOWN : WIN;
    }
};

TEST(KpkBitbase, AgreesWithRetrogradeAnalysis) {
    tables_init();
    EXPECT_EQ(kpk_passes(), 15);
    const KpkSolver solver;
    long checked = 0, wins = 0;
    for (int stm = 0; stm < 2; ++stm)
        for (int w = 0; w < 64; ++w)
            for (int b = 0; b < 64; ++b)
                for (int p = 8; p < 56; ++p) {
                    if (!solver.legal(w, b, p, stm))
                        continue;
                    const bool truth = solver.white_wins(w, b, p, stm);
                    ++checked;
                    wins += truth;
                    ASSERT_EQ(kpk_probe(Square(w), Square(b), Square(p), WHITE, stm == 1), truth)
                        << "white king " << w << " black king " << b << " pawn " << p << " stm " << stm;
                    // The same position with colours exchanged.
                    ASSERT_EQ(kpk_probe(Square(w ^ 56), Square(b ^ 56), Square(p ^ 56), BLACK, stm == 1),
                              truth);
                }
    EXPECT_GT(checked, 300000);
    EXPECT_GT(wins, 0);
}

TEST(EndgameFunctions, KpkValueAndSign) {
    struct {
        const char* fen;
        int expected;
    } const cases[] = {
        {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 10208 + 4},
        {"4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", -(10208 + 4)},
        {"8/8/8/8/4p3/4k3/8/4K3 b - - 0 1", 10208 + 4},    // the same with colours exchanged
        {"8/8/8/8/3p4/3k4/8/3K4 w - - 0 1", -(10208 + 4)}, // and mirrored to the queen side
        {"4k3/4P3/4K3/8/8/8/8/8 w - - 0 1", 10208 + 6},    // Kd6 Kf7 Kd7 queens
        {"4k3/4P3/4K3/8/8/8/8/8 b - - 0 1", 0},            // stalemate
        {"8/8/8/8/8/k7/p7/K7 w - - 0 1", 0},               // rook pawn, king in front
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        const Color strong = popcount(color_type_set(b.pos, WHITE, PAWN)) ? WHITE : BLACK;
        EXPECT_EQ(EvaluateKPK(b.pos, strong), c.expected) << c.fen;
    }
}

TEST(EndgameFunctions, MatingValues) {
    struct {
        const char* fen;
        EndgameFunction f;
        Color strong;
        int expected;
    } const cases[] = {
        {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", EvaluateKXK, WHITE, 0}, // stalemated bare king
        {"k7/8/8/8/8/8/1QQQQQQQ/QQ5K w - - 0 1", EvaluateKXK, WHITE, TB_WIN_BOUND},
        // Rook and king against king: rook + edge push + closeness, plus the known-win bonus.
        {"k7/8/8/8/8/8/8/R6K w - - 0 1", EvaluateKXK, WHITE, 1276 + 90 + PushClose[7] + KNOWN_WIN_VALUE},
        {"8/8/8/8/8/8/8/K6k w - - 0 1", EvaluateKNNK, WHITE, 0},
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        EXPECT_EQ(c.f(b.pos, c.strong), c.expected) << c.fen;
    }

    // Bishop and knight mate in the corners of the bishop's colour.
    auto kbnk = [](const char* fen) {
        EvalBoard b(fen);
        return EvaluateKBNK(b.pos, WHITE);
    };
    EXPECT_GT(kbnk("k7/8/2K5/8/8/8/8/1B1N4 w - - 0 1"), kbnk("8/8/8/8/8/2K5/8/kB1N4 w - - 0 1")); // light b1
    EXPECT_GT(kbnk("8/8/8/8/8/2K5/8/k1BN4 w - - 0 1"), kbnk("k7/8/2K5/8/8/8/8/2BN4 w - - 0 1"));  // dark c1
}

TEST(EndgameFunctions, ScalingVerdicts) {
    struct {
        const char* fen;
        EndgameFunction f;
        Color strong;
        int expected;
    } const cases[] = {
        // Non-rook pawn on the fifth rank or beyond: no verdict without probing.
        {"8/8/8/4P3/8/8/p7/K1k5 w - - 0 1", ScaleKPKP, WHITE, SCALE_NONE},
        // Rook pawn the defending king reaches: the bitbase says draw.
        {"k7/7p/8/8/8/P7/8/1K6 w - - 0 1", ScaleKPKP, WHITE, 0},
        // Bishops of opposite colours with one pawn draw whatever the kings do.
        {"8/8/8/3k4/8/8/4P3/2B1K2b w - - 0 1", ScaleKBPKB, WHITE, 0},
        {"8/8/8/3k4/8/8/4P3/3BK2b w - - 0 1", ScaleKBPKB, WHITE, SCALE_NONE},
        // Wrong rook pawn: the queening square a8 is light, the bishop dark.
        {"k7/8/8/8/P7/8/8/2B1K3 w - - 0 1", ScaleKBPsK, WHITE, 0},
        {"k7/8/8/8/P7/8/8/3BK3 w - - 0 1", ScaleKBPsK, WHITE, SCALE_NONE},
        // Rook pawns in front of the bare king.
        {"1k6/8/8/P7/P7/8/8/4K3 w - - 0 1", ScaleKPsK, WHITE, 0},
        {"4k3/8/8/P7/P7/8/8/4K3 w - - 0 1", ScaleKPsK, WHITE, SCALE_NONE},
    };
    for (const auto& c : cases) {
        EvalBoard b(c.fen);
        EXPECT_EQ(c.f(b.pos, c.strong), c.expected) << c.fen;
        EvalBoard f(flip_fen(c.fen));
        EXPECT_EQ(c.f(f.pos, ~c.strong), c.expected) << flip_fen(c.fen);
    }
}

TEST(EndgameFunctions, PushTablesAndKeys) {
    tables_init();
    EXPECT_EQ(PushToEdges[A1], 90);
    EXPECT_EQ(PushToEdges[D4], 28);
    EXPECT_EQ(PushToCorners[A1], 7 * 420);
    EXPECT_EQ(PushToCorners[A8], 0);
    EvalBoard b("4k3/4r3/8/8/8/8/4P3/4K2R w - - 0 1");
    EXPECT_EQ(endgame_keys[9][0], b.pos.st->materialHash); // "KRPkr"
    EvalBoard f(flip_fen("4k3/4r3/8/8/8/8/4P3/4K2R w - - 0 1"));
    EXPECT_EQ(endgame_keys[9][1], f.pos.st->materialHash);
}

} // namespace
} // namespace vexmir
