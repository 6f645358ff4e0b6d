// Game files: what is written reads back as the same positions, torn and damaged records are
// recognised, and the self-play program is deterministic and resumes where it stopped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "train/selfplay.h"
#include "train_test_util.h"

namespace vexmir {
namespace {

// A game of random legal moves with random scores, and the FEN of every position before a move,
// computed while the game is made.
struct MadeGame {
    GameRecord record;
    // fens[i] is the position in which record.plies[i] was played, so both lists have the same
    // length even when the game ends early.
    std::vector<std::string> fens;
};

// The same seed and length give the same game, since the generator's sequence is fixed by the C++
// standard and no library distribution is used. The game is shorter than plies if mate or
// stalemate comes first. The result is random and has nothing to do with the final position.
MadeGame random_game(std::uint64_t seed, int plies) {
    tables_init();
    std::mt19937_64 rng(seed);
    MadeGame g;
    g.record.fen = StartFEN;
    g.record.result = std::uint8_t(rng() % 3);
    // Sized once up front, because pos.st points into it and a reallocation would leave that
    // pointer dangling.
    std::vector<PlyState> stack(std::size_t(plies) + 2);
    Position pos;
    pos.st = stack.data();
    pos_set(pos, StartFEN, false);
    for (int i = 0; i < plies; ++i) {
        ScoredMove moves[256];
        const int n = int(generate_legal(pos, moves) - moves);
        if (n == 0)
            break;
        char fen[FEN_BUFFER_SIZE];
        // Taken before do_move, so the FEN belongs to the position the move is chosen in.
        pos_fen(pos, fen);
        g.fens.emplace_back(fen);
        const Move m = moves[rng() % std::uint64_t(n)].move;
        // The cast to int comes before the subtraction, which would wrap around in unsigned
        // arithmetic. Scores run from -2000 to 2000.
        g.record.plies.push_back({std::uint16_t(m), std::int16_t(int(rng() % 4001) - 2000)});
        do_move(pos, m, gives_check(pos, m));
        pos.plyCount++;
    }
    return g;
}

// Collects one FEN, and on request one score, per position handed out by game_replay. Returning
// true asks for the next position. A replay that breaks off gives a shorter list and no error,
// which ReplayStopsAtAMoveThatIsNotLegal relies on.
std::vector<std::string> replayed_fens(const GameRecord& g, std::vector<std::int16_t>* scores = nullptr) {
    std::vector<std::string> out;
    game_replay(g, [&](const ReplayedPosition& rp) {
        char fen[FEN_BUFFER_SIZE];
        pos_fen(*rp.pos, fen);
        out.emplace_back(fen);
        if (scores)
            scores->push_back(rp.score);
        return true;
    });
    return out;
}

TEST(GameFile, WrittenGamesReadBackAsTheirPositions) {
    const std::string path = temp_path("roundtrip.vxg");
    // The file is opened with O_APPEND and without O_TRUNC, so games left by an earlier run would
    // be read back as extra ones.
    std::remove(path.c_str());
    std::vector<MadeGame> made;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 6; ++i) {
        // Six games asked to run for 40, 70, 100, 130, 160 and 190 plies, each from its own seed.
        made.push_back(random_game(100 + std::uint64_t(i), 40 + 30 * i));
        ASSERT_TRUE(game_append(fd, made.back().record));
    }
    close(fd);

    std::vector<GameRecord> games;
    ASSERT_EQ(game_read_file(path.c_str(), games), 6);
    for (std::size_t i = 0; i < games.size(); ++i) {
        EXPECT_EQ(games[i].fen, made[i].record.fen);
        EXPECT_EQ(games[i].result, made[i].record.result);
        std::vector<std::int16_t> scores;
        EXPECT_EQ(replayed_fens(games[i], &scores), made[i].fens) << "game " << i;
        ASSERT_EQ(scores.size(), made[i].record.plies.size());
        for (std::size_t k = 0; k < scores.size(); ++k)
            EXPECT_EQ(scores[k], made[i].record.plies[k].score);
    }
    std::remove(path.c_str());
}

TEST(DataSet, PositionLimitKeepsTheFirstEntriesInFileOrder) {
    std::vector<std::string> files;
    for (int f = 0; f < 2; ++f) {
        files.push_back(temp_path("limit" + std::to_string(f) + ".vxg"));
        const int fd = open(files.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Seeds 100 to 103 go into the first file and 110 to 113 into the second, so no game is
        // made twice from one seed.
        for (int g = 0; g < 4; ++g)
            ASSERT_TRUE(game_append(fd, random_game(std::uint64_t(100 + 10 * f + g), 40).record));
        close(fd);
    }
    for (const bool mirror : {false, true}) {
        DataFilter filter;
        // Nothing is set aside for validation, so a limit can be compared with the size of the
        // training set alone.
        filter.valPercent = 0;
        filter.mirror = mirror;
        TrainingSet all;
        std::vector<PackedPosition> val;
        DataStats stats;
        ASSERT_TRUE(load_dataset(files, filter, 2, all, val, stats));
        ASSERT_GT(all.size(), 60u);
        std::vector<std::uint32_t> allCodes, cutCodes;
        all.fill_codes(allCodes);
        // Limits inside the first file, inside the second and beyond both; with mirrors (the random
        // games lose their castling rights) also one that ends between a position and its mirror.
        std::vector<std::size_t> limits = {7, all.size() - 5, all.size() + 100};
        if (mirror) {
            // More entries than positions means that mirrors were made. Without one, find_if would
            // return end() and the limit would fall behind the last entry.
            ASSERT_GT(all.size(), all.positions());
            // The low bit of a code marks a mirrored entry. If the first one sits at index k, a
            // limit of k keeps entries 0 to k - 1 and drops exactly that mirror.
            const auto firstMirror = std::find_if(allCodes.begin(), allCodes.end(), [](std::uint32_t c) { return c & 1; });
            limits.push_back(std::size_t(firstMirror - allCodes.begin()));
        }
        for (const std::size_t limit : limits) {
            filter.maxPositions = limit;
            TrainingSet cut;
            DataStats s;
            ASSERT_TRUE(load_dataset(files, filter, 2, cut, val, s));
            // A limit beyond both files has no effect and must give the whole set, hence the
            // min().
            ASSERT_EQ(cut.size(), std::min(limit, all.size())) << limit;
            cut.fill_codes(cutCodes);
            for (std::size_t k = 0; k < cut.size(); ++k) {
                // Two separate buffers, so that the entries from both sets can be held side by
                // side for the comparison.
                PackedPosition a, b;
                EXPECT_EQ(std::memcmp(&cut.entry(cutCodes[k], a), &all.entry(allCodes[k], b), sizeof a), 0)
                    << limit << " " << k;
            }
        }
    }
    for (const std::string& f : files)
        std::remove(f.c_str());
}

TEST(GameFile, TornAndDamagedRecordsEndTheSoundPart) {
    std::vector<std::uint8_t> a, b;
    ASSERT_TRUE(game_encode(random_game(1, 30).record, a));
    ASSERT_TRUE(game_encode(random_game(2, 30).record, b));
    std::vector<std::uint8_t> data = a;
    data.insert(data.end(), b.begin(), b.end());

    struct Case {
        const char* what;
        std::size_t cutAt;  // keep this many bytes (0 = all)
        long flipByte;      // offset of a byte to change (-1 = none)
        int games;
    };
    const Case cases[] = {
        {"both sound", 0, -1, 2},
        {"second torn", a.size() + b.size() / 2, -1, 1},
        {"second's header only", a.size() + 6, -1, 1},
        {"second's payload damaged", 0, long(a.size() + 20), 1},
        {"first's magic damaged", 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d = data;
        if (c.cutAt)
            d.resize(c.cutAt);
        // XOR with a nonzero value is certain to change the byte, whatever it held before.
        if (c.flipByte >= 0)
            d[std::size_t(c.flipByte)] ^= 0x5A;
        std::size_t offset = 0;
        int n = 0;
        GameRecord g;
        // Decoding goes on from offset until a record is refused. There is no search for a later
        // sound record: with the first one damaged, the intact second is not found either and the
        // count is 0.
        while (game_decode(d.data(), d.size(), offset, g))
            n++;
        EXPECT_EQ(n, c.games) << c.what;
        // A refused record must not move offset, which therefore ends right behind the last sound
        // record: 0, a.size() or the full length for 0, 1 or 2 games. That is where a damaged file
        // can be cut.
        EXPECT_EQ(offset, n == 0 ? 0 : n == 1 ? a.size() : data.size()) << c.what;
    }
}

TEST(GameFile, ReadingAFileGivesWhatDecodingItsBytesGives) {
    // Records long enough that several straddle the reader's refills, then a torn one.
    std::mt19937_64 rng(11);
    std::vector<std::uint8_t> bytes, record;
    for (int i = 0; i < 12; ++i) {
        GameRecord g;
        g.fen = StartFEN;
        g.result = std::uint8_t(i % 3);
        // From 30000 plies in the first record to 41000 in the twelfth. Moves and scores are
        // random bits, which is enough here because the records are only decoded and not replayed.
        g.plies.resize(std::size_t(30000 + 1000 * i));
        for (GamePly& p : g.plies)
            p = {std::uint16_t(rng()), std::int16_t(rng())};
        ASSERT_TRUE(game_encode(g, record));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    const std::size_t sound = bytes.size();
    // record still holds the twelfth game after the loop, so this appends the first half of a
    // repeat of it as the torn one.
    bytes.insert(bytes.end(), record.begin(), record.begin() + std::ptrdiff_t(record.size() / 2));
    const std::string path = temp_path("long.vxg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);

    std::vector<GameRecord> read;
    std::size_t valid = 0;
    ASSERT_EQ(game_read_file(path.c_str(), read, &valid), 12);
    // Only the bytes of the twelve whole records count as valid; the torn half is left out.
    EXPECT_EQ(valid, sound);
    std::size_t offset = 0;
    // Decodes the same bytes from memory as the reference. offset carries over from game to game,
    // so both sides stay in step.
    for (const GameRecord& r : read) {
        GameRecord g;
        ASSERT_TRUE(game_decode(bytes.data(), bytes.size(), offset, g));
        EXPECT_EQ(r.result, g.result);
        ASSERT_EQ(r.plies.size(), g.plies.size());
        EXPECT_EQ(std::memcmp(r.plies.data(), g.plies.data(), g.plies.size() * sizeof(GamePly)), 0);
    }
    std::remove(path.c_str());
}

TEST(GameFile, ReplayStopsAtAMoveThatIsNotLegal) {
    MadeGame g = random_game(7, 20);
    g.record.plies[10].move = std::uint16_t(make_move(A1, H8)); // no piece can make it from the start
    // Positions 0 to 9 are handed out. The one before ply 10 is not, although it is sound itself,
    // because its move is refused first.
    EXPECT_EQ(replayed_fens(g.record).size(), 10u);
    g.record.fen = "not a position";
    // A start position that cannot be read gives -1, which differs from the 0 of a game with no
    // replayable move.
    EXPECT_EQ(game_replay(g.record, [](const ReplayedPosition&) { return true; }), -1);
}

TEST(Datagen, SameSeedSameGamesAndAResumedRunContinuesExactly) {
    tables_init(); // the replay below runs in this process
    const std::string exe = VEXMIR_BUILD_DIR "/datagen";
    const std::string straight = temp_path("dg_straight"), resumed = temp_path("dg_resumed");
    // The position count is a target for the whole run, not an addition to what is there: the
    // resumed directory gets 120 first and is then continued to the same 240 as the straight one.
    auto args = [&](const std::string& dir, const char* positions) {
        return std::vector<std::string>{exe, "--out", dir, "--threads", "2", "--nodes", "300",
                                        "--positions", positions, "--seed", "5", "--random-plies", "6"};
    };
    ASSERT_EQ(run(args(straight, "240")), 0);
    ASSERT_EQ(run(args(resumed, "120")), 0);
    // A torn record at the end, as a killed run leaves it, is cut off on resume.
    const std::string w0 = "/selfplay-s5-w0.vxg";
    {
        // Only the first worker's file gets the torn end, so the second shows a resume from an
        // undamaged file.
        std::FILE* f = std::fopen((resumed + w0).c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::fputs("VXG1 torn", f);
        std::fclose(f);
    }
    ASSERT_EQ(run(args(resumed, "240")), 0);

    for (const char* name : {"/selfplay-s5-w0.vxg", "/selfplay-s5-w1.vxg"}) {
        const std::vector<std::uint8_t> a = file_bytes(straight + name), b = file_bytes(resumed + name);
        // Two empty results would pass the comparison below.
        EXPECT_FALSE(a.empty()) << name;
        // Equality byte for byte means that the torn end is gone and that the games after the
        // break are the ones an unbroken run plays.
        EXPECT_EQ(a, b) << name;
        std::vector<GameRecord> games;
        EXPECT_GT(game_read_file((straight + name).c_str(), games), 0);
        std::size_t positions = 0;
        for (const GameRecord& g : games) {
            // Every recorded move replays, and every game has a result by the rules or adjudication.
            EXPECT_EQ(game_replay(g, [](const ReplayedPosition&) { return true; }), int(g.plies.size()));
            positions += g.plies.size();
        }
        // Two threads share the target of 240 positions, so each worker's file must hold at least
        // 120.
        EXPECT_GE(positions, 120u);
        std::remove((straight + name).c_str());
        std::remove((resumed + name).c_str());
    }
    // rmdir removes only empty directories, so the game files had to be deleted first.
    rmdir(straight.c_str());
    rmdir(resumed.c_str());
}

} // namespace
} // namespace vexmir
