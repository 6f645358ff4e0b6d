// libFuzzer target for the training tools' readers. The input is read both as a game file (.vxg)
// and as PGN text. Every game a reader hands out is replayed; a PGN game must also survive the
// round trip through the game-file encoding unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "fuzz_util.h"
#include "train/gamefile.h"
#include "train/pgn.h"

using namespace vexmir;

namespace {

QuietOutput quiet;

// Counts the callbacks itself and compares that with what game_replay returns. A negative result
// passes both checks, so a game that cannot be replayed is tolerated; any other result has to
// equal the count.
void replay(const GameRecord& game) {
    long positions = 0;
    int n = game_replay(game, [&](const ReplayedPosition& rp) {
        // The moves are thrown away: the call is there to run the generator on each replayed
        // position.
        ScoredMove list[MAX_MOVES];
        (void)generate_legal(*rp.pos, list);
        ++positions;
        return true;
    });
    fuzz_check(n < 0 || n == positions, "replay count differs from the positions visited");
    fuzz_check(n <= int(game.plies.size()), "replay visited more positions than the game has");
}

bool same_game(const GameRecord& a, const GameRecord& b) {
    // Sizes are compared before the loop, which indexes both ply lists with the bounds of a.
    if (a.fen != b.fen || a.chess960 != b.chess960 || a.result != b.result ||
        a.plies.size() != b.plies.size())
        return false;
    for (std::size_t i = 0; i < a.plies.size(); ++i)
        if (a.plies[i].move != b.plies[i].move || a.plies[i].score != b.plies[i].score)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet.begin();
    const std::string path = fuzz_scratch_dir() + "/games.vxg";
    if (fuzz_write_file(path, data, size)) {
        std::vector<GameRecord> games;
        std::size_t validBytes = 0;
        long n = game_read_file(path.c_str(), games, &validBytes);
        // A negative return fails here as well, since a vector's size is never negative: even a
        // malformed file has to yield a count.
        fuzz_check(n == long(games.size()) && validBytes <= size, "game file counts disagree");
        for (const GameRecord& g : games)
            replay(g);
    }

    PgnStats stats;
    std::vector<GameRecord> games =
        pgn_read_string(std::string(reinterpret_cast<const char*>(data), size), &stats);
    fuzz_check(stats.written == long(games.size()), "PGN counts disagree");
    std::vector<std::uint8_t> record;
    for (const GameRecord& g : games) {
        replay(g);
        // record is reused for each game. The offset test below therefore also fails if an
        // encoding leaves bytes of an earlier game behind.
        fuzz_check(game_encode(g, record), "a PGN game could not be stored");
        std::size_t offset = 0;
        GameRecord back;
        fuzz_check(game_decode(record.data(), record.size(), offset, back) && offset == record.size() &&
                       same_game(g, back),
                   "a PGN game changed in the game-file round trip");
    }

    // The file reader goes through its block buffer rather than one string.
    if (std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb")) {
        // The stream is opened for reading only, so the const_cast never leads to a write into the
        // input. If fmemopen returns null, this comparison is skipped.
        PgnReader reader;
        pgn_open_file(reader, f);
        GameRecord g;
        long fromFile = 0;
        while (pgn_next_game(reader, g))
            ++fromFile;
        std::fclose(f);
        // Only the number of games is compared here, not their contents.
        fuzz_check(fromFile == long(games.size()), "PGN from a file and from a string differ");
    }
    quiet.end();
    return 0;
}
