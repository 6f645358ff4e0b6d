// Self-play data generation: forks one engine process per worker, each playing one game at a time
// with its own search tables, and appends finished games to its own file in the output directory.
// Rerunning with the same directory, seed and worker count resumes: every worker keeps its sound
// games, cuts off a torn last record and continues with its next game number.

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
#include <cstring>
#include <string>
#include <vector>

#include "board/limits.h"
#include "control/startup.h"
#include "train/flags.h"
#include "train/gamefile.h"
#include "train/selfplay.h"

using namespace vexmir;

namespace {

struct WorkerStats {
    std::atomic<std::uint64_t> games;
    std::atomic<std::uint64_t> positions;
    std::atomic<int> done;
};

volatile sig_atomic_t stopRequested = 0;
void on_signal(int) {
    stopRequested = 1;
}

void usage() {
    std::fputs(
        "usage: datagen --out DIR [--threads N] [--positions N] [--nodes N] [--seed N] [--hash MB]\n"
        "               [--openings FILE] [--book-percent P] [--random-plies N] [--eval Classical|Hybrid|Pure]\n"
        "               [--net FILE] [--tb DIRS] [--opening-max-cp CP]\n"
        "Plays self-play games until the files in DIR hold --positions positions in total.\n",
        stderr);
}

std::string worker_file(const std::string& dir, std::uint64_t seed, int worker) {
    return dir + "/selfplay-s" + std::to_string(seed) + "-w" + std::to_string(worker) + ".vxg";
}

[[noreturn]] void run_worker(const SelfplayConfig& config, const std::string& path, int worker,
                             std::uint64_t target, WorkerStats* stats) {
    std::vector<GameRecord> games;
    std::size_t valid = 0;
    long have = game_read_file(path.c_str(), games, &valid);
    if (have < 0)
        have = 0;
    std::uint64_t positions = 0;
    for (const GameRecord& g : games)
        positions += g.plies.size();
    games.clear();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(valid)) != 0) {
        std::fprintf(stderr, "Unable to open file %s\n", path.c_str());
        std::_Exit(1);
    }
    stats->games = std::uint64_t(have);
    stats->positions = positions;

    // The search reports on standard output; a worker has no use for it.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        std::fflush(stdout);
        dup2(devnull, 1);
        close(devnull);
    }
    if (!selfplay_engine_init(config))
        std::_Exit(1);
    for (std::uint64_t index = std::uint64_t(have); positions < target && !stopRequested; ++index) {
        // A stop request is seen between games: the game in hand is finished and kept.
        const GameRecord g = selfplay_game(config, worker, index);
        if (!game_append(fd, g)) {
            std::fprintf(stderr, "Write to %s failed\n", path.c_str());
            std::_Exit(1);
        }
        positions += g.plies.size();
        stats->games++;
        stats->positions = positions;
    }
    close(fd);
    stats->done = 1;
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    SelfplayConfig config;
    std::string outDir, openingFile;
    std::uint64_t threads = 1, target = 1000000;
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
        else if (f.is("--random-plies"))
            config.randomPlies = int(f.whole(0, 40));
        else if (f.is("--opening-max-cp"))
            config.openingMaxCp = int(f.whole(0, 30000));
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
    if (outDir.empty()) {
        usage();
        return 2;
    }
    if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "Unable to create directory %s\n", outDir.c_str());
        return 1;
    }
    tables_init();
    if (!openingFile.empty() && read_opening_file(openingFile.c_str(), config.openings) < 0) {
        std::fprintf(stderr, "Unable to open file %s\n", openingFile.c_str());
        return 1;
    }

    const int workers = int(threads);
    auto* stats = static_cast<WorkerStats*>(
        mmap(nullptr, sizeof(WorkerStats) * std::size_t(workers), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (stats == MAP_FAILED) {
        std::fputs("Could not allocate enough memory.\n", stderr);
        return 1;
    }
    for (int w = 0; w < workers; ++w)
        new (&stats[w]) WorkerStats{};

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // The target is split evenly so that the set of games depends only on seed, target and workers.
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) {
        const std::uint64_t share = target / threads + (std::uint64_t(w) < target % threads ? 1 : 0);
        const pid_t pid = fork();
        if (pid == 0)
            run_worker(config, worker_file(outDir, config.seed, w), w, share, &stats[w]);
        if (pid < 0) {
            std::fputs("Unable to start a worker\n", stderr);
            break;
        }
        pids.push_back(pid);
    }

    std::uint64_t startPositions = 0;
    bool first = true;
    const std::int64_t start = now_ms();
    int running = int(pids.size());
    while (running > 0) {
        for (int k = 0; k < 20 && running > 0; ++k) {
            int status;
            const pid_t p = waitpid(-1, &status, WNOHANG);
            if (p > 0) {
                running--;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    std::fprintf(stderr, "\nworker %d ended abnormally\n", int(p));
                continue;
            }
            if (stopRequested)
                for (pid_t c : pids)
                    kill(c, SIGTERM);
            usleep(100000);
        }
        std::uint64_t games = 0, positions = 0;
        for (int w = 0; w < workers; ++w) {
            games += stats[w].games;
            positions += stats[w].positions;
        }
        if (first) {
            startPositions = positions;
            first = false;
        }
        const double secs = double(now_ms() - start) / 1000.0;
        const double rate = secs > 0 ? double(positions - startPositions) / secs : 0;
        const double left = rate > 0 && target > positions ? double(target - positions) / rate : 0;
        std::fprintf(stderr, "\rgames %llu  positions %llu  %.0f pos/s  left %.0f min    ",
                     (unsigned long long)games, (unsigned long long)positions, rate, left / 60);
    }
    std::fputc('\n', stderr);
    return stopRequested ? 130 : 0;
}
