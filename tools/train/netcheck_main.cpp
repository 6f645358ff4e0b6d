// Compares a trainer checkpoint's float forward pass with the engine's integer network made from
// it, on the held-out positions of game files:
//
//   netcheck CHECKPOINT [--limit N] DATA...
//
// Prints the mean and largest difference of the raw output and of the evaluation entry's network
// value, in centipawns.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/position.h"
#include "nnue/nnue.h"
#include "train/dataset.h"
#include "train/netcompare.h"
#include "train/network.h"
#include "train/selfplay.h"
#include "train/trainer.h"

using namespace vexmir;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: netcheck CHECKPOINT [--limit N] DATA...\n", stderr);
        return 2;
    }
    std::size_t limit = 100000;
    std::vector<std::string> data;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--limit") && i + 1 < argc)
            limit = std::strtoull(argv[++i], nullptr, 10);
        else
            data.push_back(argv[i]);
    }
    train_tables_init();
    FloatNet net;
    if (!load_network_checkpoint(argv[1], net)) {
        std::fprintf(stderr, "Unable to read checkpoint %s\n", argv[1]);
        return 1;
    }
    std::vector<PackedPosition> train, validation;
    DataStats stats;
    DataFilter filter;
    if (!load_dataset(list_game_files(data), filter, 8, train, validation, stats))
        return 1;
    train.clear();
    train.shrink_to_fit();
    if (validation.size() > limit)
        validation.resize(limit);
    const NetComparison c = compare_with_engine(net, validation);
    if (!c.loaded) {
        std::fputs("The exported network did not load\n", stderr);
        return 1;
    }
    std::printf("positions %zu\nraw output: mean |diff| %.3f cp (signed %.3f), largest %.3f cp\n"
                "network value: mean |diff| %.3f cp, largest %.3f cp\n",
                c.positions, c.meanRawCp, c.meanSignedRawCp, c.maxRawCp, c.meanValueCp, c.maxValueCp);
    return 0;
}
