/*
 * Keeps a pool of long-lived worker threads that sleep until given a job. The creator starts one
 * worker at a time and waits on initCond until it has published its own SearchThread, or null, in
 * its slot. After that, each worker's mutex and wakeCond carry jobs one way and the return to idle
 * the other. The locks must be set up by threads_init before the pool is resized, and workers must
 * be idle before they are removed.
 */
#include "control/thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "control/iterdeep.h"
#include "control/rootmove.h"
#include "control/tt.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "search/history.h"

namespace vexmir {

// The locks in here are only zeroed at this point; threads_init makes them usable.
constinit WorkerPool Threads{};
constinit MainThreadState mainThread{};

namespace {

// Also serves a half-built thread, since freeing null does nothing. The stack pointer lies inside
// stackAlloc and cmhBlock belongs elsewhere, so neither is freed. The destructor is called by hand
// because the object was built with placement new.
void free_thread(SearchThread* th) {
    std::free(th->pos.pawnTable);
    std::free(th->pos.materialTable);
    std::free(th->counterMoveTable);
    std::free(th->fromToHistory);
    std::free(th->earlyPlyHistory);
    std::free(th->captureStats);
    std::free(th->rootList);
    std::free(th->stackAlloc);
    std::free(th->moveList);
    th->~SearchThread();
    std::free(th);
}

// All tables zeroed. Returns null, with nothing left allocated, when memory runs out.
SearchThread* allocate_thread(int idx) {
    // The size is rounded up to a multiple of 64 to suit aligned_alloc: 1000 bytes would become
    // 1024.
    void* raw = std::aligned_alloc(alignof(SearchThread) < 64 ? 64 : alignof(SearchThread),
                                   (sizeof(SearchThread) + 63) / 64 * 64);
    if (!raw)
        return nullptr;
    std::memset(raw, 0, sizeof(SearchThread));
    SearchThread* th = new (raw) SearchThread{};
    th->pos.pawnTable = pawn_table_alloc();
    th->pos.materialTable =
        static_cast<MaterialEntry*>(std::calloc(MATERIAL_TABLE_SIZE, sizeof(MaterialEntry)));
    th->counterMoveTable = static_cast<CounterMoveTable*>(std::calloc(1, sizeof(CounterMoveTable)));
    th->fromToHistory = static_cast<FromToHistory*>(std::calloc(1, sizeof(FromToHistory)));
    th->captureStats = static_cast<CaptureStats*>(std::calloc(1, sizeof(CaptureStats)));
    th->earlyPlyHistory = static_cast<EarlyPlyHistory*>(std::calloc(1, sizeof(EarlyPlyHistory)));
    th->rootList = static_cast<RootMoveList*>(std::calloc(1, sizeof(RootMoveList)));
    // 63 spare bytes let the stack start on a cache-line boundary.
    th->stackAlloc = std::calloc(1, THREAD_STACK_SIZE * sizeof(PlyState) + 63);
    th->moveList = static_cast<ScoredMove*>(std::calloc(THREAD_MOVE_LIST_SIZE, sizeof(ScoredMove)));
    if (!th->pos.pawnTable || !th->pos.materialTable || !th->counterMoveTable || !th->fromToHistory ||
        !th->captureStats || !th->earlyPlyHistory || !th->rootList || !th->stackAlloc || !th->moveList) {
        free_thread(th);
        return nullptr;
    }
    // Rounds up to the next multiple of 64: 0x1010 becomes 0x1040, while an aligned address stays
    // put.
    th->stack = reinterpret_cast<PlyState*>((reinterpret_cast<std::uintptr_t>(th->stackAlloc) + 63) &
                                            ~std::uintptr_t(63));
    th->pos.thread = th;
    th->idx = idx;
    return th;
}

void* thread_entry(void* arg) {
    thread_init(int(reinterpret_cast<std::intptr_t>(arg)));
    return nullptr;
}

// Creates pool thread i with the start-up hand-shake. False when the thread or its memory could
// not be obtained; the pool then keeps i threads.
bool create_thread(int i) {
    Threads.threadCount = i + 1;
    Threads.threads[i] = nullptr;
    // Held from before the thread starts until the wait releases it, so the worker cannot clear
    // the flag and signal before the creator is listening. The loop around the wait absorbs
    // spurious wake-ups.
    pthread_mutex_lock(&Threads.initLock);
    Threads.initializing = true;
    pthread_t handle;
    bool created =
        pthread_create(&handle, nullptr, thread_entry, reinterpret_cast<void*>(std::intptr_t(i))) == 0;
    if (created)
        while (Threads.initializing)
            pthread_cond_wait(&Threads.initCond, &Threads.initLock);
    Threads.initializing = false;
    pthread_mutex_unlock(&Threads.initLock);
    if (created && Threads.threads[i]) {
        Threads.threads[i]->osThread = handle;
        return true;
    }
    // Here the worker ran but could not get its memory. It has published null and is returning by
    // itself, so joining it is all the cleanup needed.
    if (created)
        pthread_join(handle, nullptr);
    Threads.threadCount = i;
    std::printf("info string Unable to create search thread %d; %d threads in use.\n", i + 1, i);
    std::fflush(stdout);
    return false;
}

// The worker must be idle. The join has to come before the lock, condition and memory go away,
// because the worker uses them until it returns.
void remove_thread(int i) {
    SearchThread* th = Threads.threads[i];
    Threads.threadCount = i;
    thread_wake(th, JOB_EXIT);
    pthread_join(th->osThread, nullptr);
    pthread_cond_destroy(&th->wakeCond);
    pthread_mutex_destroy(&th->mutex);
    Threads.threads[i] = nullptr;
    free_thread(th);
}

} // namespace

void thread_init(int idx) {
    ContinuationBlock* block = cmh_block_for(idx);
    // Allocated and first touched here, so the memory lands near the thread that uses it.
    SearchThread* th = allocate_thread(idx);
    if (th) {
        th->cmhBlock = block;
        th->reloadPoll.store(false, std::memory_order_release);
        th->pollCountdown = 0;
        th->maxPlyReached = 0;
        pthread_mutex_init(&th->mutex, nullptr);
        pthread_cond_init(&th->wakeCond, nullptr);
    }
    // Stored before the flag is cleared, so the creator finds the slot filled when it wakes. Null
    // is published too; otherwise the creator would wait forever.
    Threads.threads[idx] = th;
    pthread_mutex_lock(&Threads.initLock);
    Threads.initializing = false;
    pthread_cond_signal(&Threads.initCond);
    pthread_mutex_unlock(&Threads.initLock);
    if (!th)
        return;

    pthread_mutex_lock(&th->mutex);
    for (;;) {
        // Announce idleness each time round, which releases anyone waiting for this thread.
        while (th->job == JOB_IDLE) {
            pthread_cond_broadcast(&th->wakeCond);
            pthread_cond_wait(&th->wakeCond, &th->mutex);
        }
        const int job = th->job;
        // The job runs with the mutex released, so other threads can query or wait on this worker
        // meanwhile.
        pthread_mutex_unlock(&th->mutex);
        if (job == JOB_EXIT)
            return;
        if (job == JOB_CLEAR_TT)
            tt_clear_slice(th->idx, Threads.threadCount);
        else if (job == JOB_SEARCH && th->idx == 0)
            mainthread_search();
        else if (job == JOB_SEARCH)
            thread_search(*th);
        pthread_mutex_lock(&th->mutex);
        th->job = JOB_IDLE;
    }
}

void threads_init() {
    pthread_mutex_init(&Threads.initLock, nullptr);
    pthread_cond_init(&Threads.initCond, nullptr);
    pthread_mutex_init(&Threads.lock, nullptr);
    Threads.threadCount = 0;
    if (!create_thread(0)) {
        std::fputs("Could not create the main search thread.\n", stderr);
        std::exit(1);
    }
    Threads.searching = false;
    Threads.sleeping = false;
}

void threads_set_number(int n) {
    if (n < 0)
        n = 0;
    if (n > MAX_THREADS)
        n = MAX_THREADS;
    while (Threads.threadCount < n)
        if (!create_thread(Threads.threadCount))
            break;
    // Removes from the top, which keeps the used slots contiguous and ends the main thread, index
    // 0, last.
    while (Threads.threadCount > n)
        remove_thread(Threads.threadCount - 1);
    // ln(0) has no reduction table; the pool is being torn down then anyway.
    if (n > 0)
        reductions_init(Threads.threadCount);
    if (n == 0) {
        // Must follow the joins above, since workers hold pointers to these blocks.
        cmh_free_all();
        Threads.searching = false;
    }
}

// The thread must be idle: a worker resets job to JOB_IDLE when it finishes, which would erase a
// job handed over early. If the worker has not reached its wait yet, it still finds the job,
// because it tests the field first.
void thread_wake(SearchThread* thread, int job) {
    pthread_mutex_lock(&thread->mutex);
    thread->job = job;
    pthread_cond_broadcast(&thread->wakeCond);
    pthread_mutex_unlock(&thread->mutex);
}

// Calling this right after thread_wake is sound, as the job is already set when that returns. Both
// directions share wakeCond, hence the broadcasts.
void thread_wait_idle(SearchThread* thread) {
    pthread_mutex_lock(&thread->mutex);
    while (thread->job != JOB_IDLE)
        pthread_cond_wait(&thread->wakeCond, &thread->mutex);
    pthread_mutex_unlock(&thread->mutex);
}

bool thread_busy(SearchThread* thread) {
    pthread_mutex_lock(&thread->mutex);
    const bool busy = thread->job != JOB_IDLE;
    pthread_mutex_unlock(&thread->mutex);
    return busy;
}

// Not to be called while the pool is growing: create_thread raises threadCount while the new slot
// is still null.
std::uint64_t threads_nodes_searched() {
    std::uint64_t total = 0;
    for (int i = 0; i < Threads.threadCount; ++i)
        total += pos_nodes(Threads.threads[i]->pos);
    return total;
}

std::uint64_t threads_tb_hits() {
    std::uint64_t total = 0;
    for (int i = 0; i < Threads.threadCount; ++i)
        total += thread_counter_load(Threads.threads[i]->tbHitCount);
    return total;
}

} // namespace vexmir
