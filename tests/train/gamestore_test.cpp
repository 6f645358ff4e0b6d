// The training set's game store: the positions it makes are those that packing every replayed
// position would have given, special moves and Chess960 castling included.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "train/dataset.h"
#include "train/gamefile.h"
#include "train/packed.h"

namespace vexmir {
namespace {

std::string temp_path(const std::string& name) {
    return testing::TempDir() + "vexmir_store_" + std::to_string(getpid()) + "_" + name;
}

struct MoveKinds {
    int castling = 0, enPassant = 0, promotions = 0, promotionCaptures = 0, captures = 0;
};

// A game that plays a castling, en passant or promotion (one of them at random) whenever one is
// legal and captures often, with now and then a ply without a score, so the kept positions have
// gaps, leading and trailing ones included.
GameRecord eventful_game(const char* fen, bool chess960, std::uint64_t seed, int plies, MoveKinds& kinds) {
    std::mt19937_64 rng(seed);
    GameRecord g;
    g.fen = fen;
    g.chess960 = chess960;
    g.result = std::uint8_t(rng() % 3);
    std::vector<PlyState> stack(std::size_t(plies) + 2);
    Position pos;
    pos.st = stack.data();
    pos_set(pos, fen, chess960);
    for (int i = 0; i < plies; ++i) {
        ScoredMove moves[256];
        const int n = int(generate_legal(pos, moves) - moves);
        if (n == 0)
            break;
        std::vector<Move> special;
        for (int k = 0; k < n; ++k)
            if (move_type(moves[k].move) != MOVE_NORMAL || (is_capture(pos, moves[k].move) && rng() % 3 == 0))
                special.push_back(moves[k].move);
        const Move m = special.empty() ? moves[rng() % std::uint64_t(n)].move : special[rng() % special.size()];
        kinds.castling += move_type(m) == MOVE_CASTLING;
        kinds.enPassant += move_type(m) == MOVE_EN_PASSANT;
        kinds.promotions += move_type(m) == MOVE_PROMOTION;
        kinds.promotionCaptures += move_type(m) == MOVE_PROMOTION && is_capture(pos, m);
        kinds.captures += is_capture(pos, m);
        const bool scored = i % 7 != 0 && rng() % 5 != 0;
        g.plies.push_back({std::uint16_t(m), scored ? std::int16_t(int(rng() % 2001) - 1000) : GAME_NO_SCORE});
        do_move(pos, m, gives_check(pos, m));
        pos.plyCount++;
    }
    return g;
}

// What the loader packed before it kept games: every replayed position that passes the filter (here
// only the score), packed whole, in file order; rights gets whether each has castling rights.
std::vector<PackedPosition> packed_positions(const std::vector<GameRecord>& games, std::vector<bool>& rights) {
    std::vector<PackedPosition> out;
    for (const GameRecord& g : games)
        game_replay(g, [&](const ReplayedPosition& rp) {
            if (rp.score == GAME_NO_SCORE)
                return true;
            PackedPosition pp;
            pack_position(*rp.pos, pp);
            pp.score = rp.score;
            pp.ply = std::uint16_t(rp.ply);
            const bool white = rp.pos->toMove == WHITE;
            pp.result = rp.result == RESULT_DRAW ? 1 : (rp.result == RESULT_WHITE_WIN) == white ? 2 : 0;
            out.push_back(pp);
            rights.push_back(rp.pos->st->castleRights != 0);
            return true;
        });
    return out;
}

TEST(GameStore, MakesThePositionsThatPackingTheReplayGave) {
    tables_init();
    // Ordinary chess; Chess960 with the king castling onto its rook's square (g-side) and past it;
    // pawns about to promote and an en passant capture on the first move; and a damaged game whose
    // replay stops early.
    struct Start {
        const char* fen;
        bool chess960;
    };
    const Start starts[] = {
        {StartFEN, false},
        {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true},
        {"nrkbbqrn/pppppppp/8/8/8/8/PPPPPPPP/NRKBBQRN w GBgb - 0 1", true},
        {"r1n1k3/1P4p1/8/3pP3/8/8/1p4P1/R1N1K3 w - d6 0 1", false},
    };
    MoveKinds kinds;
    std::vector<std::vector<GameRecord>> files(2);
    for (int k = 0; k < 16; ++k) {
        const Start& s = starts[k % 4];
        files[std::size_t(k / 8)].push_back(eventful_game(s.fen, s.chess960, std::uint64_t(40 + k), 90, kinds));
    }
    files[1][2].plies[30].move = std::uint16_t(make_move(A1, A1));
    ASSERT_GT(kinds.castling, 0);
    ASSERT_GT(kinds.enPassant, 0);
    ASSERT_GT(kinds.promotions, 0);
    ASSERT_GT(kinds.promotionCaptures, 0);
    ASSERT_GT(kinds.captures, 0);

    std::vector<std::string> paths;
    std::vector<GameRecord> all;
    for (std::size_t f = 0; f < files.size(); ++f) {
        paths.push_back(temp_path("fixture" + std::to_string(f) + ".vxg"));
        const int fd = open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (const GameRecord& g : files[f])
            ASSERT_TRUE(game_append(fd, g));
        close(fd);
        all.insert(all.end(), files[f].begin(), files[f].end());
    }
    std::vector<bool> rights; // by expected position: it has castling rights, so no mirror
    const std::vector<PackedPosition> expected = packed_positions(all, rights);

    DataFilter filter;
    filter.skipPlies = 0;
    filter.maxScore = 30000;
    filter.skipInCheck = false;
    filter.skipTactical = false;
    filter.mirror = true;
    filter.valPercent = 0;
    TrainingSet set;
    std::vector<PackedPosition> validation;
    DataStats stats;
    ASSERT_TRUE(load_dataset(paths, filter, 2, set, validation, stats));
    EXPECT_EQ(stats.damaged, 1u);
    ASSERT_EQ(set.stores.size(), 2u);
    ASSERT_EQ(set.positions(), expected.size());

    // Entry by entry, and a shuffled batch of all of them made together.
    std::vector<std::uint32_t> codes;
    set.fill_codes(codes);
    std::vector<PackedPosition> want;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        want.push_back(expected[i]);
        EXPECT_EQ(set.has_mirror(i), !rights[i]) << i;
        if (!rights[i]) {
            PackedPosition m;
            mirror_packed(expected[i], m);
            want.push_back(m);
        }
    }
    ASSERT_EQ(codes.size(), want.size());
    std::vector<std::size_t> shuffled(codes.size());
    for (std::size_t k = 0; k < shuffled.size(); ++k)
        shuffled[k] = k;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(3));
    std::vector<std::uint32_t> batchCodes;
    for (std::size_t k : shuffled)
        batchCodes.push_back(codes[k]);
    std::vector<PackedPosition> batch(codes.size());
    set.make_entries(batchCodes.data(), batchCodes.size(), batch.data());
    for (std::size_t k = 0; k < codes.size(); ++k) {
        PackedPosition scratch;
        ASSERT_EQ(std::memcmp(&set.entry(codes[k], scratch), &want[k], sizeof scratch), 0) << k;
        ASSERT_EQ(std::memcmp(&batch[k], &want[shuffled[k]], sizeof scratch), 0) << k;
    }
    for (const std::string& p : paths)
        std::remove(p.c_str());
}

} // namespace
} // namespace vexmir
