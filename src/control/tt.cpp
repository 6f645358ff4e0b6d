/*
 * Maps, clears and samples the hash table that the search threads share through the global TT.
 * tt_allocate drops the old mapping, maps a new one, with a 2 MiB-aligned start if asked, and then
 * clears it. Clearing is split into slices for the pool threads, or done by the caller when the
 * pool is empty. The table's address and size must not change while a search is probing it.
 */
#include "control/tt.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/settings.h"
#include "control/thread.h"

namespace vexmir {

constinit TranspositionTable TT{};

namespace {

constexpr std::uint64_t HUGE_PAGE = 2 * 1024 * 1024;

void* map_anonymous(std::uint64_t length) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

void tt_allocate(std::int32_t sizeMb, bool largePages) {
    // Comes first because it zeroes settings.hashSize, which would otherwise wipe the size
    // recorded next.
    tt_free();
    settings.hashSize = sizeMb;
    settings.largePages = largePages;
    // 32768 clusters of 32 bytes make 1 MiB, so this count matches length below.
    TT.bucketCount = std::uint64_t(sizeMb) * 32768;
    const std::uint64_t length = std::uint64_t(sizeMb) << 20;

    if (largePages) {
        if (void* mem = map_anonymous(length + HUGE_PAGE - 1)) {
            TT.mem = mem;
            TT.allocSize = length + HUGE_PAGE - 1;
            // Rounds up to a 2 MiB boundary: a mapping at 0x201000 gives 0x400000. The spare bytes
            // keep the full length inside the mapping, and TT.mem keeps the original address for
            // munmap.
            auto aligned = (reinterpret_cast<std::uintptr_t>(mem) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
            TT.table = reinterpret_cast<TTCluster*>(aligned);
            // Transparent huge pages, where the kernel offers them; the alignment alone is the promise.
            madvise(TT.table, length, MADV_HUGEPAGE);
            std::puts("info string Transposition table allocated using large pages.");
        } else {
            std::puts("info string Unable to allocate large pages for the transposition table.");
        }
        std::fflush(stdout);
    }
    if (!TT.table) {
        void* mem = map_anonymous(length);
        if (!mem) {
            std::fprintf(stderr, "Failed to allocate %lluMB for transposition table.\n",
                         static_cast<unsigned long long>(sizeMb));
            std::exit(1);
        }
        TT.mem = mem;
        TT.allocSize = length;
        TT.table = static_cast<TTCluster*>(mem);
    }
    tt_clear();
}

void tt_free() {
    if (TT.mem)
        munmap(TT.mem, TT.allocSize);
    TT.mem = nullptr;
    TT.table = nullptr;
    TT.allocSize = 0;
    TT.bucketCount = 0;
    settings.hashSize = 0;
}

void tt_clear() {
    if (!TT.table)
        return;
    const int n = Threads.threadCount;
    if (n == 0) {
        tt_clear_slice(0, 1);
        return;
    }
    for (int i = 0; i < n; ++i)
        thread_wake(Threads.threads[i], JOB_CLEAR_TT);
    // Waiting starts after every thread is awake, so the slices are cleared in parallel.
    for (int i = 0; i < n; ++i)
        thread_wait_idle(Threads.threads[i]);
}

void tt_clear_slice(int idx, int count) {
    const std::uint64_t size = TT.bucketCount * sizeof(TTCluster);
    std::uint64_t stride = (size + std::uint64_t(count) - 1) / std::uint64_t(count);
    // For 16 MiB and three threads the stride rounds up to 6 MiB, giving slices of 6, 6 and 4 MiB.
    // In a small table the later slices are empty.
    stride = (stride + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    const std::uint64_t begin = std::min(std::uint64_t(idx) * stride, size);
    const std::uint64_t end = std::min(std::uint64_t(idx + 1) * stride, size);
    if (end > begin)
        std::memset(reinterpret_cast<char*>(TT.table) + begin, 0, end - begin);
}

int tt_hashfull() {
    if (!TT.table)
        return 0;
    int count = 0;
    for (int i = 0; i < 333; ++i)
        for (const TTEntry& e : TT.table[i].entry)
            count += tte_load(e.storedDepth) != 0 && (tte_load(e.epochBound) & 0xF8) == TT.epoch8;
    return count * 1000 / 999;
}

} // namespace vexmir
