#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "board/types.h"

namespace vexmir {

struct RootMoveList;
struct FromToHistory;
struct EarlyPlyHistory;
struct CaptureStats;
struct CounterMoveTable;
struct ContinuationBlock;

inline constexpr int MAX_THREADS = 512;
inline constexpr int THREAD_MOVE_LIST_SIZE = 10000; // ScoredMove entries shared by all plies
inline constexpr int THREAD_STACK_SIZE = 356;       // PlyState records

// Jobs a pool thread is given; 0 means idle.
enum ThreadJob : std::int32_t { JOB_IDLE, JOB_SEARCH, JOB_CLEAR_TT, JOB_EXIT };

// One pool thread's private working set. Zeroed when created, allocated by the thread itself.
// pos comes first, so the board code can reach the thread through pos.thread and the record can be
// laid out like the front end's interface position.
struct SearchThread {
    Position pos;
    ScoredMove* moveList = nullptr;
    RootMoveList* rootList = nullptr;
    PlyState* stack = nullptr; // first 64-byte boundary inside stackAlloc
    void* stackAlloc = nullptr;
    // Read by other threads with relaxed loads (thread_counter_*); only this thread adds to it.
    std::uint64_t tbHitCount = 0;
    std::uint64_t ttHitRate = 0;
    std::int32_t lineIndex = 0;
    std::int32_t lineGroupEnd = 0;
    std::int32_t maxPlyReached = 0;
    std::int32_t nullVerifyPly = 0;
    std::uint8_t nullVerifyColor = 0;
    std::int32_t iterDepth = 0;
    std::int32_t finishedDepth = 0;
    std::int32_t failHighCount = 0;
    CounterMoveTable* counterMoveTable = nullptr;
    FromToHistory* fromToHistory = nullptr;
    EarlyPlyHistory* earlyPlyHistory = nullptr;
    CaptureStats* captureStats = nullptr;
    ContinuationBlock* cmhBlock = nullptr; // owned by cmhTables, survives this thread
    // Incremented by this thread, read and reset by the main thread: relaxed atomic accesses.
    std::uint64_t bestMoveSwitches = 0;
    std::atomic<bool> reloadPoll = false; // set by whichever thread checked the clock
    std::int32_t pollCountdown = 0;
    std::int32_t job = JOB_IDLE; // guarded by mutex
    std::int32_t idx = 0;
    pthread_t osThread{};
    pthread_mutex_t mutex{};
    pthread_cond_t wakeCond{};
};

struct WorkerPool {
    SearchThread* threads[MAX_THREADS] = {};
    std::int32_t threadCount = 0;
    pthread_mutex_t initLock{};
    pthread_cond_t initCond{};
    bool initializing = false; // guarded by initLock
    bool searching = false;    // command-loop thread only
    bool sleeping = false;     // guarded by lock
    std::atomic<bool> stopAtPonderhit = false;
    std::atomic<bool> ponder = false;
    std::atomic<bool> stop = false;
    std::atomic<bool> deepenNext = false;
    pthread_mutex_t lock{}; // "stop"/"ponderhit" against the main thread's sleep
};

// State of the main search thread that survives from one search to the next.
struct MainThreadState {
    double lastTimeShrink = 1.0;
    std::int32_t lastScore = 0;
    std::int32_t recentValues[4] = {};
};

extern WorkerPool Threads;
extern MainThreadState mainThread;

// Start-up: initialises the pool's locks and creates the main search thread (index 0).
void threads_init();

// Body of every pool thread: allocates its working set, registers, then runs jobs until exit.
void thread_init(int idx);

// Grows or shrinks the pool to n threads (only between searches) and recomputes Reductions.
// n = 0 ends every thread and frees all per-thread memory and every continuation block.
void threads_set_number(int n);

// Hands an idle thread a job.
void thread_wake(SearchThread* thread, int job);
// Blocks until the thread is idle.
void thread_wait_idle(SearchThread* thread);
// True while the thread has a job (takes its mutex).
bool thread_busy(SearchThread* thread);

inline SearchThread* threads_main() {
    return Threads.threads[0];
}

// Relaxed access to per-thread counters that other threads read while the owner searches.
inline std::uint64_t thread_counter_load(const std::uint64_t& counter) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(counter))
        .load(std::memory_order_relaxed);
}
inline void thread_counter_store(std::uint64_t& counter, std::uint64_t v) {
    std::atomic_ref<std::uint64_t>(counter).store(v, std::memory_order_relaxed);
}
// Only the owning thread adds, so load + store needs no read-modify-write.
inline void thread_counter_add(std::uint64_t& counter, std::uint64_t n) {
    thread_counter_store(counter, thread_counter_load(counter) + n);
}

// Sums over threads 0 .. threadCount - 1; may lag behind threads that are still searching.
std::uint64_t threads_nodes_searched();
std::uint64_t threads_tb_hits();

} // namespace vexmir
