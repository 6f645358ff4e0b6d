#pragma once

#include <atomic>
#include <cstdint>

namespace vexmir {

// Counters a worker process updates and its parent reads, in memory shared across fork.
struct WorkerCounts {
    std::atomic<std::uint64_t> games{0};
    std::atomic<std::uint64_t> positions{0};
};

struct WorkerRun {
    int workers = 1;
    std::uint64_t totalGames = 0;     // shown beside the games when not 0
    std::uint64_t totalPositions = 0; // the goal the time left is estimated for
};

// True in a worker once the run was asked to stop (SIGINT or SIGTERM to the parent, which passes
// SIGTERM on): the worker finishes the game in hand, keeps it and ends.
bool workers_stop_requested();

// Forks one process per worker, each running body(ctx, worker, counts) with standard output sent
// nowhere and ending with its return value as exit status, and shows the progress on standard error until all
// have ended: games, positions, positions per second and the time left. A worker first sets its counts to
// what an earlier run left; the rate counts only what came after. Returns 0 when every worker ended with
// status 0, 130 after a stop request, otherwise 1.
using WorkerBody = int (*)(void* ctx, int worker, WorkerCounts& counts);
int workers_run_cb(const WorkerRun& run, WorkerBody body, void* ctx);

template <typename Body>
int workers_run(const WorkerRun& run, Body body) {
    return workers_run_cb(
        run, [](void* ctx, int w, WorkerCounts& c) { return int((*static_cast<Body*>(ctx))(w, c)); }, &body);
}

} // namespace vexmir
