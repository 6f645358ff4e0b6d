#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/types.h"

namespace vexmir {

inline constexpr int UPPER_BOUND = 1;
inline constexpr int LOWER_BOUND = 2;
inline constexpr int EXACT_BOUND = 3; // both bits set

// storedDepth is depth + DEPTH_OFFSET; 0 marks an empty entry and 1 one that holds only an evaluation.
inline constexpr int DEPTH_OFFSET = 7;
inline constexpr Depth DEPTH_EVAL_ONLY = 1 - DEPTH_OFFSET; // the depth of an evaluation-only entry

// Every thread reads and writes entries without locks. Each field is accessed on its own as a
// relaxed atomic (see the tte_* helpers), so a reader may see a mix of two writes; the search
// validates moves before use and treats values only as hints.
struct TTEntry {
    std::uint16_t check16 = 0; // low 16 bits of the key
    std::uint8_t storedDepth = 0;
    std::uint8_t epochBound = 0; // bits 3-7 generation, bit 2 PV flag, bits 0-1 bound
    std::uint16_t moveWord = 0;
    std::int16_t valueWord = 0; // stored form (distance to the root removed), NO_VALUE for none
    std::int16_t evalWord = 0;  // NO_VALUE for none
};
static_assert(sizeof(TTEntry) == 10, "three entries and two spare bytes fill a 32-byte cluster");

inline constexpr int CLUSTER_SIZE = 3;

// Two clusters share a 64-byte cache line, so a probe touches one line.
struct alignas(32) TTCluster {
    TTEntry entry[CLUSTER_SIZE] = {};
    std::uint8_t padding[2] = {};
};
static_assert(sizeof(TTCluster) == 32);

struct TranspositionTable {
    std::uint64_t bucketCount = 0; // clusters: size in MB * 32768
    TTCluster* table = nullptr;    // null until the first allocation
    void* mem = nullptr;           // the mapping holding table (differs when aligned to 2 MiB)
    std::uint64_t allocSize = 0;   // length of that mapping
    std::uint8_t epoch8 = 0;       // generation, a multiple of 8; written only between searches
};

extern TranspositionTable TT;

// Relaxed single-field access to entries shared between threads.
template <typename T>
inline T tte_load(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void tte_store(T& field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

inline Move tte_move(const TTEntry* e) {
    return tte_load(e->moveWord);
}
inline Value tte_value(const TTEntry* e) {
    return tte_load(e->valueWord);
}
inline Value tte_eval(const TTEntry* e) {
    return tte_load(e->evalWord);
}
inline Depth tte_depth(const TTEntry* e) {
    return Depth(tte_load(e->storedDepth)) - DEPTH_OFFSET;
}
inline int tte_bound(const TTEntry* e) {
    return tte_load(e->epochBound) & 3;
}
inline bool tte_is_pv(const TTEntry* e) {
    return tte_load(e->epochBound) & 4;
}

inline TTCluster* tt_cluster(Key key) {
    return TT.table + std::uint64_t((unsigned __int128)key * TT.bucketCount >> 64);
}

inline void tt_prefetch(Key key) {
    __builtin_prefetch(tt_cluster(key));
}

// The entry that holds key (*found = its storedDepth != 0; a probe hit refreshes its generation),
// or the one the caller should overwrite (*found = false): the least worth, where worth is the
// depth minus 8 per generation of age, and ties keep the lower-numbered entry.
inline TTEntry* tt_probe(Key key, bool* found) {
    TTCluster* cluster = tt_cluster(key);
    const std::uint16_t k16 = std::uint16_t(key);
    const std::uint8_t epoch = TT.epoch8;
    for (TTEntry& e : cluster->entry) {
        const std::uint8_t depth = tte_load(e.storedDepth);
        if (tte_load(e.check16) == k16 || depth == 0) {
            tte_store(e.epochBound, std::uint8_t(epoch | (tte_load(e.epochBound) & 7)));
            *found = depth != 0;
            return &e;
        }
    }
    auto worth = [epoch](const TTEntry& e) {
        return int(tte_load(e.storedDepth)) - ((263 + epoch - tte_load(e.epochBound)) & 0xF8);
    };
    TTEntry* replace = &cluster->entry[0];
    for (int i = 1; i < CLUSTER_SIZE; ++i)
        if (worth(*replace) > worth(cluster->entry[i]))
            replace = &cluster->entry[i];
    *found = false;
    return replace;
}

// Stores a search result into the entry tt_probe returned for key. value is already in stored form.
// A store without a move keeps the move of an entry for the same position; a shallower non-exact
// result for the same position is kept out unless it is at most 4 plies shallower.
inline void tt_store(TTEntry* e, Key key, Value value, bool pv, int bound, Depth depth, Move move,
                     Value eval) {
    const std::uint16_t k16 = std::uint16_t(key);
    const bool samePosition = tte_load(e->check16) == k16;
    if (move || !samePosition)
        tte_store(e->moveWord, std::uint16_t(move));
    if (!samePosition || bound == EXACT_BOUND || depth + DEPTH_OFFSET > int(tte_load(e->storedDepth)) - 4) {
        tte_store(e->check16, k16);
        tte_store(e->storedDepth, std::uint8_t(depth + DEPTH_OFFSET));
        tte_store(e->epochBound, std::uint8_t(TT.epoch8 | (int(pv) << 2) | bound));
        tte_store(e->valueWord, std::int16_t(value));
        tte_store(e->evalWord, std::int16_t(eval));
    }
}

// Writes every field of an entry unconditionally (the search's evaluation-only and tablebase stores).
inline void tt_write(TTEntry* e, Key key, Value value, bool pv, int bound, Depth depth, Move move,
                     Value eval) {
    tte_store(e->check16, std::uint16_t(key));
    tte_store(e->storedDepth, std::uint8_t(depth + DEPTH_OFFSET));
    tte_store(e->epochBound, std::uint8_t(TT.epoch8 | (int(pv) << 2) | bound));
    tte_store(e->moveWord, std::uint16_t(move));
    tte_store(e->valueWord, std::int16_t(value));
    tte_store(e->evalWord, std::int16_t(eval));
}

// Advances the generation; the main search thread calls it before any thread probes.
inline void tt_new_search() {
    TT.epoch8 = std::uint8_t(TT.epoch8 + 8);
}

// (Re)allocates a cleared table of sizeMb MB per the settings and clears it with the pool threads.
// With large pages, prints one of the two large-page "info string" lines. A size that cannot be
// mapped prints "Failed to allocate ..." on standard error and ends the program with status 1.
void tt_allocate(std::int32_t sizeMb, bool largePages);
// Unmaps the table (shutdown); settings.hashSize becomes 0.
void tt_free();
// Zeroes the whole table, each pool thread its own slice. No search may be running.
void tt_clear();
// Zeroes slice idx of count slices (2 MiB-rounded stride); run by pool thread idx.
void tt_clear_slice(int idx, int count);
// Per mille of the first 999 entries that hold a result of the current generation.
int tt_hashfull();

} // namespace vexmir
