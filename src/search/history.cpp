#include "search/history.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace vexmir {

ContinuationBlock** cmhTables = nullptr;
int numCmhTables = 0;
int Reductions[256] = {};

namespace {

void fill_sentinels(ContinuationBlock* block) {
    for (int inCheck = 0; inCheck < 2; ++inCheck)
        for (int capture = 0; capture < 2; ++capture)
            std::memset(block->v[inCheck][capture][0][0], 0xFF, sizeof(PieceToTable));
}

} // namespace

void reductions_init(int threadCount) {
    double threadFactor = 21.3 + 2.0 * std::log(double(threadCount));
    for (int i = 1; i < 256; ++i)
        Reductions[i] = int(std::log(i + 0.25 * std::log(double(i))) * threadFactor);
}

ContinuationBlock* cmh_block_for(int idx) {
    if (idx >= numCmhTables) {
        int newCount = idx + 16;
        auto* grown = static_cast<ContinuationBlock**>(std::calloc(std::size_t(newCount), sizeof(void*)));
        if (!grown) {
            std::fputs("Failed to allocate the continuation history.\n", stderr);
            std::exit(1);
        }
        if (cmhTables)
            std::memcpy(grown, cmhTables, std::size_t(numCmhTables) * sizeof(void*));
        std::free(cmhTables);
        cmhTables = grown;
        numCmhTables = newCount;
    }
    if (!cmhTables[idx]) {
        auto* block = static_cast<ContinuationBlock*>(std::calloc(1, sizeof(ContinuationBlock)));
        if (!block) {
            std::fputs("Failed to allocate the continuation history.\n", stderr);
            std::exit(1);
        }
        fill_sentinels(block);
        cmhTables[idx] = block;
    }
    return cmhTables[idx];
}

void cmh_free_all() {
    for (int i = 0; i < numCmhTables; ++i)
        std::free(cmhTables[i]);
    std::free(cmhTables);
    cmhTables = nullptr;
    numCmhTables = 0;
}

void cmh_clear_all() {
    for (int i = 0; i < numCmhTables; ++i)
        if (cmhTables[i]) {
            std::memset(cmhTables[i], 0, sizeof(ContinuationBlock));
            fill_sentinels(cmhTables[i]);
        }
}

void early_ply_shift(EarlyPlyHistory& table) {
    std::memcpy(table.v[0], table.v[2], 2 * sizeof(table.v[0]));
    std::memset(table.v[2], 0, 2 * sizeof(table.v[0]));
}

void history_clear(SearchThread&) {}

void update_cm_stats(PlyState*, int, int, int) {}

void update_quiet_stats(Position&, PlyState*, Move, int, int) {}

} // namespace vexmir
