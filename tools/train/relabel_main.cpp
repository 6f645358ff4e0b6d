// Re-scores stored games with other engine settings (a newer network, more nodes): forks one engine
// process per worker, each relabelling its share of the input games one at a time and appending
// them to its own file in the output directory. The games keep their start, moves and result. A
// rerun with the same arguments resumes: every worker keeps its sound games, cuts off a torn last
// record and continues with its next game.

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
#include "train/relabel.h"
#include "train/workers.h"

using namespace vexmir;

namespace {

void usage() {
    std::fputs(
        "usage: relabel --in FILE.vxg... --out DIR [--threads N] [--nodes N] [--eval Hybrid|Pure|Classical]\n"
        "               [--net FILE] [--tb DIRS] [--hash MB] [--every K]\n"
        "Writes the games of the input files to DIR with the scores of new searches at these\n"
        "settings; with --every K only every Kth position is searched, the others get no score.\n"
        "Defaults: --threads 1 --nodes 5000 --eval Hybrid (the bundled network) --hash 16 --every 1.\n",
        stderr);
}

std::string worker_file(const std::string& dir, int worker) {
    return dir + "/relabel-w" + std::to_string(worker) + ".vxg";
}

// The settings a run's files depend on, one per line; a resumed run must match them.
std::string settings_text(const RelabelConfig& config, int workers, const std::vector<std::string>& inputs) {
    const SelfplayConfig& e = config.engine;
    std::string s = "threads " + std::to_string(workers) + "\nnodes " + std::to_string(e.nodes) + "\nhash " +
                    std::to_string(e.hashMb) + "\neval " + e.evalMode + "\nnet " + e.evalFile + "\ntb " +
                    e.tbPath + "\nevery " + std::to_string(config.every) + "\n";
    for (const std::string& in : inputs)
        s += "in " + in + "\n";
    return s;
}

// Writes the settings into DIR on the first run; false (with a message) when DIR holds a run with
// other ones, whose files a resume would extend with games of a different kind.
bool check_settings(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/relabel-settings.txt";
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        std::string old;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            old.append(buf, n);
        std::fclose(f);
        if (old == text)
            return true;
        std::fprintf(stderr, "%s holds a run with other settings (%s); use another directory\n", dir.c_str(),
                     path.c_str());
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "w");
    const bool ok = f && std::fputs(text.c_str(), f) >= 0;
    if (!f || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "Unable to write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool same_game(const GameRecord& a, const GameRecord& b) {
    if (a.fen != b.fen || a.chess960 != b.chess960 || a.result != b.result ||
        a.plies.size() != b.plies.size())
        return false;
    for (std::size_t i = 0; i < a.plies.size(); ++i)
        if (a.plies[i].move != b.plies[i].move)
            return false;
    return true;
}

// Relabels the worker's share of the games after the first done ones, which its file holds already
// in its first validBytes.
int run_worker(const RelabelConfig& config, const std::vector<GameRecord>& games, int worker, int workers,
               std::size_t done, std::size_t validBytes, const std::string& path, WorkerCounts& counts) {
    const int fd = game_open_append(path.c_str(), validBytes);
    if (fd < 0) {
        std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
        return 1;
    }
    if (!selfplay_engine_init(config.engine))
        return 1;
    std::size_t share = 0;
    for (std::uint64_t index = std::uint64_t(worker); index < games.size() && !workers_stop_requested();
         index += std::uint64_t(workers)) {
        if (share++ < done)
            continue;
        // A stop request is seen between games: the game in hand is finished and kept.
        int searched = 0;
        const GameRecord g = relabel_game(config, games[index], index, &searched);
        if (!game_append(fd, g)) {
            std::fprintf(stderr, "Write to %s failed\n", path.c_str());
            return 1;
        }
        counts.games++;
        counts.positions += std::uint64_t(searched);
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    RelabelConfig config;
    config.engine.evalMode = "Hybrid";
    std::string outDir;
    std::vector<std::string> inputs;
    int workers = 1;
    bool inFiles = false;
    for (Flags f(argc, argv); f.next();) {
        const bool isIn = f.is("--in");
        if (isIn)
            inputs.push_back(f.text());
        else if (inFiles && !f.is_flag())
            inputs.push_back(f.word());
        else if (f.is("--out"))
            outDir = f.text();
        else if (f.is("--threads"))
            workers = int(f.whole(1, 256));
        else if (f.is("--nodes"))
            config.engine.nodes = f.whole(1, 1000000000);
        else if (f.is("--hash"))
            config.engine.hashMb = int(f.whole(1, 4096));
        else if (f.is("--every"))
            config.every = int(f.whole(1, GAME_MAX_PLIES));
        else if (f.is("--eval"))
            config.engine.evalMode = f.text();
        else if (f.is("--net"))
            config.engine.evalFile = f.text();
        else if (f.is("--tb"))
            config.engine.tbPath = f.text();
        else {
            usage();
            return 2;
        }
        // Words after --in are input files up to the next flag.
        inFiles = isIn || (inFiles && !f.is_flag());
    }
    if (outDir.empty() || inputs.empty()) {
        usage();
        return 2;
    }

    std::vector<GameRecord> games;
    for (const std::string& in : inputs)
        if (game_read_file(in.c_str(), games) < 0) {
            std::fprintf(stderr, "Unable to read file %s\n", in.c_str());
            return 1;
        }
    if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Unable to create directory %s\n", outDir.c_str());
        return 1;
    }
    if (!check_settings(outDir, settings_text(config, workers, inputs)))
        return 1;

    // What each worker has written already must be the start of its share.
    std::vector<std::size_t> done(std::size_t(workers), 0), validBytes(std::size_t(workers), 0);
    std::vector<std::uint64_t> donePositions(std::size_t(workers), 0);
    std::uint64_t totalPositions = 0;
    for (std::size_t i = 0; i < games.size(); ++i)
        totalPositions += relabel_ply_count(config, i, games[i]);
    for (int w = 0; w < workers; ++w) {
        std::vector<GameRecord> written;
        const std::string path = worker_file(outDir, w);
        if (game_read_file(path.c_str(), written, &validBytes[std::size_t(w)]) < 0)
            continue;
        for (std::size_t j = 0; j < written.size(); ++j) {
            const std::size_t index = std::size_t(w) + j * std::size_t(workers);
            if (index >= games.size() || !same_game(written[j], games[index])) {
                std::fprintf(stderr, "%s does not hold the games of these inputs; use another directory\n",
                             path.c_str());
                return 1;
            }
            donePositions[std::size_t(w)] += relabel_ply_count(config, index, games[index]);
        }
        done[std::size_t(w)] = written.size();
    }

    tables_init();
    const WorkerRun run{.workers = workers, .totalGames = games.size(), .totalPositions = totalPositions};
    return workers_run(run, [&](int w, WorkerCounts& counts) {
        counts.games = done[std::size_t(w)];
        counts.positions = donePositions[std::size_t(w)];
        return run_worker(config, games, w, workers, done[std::size_t(w)], validBytes[std::size_t(w)],
                          worker_file(outDir, w), counts);
    });
}
