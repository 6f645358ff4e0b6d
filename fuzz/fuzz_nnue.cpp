// libFuzzer target for the network loader. A real file is 21 MB, far beyond what a fuzzer mutates
// well, so an input is one of two kinds, chosen by its first byte:
//   even: the rest is the whole file, loaded from disk (short files, wrong headers, any size);
//   odd:  a change to a valid network made at start-up: a size difference of up to 64 bytes
//         either way, then patches (region, offset, length, bytes) aimed at the headers, the hash
//         words between the blocks and the tail.
// When the loader accepts, one position is evaluated from scratch and once more after a move.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "fuzz_util.h"
#include "nnue/net_format.h"
#include "nnue/netgen.h"
#include "nnue/nnue.h"

using namespace vexmir;

namespace {

constexpr std::size_t SLACK = 64;
std::vector<std::uint8_t> pristine, work; // NNUE_FILE_SIZE + SLACK bytes, the tail zero
QuietOutput quiet;
std::uint64_t loads = 0;

const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2R b K - 0 1",
};

void evaluate_once(int which) {
    static PlyState states[4];
    static Position pos;
    pos.st = states;
    pos_set(pos, Fens[which & 3], false);
    (void)nnue_evaluate_fresh(pos);
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    if (end == list)
        return;
    Move m = list[(which >> 2) % (end - list)].move;
    do_move(pos, m, gives_check(pos, m));
    (void)nnue_evaluate(pos);
    undo_move(pos, m);
}

std::size_t region_base(int region, std::size_t size) {
    switch (region & 3) {
    case 0:
        return 0; // version, hash, description, first block hash
    case 1:
        return NET_OFF_HIDDEN_HASH - 128; // end of the transformer, the hidden layers' hash
    case 2:
        return size > 256 ? size - 256 : 0; // the output layer and what lies beyond the end
    default:
        return NET_OFF_FT_WEIGHTS + 1000003; // somewhere in the weights
    }
}

void load_structured(const std::uint8_t* data, std::size_t size, int which) {
    if (size < 3)
        return;
    int delta = std::int8_t(data[1]) % int(SLACK + 1);
    std::size_t fileSize = NNUE_FILE_SIZE + std::size_t(std::ptrdiff_t(delta));
    struct Patch {
        std::size_t at, length;
    };
    Patch patches[64];
    int patchCount = 0;
    std::size_t i = 2;
    while (i + 4 <= size && patchCount < 64) {
        int region = data[i];
        std::size_t offset = std::size_t(data[i + 1]) | std::size_t(data[i + 2]) << 8;
        std::size_t length = std::size_t(data[i + 3] % 33);
        i += 4;
        length = std::min(length, size - i);
        std::size_t at = region_base(region, fileSize) + offset;
        if (at >= work.size())
            at %= work.size();
        length = std::min(length, work.size() - at);
        std::memcpy(work.data() + at, data + i, length);
        patches[patchCount++] = {at, length};
        i += length;
    }
    char name[32];
    std::snprintf(name, sizeof name, "fuzz-%llu", static_cast<unsigned long long>(++loads));
    bool ok = nnue_load_buffer(name, work.data(), fileSize, false);
    fuzz_check(!ok || fileSize == NNUE_FILE_SIZE, "a network of the wrong size was accepted");
    fuzz_check(ok == nnue_is_loaded(), "load result and loaded state disagree");
    if (ok)
        evaluate_once(which);
    for (int p = 0; p < patchCount; ++p)
        std::memcpy(work.data() + patches[p].at, pristine.data() + patches[p].at, patches[p].length);
}

void load_raw(const std::uint8_t* data, std::size_t size, int which) {
    const std::string path = fuzz_scratch_dir() + "/net.nnue";
    if (!fuzz_write_file(path, data + 1, size - 1))
        return;
    // The loader keeps a name it has loaded; forget it so that the file is read again.
    (void)nnue_load_buffer("fuzz-none", nullptr, 0, false);
    bool ok = nnue_load(path.c_str(), false);
    fuzz_check(!ok || size - 1 == NNUE_FILE_SIZE, "a file of the wrong size was accepted");
    fuzz_check(ok == nnue_is_loaded(), "load result and loaded state disagree");
    if (ok)
        evaluate_once(which);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    pristine.assign(NNUE_FILE_SIZE + SLACK, 0);
    nnue_make_net(20, pristine.data());
    work = pristine;
    for (const char* fen : Fens)
        fuzz_check(fen_is_valid(fen, nullptr), "a position of the target is not sound");
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    quiet.begin();
    int which = size > 2 ? data[size - 1] : 0;
    if (data[0] & 1)
        load_structured(data, size, which);
    else
        load_raw(data, size, which);
    quiet.end();
    return 0;
}
