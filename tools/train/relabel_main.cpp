// Re-scores stored games with other engine settings (a newer network, more nodes): forks one engine
// process per worker, each relabelling its share of the input games one at a time and appending
// them to its own file in the output directory. The games keep their start, moves and result. A
// rerun with the same arguments resumes: every worker keeps its sound games, cuts off a torn last
// record and continues with its next game.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/limits.h"
#include "control/startup.h"
#include "train/flags.h"
#include "train/gamefile.h"
#include "train/relabel.h"

using namespace vexmir;

namespace {

struct WorkerStats {
    std::atomic<std::uint64_t> games;
    std::atomic<std::uint64_t> positions;
};

volatile sig_atomic_t stopRequested = 0;
void on_signal(int) {
    stopRequested = 1;
}

void usage() {
    std::fputs(
        "usage: relabel --in FILE.vxg... --out DIR [--threads N] [--nodes N] [--eval Hybrid|Pure|Classical]\n"
        "               [--net FILE] [--tb DIRS] [--hash MB] [--every K]\n"
        "Writes the games of the input files to DIR with the scores of new searches at these\n"
        "settings; with --every K only every Kth position is searched, the others get no score.\n",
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

[[noreturn]] void run_worker(const RelabelConfig& config, const std::vector<GameRecord>& games, int worker,
                             int workers, std::size_t done, std::size_t validBytes, const std::string& path,
                             WorkerStats* stats) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(validBytes)) != 0) {
        std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
        std::_Exit(1);
    }
    // The search reports on standard output; a worker has no use for it.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        std::fflush(stdout);
        dup2(devnull, 1);
        close(devnull);
    }
    if (!selfplay_engine_init(config.engine))
        std::_Exit(1);
    std::size_t share = 0;
    for (std::uint64_t index = std::uint64_t(worker); index < games.size() && !stopRequested;
         index += std::uint64_t(workers)) {
        if (share++ < done)
            continue;
        // A stop request is seen between games: the game in hand is finished and kept.
        int searched = 0;
        const GameRecord g = relabel_game(config, games[index], index, &searched);
        if (!game_append(fd, g)) {
            std::fprintf(stderr, "Write to %s failed\n", path.c_str());
            std::_Exit(1);
        }
        stats->games++;
        stats->positions += std::uint64_t(searched);
    }
    close(fd);
    std::_Exit(0);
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
    std::uint64_t totalPositions = 0, donePositions = 0, doneGames = 0;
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
            donePositions += relabel_ply_count(config, index, games[index]);
        }
        done[std::size_t(w)] = written.size();
        doneGames += written.size();
    }

    auto* stats = static_cast<WorkerStats*>(mmap(nullptr, sizeof(WorkerStats) * std::size_t(workers),
                                                 PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stats == MAP_FAILED) {
        std::fputs("Could not allocate enough memory.\n", stderr);
        return 1;
    }
    for (int w = 0; w < workers; ++w)
        new (&stats[w]) WorkerStats{};

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    tables_init();
    std::vector<pid_t> pids;
    bool failed = false;
    for (int w = 0; w < workers; ++w) {
        const pid_t pid = fork();
        if (pid == 0)
            run_worker(config, games, w, workers, done[std::size_t(w)], validBytes[std::size_t(w)],
                       worker_file(outDir, w), &stats[w]);
        if (pid < 0) {
            std::fputs("Unable to start a worker\n", stderr);
            failed = true;
            break;
        }
        pids.push_back(pid);
    }

    const std::int64_t start = now_ms();
    std::uint64_t gamesNow = doneGames, positionsNow = donePositions;
    int running = int(pids.size());
    while (running > 0) {
        for (int k = 0; k < 20 && running > 0; ++k) {
            int status;
            const pid_t p = waitpid(-1, &status, WNOHANG);
            if (p > 0) {
                running--;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "\nworker %d ended abnormally\n", int(p));
                    failed = true;
                }
                continue;
            }
            if (stopRequested)
                for (pid_t c : pids)
                    kill(c, SIGTERM);
            usleep(100000);
        }
        std::uint64_t newGames = 0, newPositions = 0;
        for (int w = 0; w < workers; ++w) {
            newGames += stats[w].games;
            newPositions += stats[w].positions;
        }
        gamesNow = doneGames + newGames;
        positionsNow = donePositions + newPositions;
        const double secs = double(now_ms() - start) / 1000.0;
        const double rate = secs > 0 ? double(newPositions) / secs : 0;
        const double left =
            rate > 0 && totalPositions > positionsNow ? double(totalPositions - positionsNow) / rate : 0;
        std::fprintf(stderr, "\rgames %llu/%zu  positions %llu/%llu  %.0f pos/s  left %.0f min    ",
                     (unsigned long long)gamesNow, games.size(), (unsigned long long)positionsNow,
                     (unsigned long long)totalPositions, rate, left / 60);
    }
    std::fputc('\n', stderr);
    if (failed)
        return 1;
    return stopRequested ? 130 : 0;
}
