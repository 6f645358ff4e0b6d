// Relabelling: the games come back whole with the scores of the new searches, every input game is
// written once, and a rerun after a kill continues exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "control/startup.h"
#include "train/gamefile.h"
#include "train_test_util.h"

namespace vexmir {
namespace {

const std::string Relabel = VEXMIR_BUILD_DIR "/relabel";

// Self-play games to relabel, made once for all tests: two files, so the inputs run across files.
struct Fixture {
    std::string dir;
    std::vector<std::string> files;
    std::vector<GameRecord> games; // all files in order
};

const Fixture& fixture() {
    static Fixture f = [] {
        Fixture x;
        x.dir = temp_path("rl_input");
        const std::vector<std::string> args{VEXMIR_BUILD_DIR "/datagen",
                                            "--out",
                                            x.dir,
                                            "--threads",
                                            "2",
                                            "--nodes",
                                            "300",
                                            "--positions",
                                            "400",
                                            "--seed",
                                            "9",
                                            "--eval",
                                            "Hybrid"};
        EXPECT_EQ(run(args), 0);
        for (const char* name : {"/selfplay-s9-w0.vxg", "/selfplay-s9-w1.vxg"}) {
            x.files.push_back(x.dir + name);
            EXPECT_GT(game_read_file(x.files.back().c_str(), x.games), 0) << name;
        }
        return x;
    }();
    return f;
}

std::vector<std::string> relabel_args(const std::string& out, int threads, int nodes, int every = 1) {
    std::vector<std::string> a{Relabel, "--in"};
    a.insert(a.end(), fixture().files.begin(), fixture().files.end());
    for (const std::string& s : {std::string("--out"), out, std::string("--threads"), std::to_string(threads),
                                 std::string("--nodes"), std::to_string(nodes), std::string("--eval"),
                                 std::string("Hybrid"), std::string("--every"), std::to_string(every)})
        a.push_back(s);
    return a;
}

std::string worker_path(const std::string& dir, int w) {
    return dir + "/relabel-w" + std::to_string(w) + ".vxg";
}

// The games of all worker files of a run, each with the byte encoding that identifies it.
std::vector<std::vector<std::uint8_t>> written_games(const std::string& dir, int workers,
                                                     std::vector<GameRecord>* games = nullptr) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int w = 0; w < workers; ++w) {
        std::vector<GameRecord> g;
        EXPECT_GE(game_read_file(worker_path(dir, w).c_str(), g), 0) << w;
        for (const GameRecord& r : g) {
            out.emplace_back();
            EXPECT_TRUE(game_encode(r, out.back()));
        }
        if (games)
            games->insert(games->end(), g.begin(), g.end());
    }
    return out;
}

void remove_run(const std::string& dir, int workers) {
    for (int w = 0; w < workers; ++w)
        std::remove(worker_path(dir, w).c_str());
    std::remove((dir + "/relabel-settings.txt").c_str());
    rmdir(dir.c_str());
}

TEST(Relabel, AtTheSettingsOfTheGamesGivesBackEveryGameWithItsScores) {
    // datagen clears the tables before a game and keeps them along it, as relabel does, so the same
    // engine settings must find the same scores; three workers over two files must write each game once.
    const std::string out = temp_path("rl_same");
    ASSERT_EQ(run(relabel_args(out, 3, 300)), 0);
    std::vector<std::vector<std::uint8_t>> written = written_games(out, 3), expected;
    for (const GameRecord& g : fixture().games) {
        expected.emplace_back();
        ASSERT_TRUE(game_encode(g, expected.back()));
    }
    ASSERT_GT(expected.size(), 3u);
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    remove_run(out, 3);
}

TEST(Relabel, NewScoresKeepTheGamesAndAResumedRunContinuesExactly) {
    tables_init(); // the replay below runs in this process
    const std::string straight = temp_path("rl_straight"), resumed = temp_path("rl_resumed"),
                      single = temp_path("rl_single");
    ASSERT_EQ(run(relabel_args(straight, 2, 700)), 0);
    ASSERT_EQ(run(relabel_args(resumed, 2, 700)), 0);
    // As a killed run leaves them: worker 0 torn inside its last record, worker 1 one record short
    // and then torn in a record's header.
    const std::vector<std::uint8_t> w0 = file_bytes(worker_path(resumed, 0));
    ASSERT_EQ(truncate(worker_path(resumed, 0).c_str(), off_t(w0.size() - 9)), 0);
    std::vector<std::uint8_t> lastW1;
    {
        std::vector<GameRecord> g;
        ASSERT_GT(game_read_file(worker_path(resumed, 1).c_str(), g), 1);
        ASSERT_TRUE(game_encode(g.back(), lastW1));
    }
    const off_t w1Size = off_t(file_bytes(worker_path(resumed, 1)).size());
    ASSERT_EQ(truncate(worker_path(resumed, 1).c_str(), w1Size - off_t(lastW1.size()) + 5), 0);
    ASSERT_EQ(run(relabel_args(resumed, 2, 700)), 0);
    for (int w = 0; w < 2; ++w)
        EXPECT_EQ(file_bytes(worker_path(straight, w)), file_bytes(worker_path(resumed, w))) << w;

    // A game's scores depend only on the game, so one worker writes the same games.
    ASSERT_EQ(run(relabel_args(single, 1, 700)), 0);
    std::vector<GameRecord> games;
    std::vector<std::vector<std::uint8_t>> a = written_games(straight, 2, &games),
                                           b = written_games(single, 1);
    const std::vector<std::vector<std::uint8_t>> singleRun = b;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // Same start, moves and result as an input game; the scores are new ones.
    ASSERT_EQ(games.size(), fixture().games.size());
    std::size_t changed = 0, plies = 0;
    for (const GameRecord& g : games) {
        const auto in =
            std::find_if(fixture().games.begin(), fixture().games.end(), [&](const GameRecord& x) {
                if (x.fen != g.fen || x.plies.size() != g.plies.size())
                    return false;
                return std::equal(x.plies.begin(), x.plies.end(), g.plies.begin(),
                                  [](const GamePly& p, const GamePly& q) { return p.move == q.move; });
            });
        ASSERT_NE(in, fixture().games.end());
        EXPECT_EQ(in->result, g.result);
        for (std::size_t i = 0; i < g.plies.size(); ++i) {
            EXPECT_NE(g.plies[i].score, GAME_NO_SCORE);
            changed += g.plies[i].score != in->plies[i].score;
        }
        plies += g.plies.size();
    }
    EXPECT_GT(changed, plies / 4);

    // The directory now holds a run with other settings; relabel refuses to add to it.
    EXPECT_NE(run(relabel_args(single, 1, 300)), 0);
    EXPECT_EQ(written_games(single, 1), singleRun);
    remove_run(straight, 2);
    remove_run(resumed, 2);
    remove_run(single, 1);
}

TEST(Relabel, WithAStepTheSearchedPliesAlternateBetweenGames) {
    const std::string out = temp_path("rl_every");
    ASSERT_EQ(run(relabel_args(out, 1, 300, 2)), 0);
    std::vector<GameRecord> games;
    written_games(out, 1, &games);
    ASSERT_EQ(games.size(), fixture().games.size());
    // Game i is searched at the plies of i's parity: an even step still sees both sides to move.
    for (std::size_t i = 0; i < games.size(); ++i)
        for (std::size_t k = 0; k < games[i].plies.size(); ++k)
            EXPECT_EQ(games[i].plies[k].score == GAME_NO_SCORE, k % 2 != i % 2)
                << "game " << i << " ply " << k;
    remove_run(out, 1);
}

} // namespace
} // namespace vexmir
