// Self-play data generation: forks one engine process per worker, each playing one game at a time
// with its own search tables, and appends finished games to its own file in the output directory.
// Rerunning with the same directory, seed and worker count resumes: every worker keeps its sound
// games, cuts off a torn last record and continues with its next game number.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/startup.h"
#include "train/flags.h"
#include "train/gamefile.h"
#include "train/selfplay.h"
#include "train/workers.h"

using namespace vexmir;

namespace {

// The defaults in parentheses are plain text, not read from SelfplayConfig, so a default changed
// there must be changed here too.
void usage() {
    std::fputs(
        "usage: datagen --out DIR [--threads N] [--positions N] [--nodes N] [--seed N] [--hash MB]\n"
        "               [--openings FILE] [--book-percent P] [--random-plies N] [--eval Classical|Hybrid|Pure]\n"
        "               [--net FILE] [--tb DIRS] [--opening-max-cp CP] [--chess960-percent P]\n"
        "               [--win-cp CP] [--win-plies N] [--draw-ply N] [--draw-cp CP] [--draw-plies N]\n"
        "               [--max-plies N]\n"
        "Plays self-play games until the files in DIR hold --positions positions in total.\n"
        "--chess960-percent games start from a Chess960 position, --book-percent of the others from\n"
        "an opening line, the rest from the start position; all then play --random-plies random plies.\n"
        "A game is adjudicated won when the score stays beyond --win-cp for --win-plies plies (2500, 6),\n"
        "drawn from ply --draw-ply on when |score| stays within --draw-cp for --draw-plies plies\n"
        "(80, 10, 12), and drawn at --max-plies (400). --win-plies 0 or --draw-plies 0 plays it out.\n",
        stderr);
}

// Seed 5 and worker 2 give DIR/selfplay-s5-w2.vxg. A rerun finds its earlier games by this name
// alone, so changing the pattern would make it start over.
std::string worker_file(const std::string& dir, std::uint64_t seed, int worker) {
    return dir + "/selfplay-s" + std::to_string(seed) + "-w" + std::to_string(worker) + ".vxg";
}

// Counts what the worker's file already holds, then plays and appends games until the file reaches
// target positions or a stop is requested. Returns 0 in both of those cases and 1 when the file
// cannot be opened or written or the engine does not start.
int run_worker(const SelfplayConfig& config, const std::string& path, int worker, std::uint64_t target,
               WorkerCounts& counts) {
    std::vector<GameRecord> games;
    std::size_t valid = 0;
    // A file that cannot be read, as on the first run, counts as holding no games.
    long have = game_read_file(path.c_str(), games, &valid);
    if (have < 0)
        have = 0;
    std::uint64_t positions = 0;
    for (const GameRecord& g : games)
        positions += g.plies.size();
    // Only the position count is needed from here on, so the old records are released before play
    // starts.
    games.clear();
    // Passing valid makes new records follow the last sound one rather than a torn one.
    const int fd = game_open_append(path.c_str(), valid);
    if (fd < 0) {
        std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
        return 1;
    }
    // Progress starts from the earlier games, so a resumed run reports totals for the whole file.
    counts.games = std::uint64_t(have);
    counts.positions = positions;

    if (!selfplay_engine_init(config))
        return 1;
    // Games are numbered from 0, so a file with 120 sound games continues with index 120. The
    // target is tested between games and may be passed: with 990 of 1000 positions, a game of 80
    // plies ends at 1070. A file already at its target gets no new game.
    for (std::uint64_t index = std::uint64_t(have); positions < target && !workers_stop_requested(); ++index) {
        // A stop request is seen between games: the game in hand is finished and kept.
        const GameRecord g = selfplay_game(config, worker, index);
        // The game is written before the counters move, so they cover only games handed to the
        // file successfully.
        if (!game_append(fd, g)) {
            std::fprintf(stderr, "Write to %s failed\n", path.c_str());
            return 1;
        }
        positions += g.plies.size();
        counts.games++;
        counts.positions = positions;
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    SelfplayConfig config;
    std::string outDir, openingFile;
    std::uint64_t threads = 1, target = 1000000;
    // Options may come in any order, and a repeated one overrides the earlier value. The two
    // arguments of whole are the smallest and largest value meant for that option.
    for (Flags f(argc, argv); f.next();) {
        if (f.is("--out"))
            outDir = f.text();
        else if (f.is("--threads"))
            threads = f.whole(1, 256);
        else if (f.is("--positions"))
            target = f.whole(1, UINT64_MAX);
        else if (f.is("--nodes"))
            config.nodes = f.whole(1, 1000000000);
        else if (f.is("--seed"))
            config.seed = f.whole(0, UINT64_MAX);
        else if (f.is("--hash"))
            config.hashMb = int(f.whole(1, 4096));
        else if (f.is("--openings"))
            openingFile = f.text();
        else if (f.is("--book-percent"))
            config.bookPercent = int(f.whole(0, 100));
        else if (f.is("--chess960-percent"))
            config.chess960Percent = int(f.whole(0, 100));
        else if (f.is("--random-plies"))
            config.randomPlies = int(f.whole(0, 40));
        else if (f.is("--opening-max-cp"))
            config.openingMaxCp = int(f.whole(0, 30000));
        else if (f.is("--win-cp"))
            config.winCp = int(f.whole(1, 30000));
        else if (f.is("--win-plies"))
            config.winPlies = int(f.whole(0, 1000));
        else if (f.is("--draw-ply"))
            config.drawPly = int(f.whole(0, 100000));
        else if (f.is("--draw-cp"))
            config.drawCp = int(f.whole(0, 30000));
        else if (f.is("--draw-plies"))
            config.drawPlies = int(f.whole(0, 1000));
        else if (f.is("--max-plies"))
            config.maxPlies = int(f.whole(1, 100000));
        else if (f.is("--eval"))
            config.evalMode = f.text();
        else if (f.is("--net"))
            config.evalFile = f.text();
        else if (f.is("--tb"))
            config.tbPath = f.text();
        else {
            usage();
            return 2;
        }
    }
    // The output directory is the only option without a default.
    if (outDir.empty()) {
        usage();
        return 2;
    }
    // An existing directory is accepted, since resuming relies on it. mkdir creates only the last
    // part of the path, so the parent must exist.
    if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Unable to create directory %s\n", outDir.c_str());
        return 1;
    }
    // The tables are built and the openings read once, before workers_run, so the forked workers
    // inherit both instead of repeating the work.
    tables_init();
    if (!openingFile.empty() && read_opening_file(openingFile.c_str(), config.openings) < 0) {
        std::fprintf(stderr, "Unable to open file %s\n", openingFile.c_str());
        return 1;
    }

    // The target is split evenly so that the set of games depends only on seed, target and workers.
    const WorkerRun run{.workers = int(threads), .totalPositions = target};
    return workers_run(run, [&](int w, WorkerCounts& counts) {
        // The first target % threads workers take one position more: 10 positions over 4 workers
        // give 3, 3, 2 and 2. With fewer positions than workers, some shares are 0 and those
        // workers play nothing.
        const std::uint64_t share = target / threads + (std::uint64_t(w) < target % threads ? 1 : 0);
        return run_worker(config, worker_file(outDir, config.seed, w), w, share, counts);
    });
}
