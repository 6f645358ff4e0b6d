/*
 * Runs a training job as a group of forked processes and reports on them from the parent. The
 * parent maps one shared array of counters before forking, so each worker writes its own slot
 * while the parent sums them all for the progress line. Stop signals set a flag that is private to
 * each process, which is why the parent passes the request on with SIGTERM. The parent collects
 * the exit statuses, and these together with its own flag decide the return value.
 */
#include "train/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "board/limits.h"

namespace vexmir {
namespace {

// A signal handler may portably write only a few kinds of object, and this type is one of them.
// After fork each process has its own copy.
volatile sig_atomic_t stopRequested = 0;
void on_signal(int) {
    stopRequested = 1;
}

} // namespace

bool workers_stop_requested() {
    return stopRequested != 0;
}

int workers_run_cb(const WorkerRun& run, WorkerBody body, void* ctx) {
    const int workers = run.workers;
    auto* counts =
        static_cast<WorkerCounts*>(mmap(nullptr, sizeof(WorkerCounts) * std::size_t(workers),
                                        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (counts == MAP_FAILED) {
        std::fputs("Could not allocate enough memory.\n", stderr);
        return 1;
    }
    // The atomics have to be constructed before the first fork, so that no worker's count is reset
    // after it has started.
    for (int w = 0; w < workers; ++w)
        new (&counts[w]) WorkerCounts{};

    // Installed before forking so that the workers inherit the handlers and can end in their own
    // time.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::vector<pid_t> pids;
    bool failed = false;
    for (int w = 0; w < workers; ++w) {
        std::fflush(nullptr); // what is buffered is written once, by the parent
        const pid_t pid = fork();
        if (pid == 0) {
            // The search reports on standard output; a worker has no use for it.
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                close(devnull);
            }
            // Leaves without exit handlers or stdio flushing, which belong to the parent.
            std::_Exit(body(ctx, w, counts[w]));
        }
        if (pid < 0) {
            std::fputs("Unable to start a worker\n", stderr);
            failed = true;
            // Workers already started are still waited for, and the result is then 1.
            break;
        }
        pids.push_back(pid);
    }

    std::uint64_t startPositions = 0;
    bool first = true;
    const std::int64_t start = now_ms();
    int running = int(pids.size());
    while (running > 0) {
        // Twenty sleeps of 0.1 s put about two seconds between progress lines.
        for (int k = 0; k < 20 && running > 0; ++k) {
            int status;
            const pid_t p = waitpid(-1, &status, WNOHANG);
            if (p > 0) {
                running--;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "\nworker %d ended abnormally\n", int(p));
                    failed = true;
                }
                // Skips the sleep, so that several workers ending together are collected at once.
                continue;
            }
            if (stopRequested)
                for (pid_t c : pids)
                    kill(c, SIGTERM);
            usleep(100000);
        }
        std::uint64_t games = 0, positions = 0;
        for (int w = 0; w < workers; ++w) {
            games += counts[w].games;
            positions += counts[w].positions;
        }
        // The first sum is the baseline. With a baseline of 10000, a sum of 70000 after 60 s gives
        // 1000 pos/s; a goal of 190000 then leaves 120 s, shown as 2 min.
        if (first) {
            startPositions = positions;
            first = false;
        }
        const double secs = double(now_ms() - start) / 1000.0;
        const double rate = secs > 0 ? double(positions - startPositions) / secs : 0;
        const std::uint64_t goal = run.totalPositions;
        const double left = rate > 0 && goal > positions ? double(goal - positions) / rate : 0;
        if (run.totalGames)
            std::fprintf(stderr, "\rgames %llu/%llu", (unsigned long long)games,
                         (unsigned long long)run.totalGames);
        else
            std::fprintf(stderr, "\rgames %llu", (unsigned long long)games);
        std::fprintf(stderr, "  positions %llu/%llu  %.0f pos/s  left %.0f min    ",
                     (unsigned long long)positions, (unsigned long long)goal, rate, left / 60);
    }
    std::fputc('\n', stderr);
    munmap(counts, sizeof(WorkerCounts) * std::size_t(workers));
    if (failed)
        return 1;
    return stopRequested ? 130 : 0;
}

} // namespace vexmir
