// Self-play openings: the Chess960 starting positions by number, and Chess960 games that datagen
// plays, stores, replays and re-scores by Chess960 rules without leaking them into other games.
// Self-play endings: the win and draw adjudication and the ply limit, each settable and each off.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "control/startup.h"
#include "train/dataset.h"
#include "train/gamefile.h"
#include "train/relabel.h"
#include "train/selfplay.h"
#include "train_test_util.h"

namespace vexmir {
namespace {

std::set<std::string> all_chess960_starts() {
    std::set<std::string> out;
    for (int i = 0; i < 960; ++i)
        out.insert(chess960_start_fen(i));
    return out;
}

std::vector<std::uint8_t> encoded(const GameRecord& g) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(game_encode(g, out));
    return out;
}

bool replays_whole(const GameRecord& g) {
    return game_replay(g, [](const ReplayedPosition&) { return true; }) == int(g.plies.size());
}

int castling_moves(const GameRecord& g) {
    int n = 0;
    game_replay(g, [&](const ReplayedPosition& rp) {
        n += move_type(rp.move) == MOVE_CASTLING;
        return true;
    });
    return n;
}

std::string castling_field(const std::string& fen) {
    const std::size_t from = fen.find(' ', fen.find(' ') + 1) + 1;
    return fen.substr(from, fen.find(' ', from) - from);
}

TEST(Chess960Start, NumberingAndEveryStartIsASoundPosition) {
    tables_init();
    const struct {
        int index;
        const char* fen;
    } known[] = {
        {0, "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1"},
        {1, "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w HFhf - 0 1"},
        {518, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1"},
        {959, "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1"},
    };
    for (const auto& k : known)
        EXPECT_EQ(chess960_start_fen(k.index), k.fen) << k.index;

    EXPECT_EQ(all_chess960_starts().size(), 960u);
    for (int i = 0; i < 960; ++i) {
        const std::string fen = chess960_start_fen(i);
        ASSERT_TRUE(fen_is_valid(fen.c_str(), nullptr)) << fen;
        PlyState st[2];
        Position pos;
        pos.st = st + 1;
        pos_set(pos, fen.c_str(), true);
        // The engine reads all four rights and writes the FEN back as it was given.
        EXPECT_EQ(pos.st->castleRights, 15) << fen;
        char buf[FEN_BUFFER_SIZE];
        pos_fen(pos, buf);
        EXPECT_EQ(fen, buf);

        const Bitboard bishops = color_type_set(pos, WHITE, BISHOP);
        ASSERT_EQ(popcount(bishops), 2) << fen;
        const int b1 = lsb(bishops), b2 = lsb(bishops & (bishops - 1));
        EXPECT_NE((file_of(b1) + rank_of(b1)) % 2, (file_of(b2) + rank_of(b2)) % 2) << fen;
        const Bitboard rooks = color_type_set(pos, WHITE, ROOK);
        const int king = file_of(lsb(color_type_set(pos, WHITE, KING)));
        EXPECT_LT(file_of(lsb(rooks)), king) << fen;
        EXPECT_GT(file_of(lsb(rooks & (rooks - 1))), king) << fen;
        for (int f = 0; f < 8; ++f)
            EXPECT_EQ(pos.board[56 + f], pos.board[f] + 8) << fen; // Black mirrors White
    }
}

// The engine prints its searches on standard output, where the test runner writes its messages:
// engine work runs inside this guard and the checks after it.
struct QuietStdout {
    int saved;
    QuietStdout() : saved(dup(1)) {
        std::fflush(stdout);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

SelfplayConfig chess960_config(int percent) {
    SelfplayConfig c;
    c.seed = 3;
    c.nodes = 300;
    c.chess960Percent = percent;
    c.randomPlies = 0;
    return c;
}

TEST(Selfplay, Chess960GamesMatchDatagenReplayAndRelabelBack) {
    // datagen's first worker plays the games this process plays for the same settings.
    const std::string dir = temp_path("sp_960"), file = dir + "/selfplay-s3-w0.vxg";
    ASSERT_EQ(run({VEXMIR_BUILD_DIR "/datagen", "--out", dir, "--threads", "1", "--nodes", "300", "--seed", "3",
                   "--positions", "500", "--random-plies", "0", "--chess960-percent", "100"}),
              0);
    std::vector<GameRecord> games;
    ASSERT_GT(game_read_file(file.c_str(), games), 2);

    const SelfplayConfig config = chess960_config(100);
    RelabelConfig same;
    same.engine = config;
    std::vector<GameRecord> played, relabelled;
    {
        QuietStdout quiet;
        ASSERT_TRUE(selfplay_engine_init(config));
        for (std::size_t i = 0; i < games.size(); ++i) {
            played.push_back(selfplay_game(config, 0, i));
            relabelled.push_back(relabel_game(same, games[i], i));
        }
    }
    const std::set<std::string> starts = all_chess960_starts();
    int castles = 0;
    for (std::size_t i = 0; i < games.size(); ++i) {
        const GameRecord& g = games[i];
        EXPECT_EQ(encoded(played[i]), encoded(g)) << i;
        EXPECT_TRUE(g.chess960) << i;
        EXPECT_EQ(starts.count(g.fen), 1u) << g.fen;
        EXPECT_TRUE(replays_whole(g)) << i;
        castles += castling_moves(g);
        // Re-scoring sets the position up by the record's flag, so the same search finds the same scores.
        EXPECT_EQ(encoded(relabelled[i]), encoded(g)) << i;
    }
    EXPECT_GT(castles, 0); // king-takes-rook moves were stored and replayed

    // The trainer's loader replays every game to its end.
    TrainingSet train;
    std::vector<PackedPosition> val;
    DataStats stats;
    ASSERT_TRUE(load_dataset({file}, DataFilter{}, 1, train, val, stats));
    EXPECT_EQ(stats.damaged, 0u);
    EXPECT_GT(stats.kept, 0u);
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

TEST(Selfplay, MixedGamesDoNotDependOnTheGamesBefore) {
    // Each game sets the Chess960 rules it needs: played in reverse order, every game comes out the same.
    SelfplayConfig config = chess960_config(50);
    config.randomPlies = 2;
    config.openings = {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1"};
    std::vector<GameRecord> forward, backward(8);
    {
        QuietStdout quiet;
        ASSERT_TRUE(selfplay_engine_init(config));
        for (int i = 0; i < 8; ++i)
            forward.push_back(selfplay_game(config, 1, std::uint64_t(i)));
        for (int i = 7; i >= 0; --i)
            backward[std::size_t(i)] = selfplay_game(config, 1, std::uint64_t(i));
    }
    int kinds[2] = {};
    for (int i = 0; i < 8; ++i) {
        const GameRecord& g = forward[std::size_t(i)];
        EXPECT_EQ(encoded(backward[std::size_t(i)]), encoded(g)) << i;
        EXPECT_TRUE(replays_whole(g)) << i;
        kinds[g.chess960]++;
        // Standard games keep standard castling letters.
        if (!g.chess960) {
            EXPECT_EQ(castling_field(g.fen).find_first_not_of("KQkq-"), std::string::npos) << g.fen;
        }
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
}

TEST(Selfplay, AdjudicationRulesAndPlayingOut) {
    const char* rookUp = "4k3/8/8/8/8/8/8/R3K3 w - - 0 1";
    const char* level = "4k3/pp4pp/8/8/8/8/PP4PP/4K3 w - - 0 1";
    const struct {
        const char* fen;
        int winCp, winPlies, drawPly, drawCp, drawPlies, maxPlies;
        int plies;           // the game's length, or -1 for "longer than the adjudication"
        std::uint8_t result;
    } cases[] = {
        {rookUp, 100, 6, 80, 10, 0, 60, 6, RESULT_WHITE_WIN}, // a rook up is beyond 100 cp for six plies
        {rookUp, 100, 0, 80, 10, 0, 60, -1, 0},               // played on: mate or the ply limit
        {level, 2500, 0, 0, 30000, 4, 60, 4, RESULT_DRAW},    // any score counts as level here
        {level, 2500, 0, 10, 30000, 4, 60, 10, RESULT_DRAW},  // ... but not before ply 10
        {level, 2500, 0, 0, 30000, 0, 20, 20, RESULT_DRAW},   // played out to the ply limit
    };
    for (const auto& c : cases) {
        SelfplayConfig config;
        config.nodes = 300;
        config.randomPlies = 0;
        config.bookPercent = 100;
        config.openingMaxCp = 30000;
        config.openings = {c.fen};
        config.winCp = c.winCp;
        config.winPlies = c.winPlies;
        config.drawPly = c.drawPly;
        config.drawCp = c.drawCp;
        config.drawPlies = c.drawPlies;
        config.maxPlies = c.maxPlies;
        GameRecord g;
        {
            QuietStdout quiet;
            ASSERT_TRUE(selfplay_engine_init(config));
            g = selfplay_game(config, 0, 0);
        }
        EXPECT_EQ(g.fen, c.fen);
        if (c.plies >= 0) {
            EXPECT_EQ(int(g.plies.size()), c.plies) << c.fen << " " << c.winPlies << " " << c.drawPlies;
            EXPECT_EQ(g.result, c.result) << c.fen;
        } else {
            EXPECT_GT(int(g.plies.size()), 6) << c.fen;
            EXPECT_LE(int(g.plies.size()), c.maxPlies) << c.fen;
            EXPECT_NE(g.result, RESULT_BLACK_WIN) << c.fen;
        }
    }

    // datagen takes the same settings from its command line.
    const std::string dir = temp_path("sp_adj"), file = dir + "/selfplay-s5-w0.vxg";
    ASSERT_EQ(run({VEXMIR_BUILD_DIR "/datagen", "--out", dir, "--threads", "1", "--nodes", "200", "--seed", "5",
                   "--positions", "12", "--random-plies", "0", "--win-plies", "0", "--draw-ply", "0",
                   "--draw-cp", "30000", "--draw-plies", "3"}),
              0);
    std::vector<GameRecord> games;
    ASSERT_EQ(game_read_file(file.c_str(), games), 4);
    for (const GameRecord& g : games) {
        EXPECT_EQ(g.plies.size(), 3u);
        EXPECT_EQ(g.result, RESULT_DRAW);
    }
    std::remove(file.c_str());
    rmdir(dir.c_str());
}

} // namespace
} // namespace vexmir
