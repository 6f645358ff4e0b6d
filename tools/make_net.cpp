// Writes a valid network file with deterministic pseudo-random weights: make_net <seed> <file>.
// The weights exercise the arithmetic of the network code; they do not play chess.
// make_net --bench <seed> measures network evaluations per second along random games, the way the
// search uses them: one incremental update per move, and children evaluated and taken back.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "nnue/netgen.h"
#include "nnue/nnue.h"
#include "nnue/simd/simd.h"

namespace {

using namespace vexmir;

bool parse_seed(const char* text, std::uint64_t* seed) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, *seed);
    if (ec != std::errc{} || ptr != end || ptr == text) {
        std::fprintf(stderr, "make_net: the seed must be a non-negative integer, not %s\n", text);
        return false;
    }
    return true;
}

int bench(const std::vector<std::uint8_t>& image) {
    tables_init();
    if (!nnue_load_buffer("bench", image.data(), image.size(), false))
        return 1;
    static PlyState stack[512];
    std::mt19937_64 rng(1);
    // The games are fixed first, so the timed part is only making moves and evaluating.
    std::vector<std::vector<Move>> games(64);
    for (auto& game : games) {
        Position pos;
        pos.st = &stack[1];
        pos_set(pos, StartFEN, false);
        for (int ply = 0; ply < 120; ++ply) {
            ScoredMove list[MAX_MOVES];
            ScoredMove* end = generate_legal(pos, list);
            if (end == list)
                break;
            Move m = list[rng() % std::size_t(end - list)].move;
            do_move(pos, m, gives_check(pos, m));
            game.push_back(m);
        }
    }
    long long evaluations = 0;
    std::int64_t checksum = 0;
    // The sum over the first pass is the same for every kernel path: a quick cross-build check.
    std::int64_t firstPass = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    while (seconds < 2.0) {
        for (const auto& game : games) {
            Position pos;
            pos.st = &stack[1];
            stack[0].netAccumulatorState[0] = stack[0].netAccumulatorState[1] = 2;
            pos_set(pos, StartFEN, false);
            pos.st->netAccumulatorState[0] = pos.st->netAccumulatorState[1] = 2;
            for (Move m : game) {
                // Evaluate the first few children of the node, then continue down the game.
                ScoredMove list[MAX_MOVES];
                ScoredMove* end = generate_legal(pos, list);
                for (ScoredMove* c = list; c < end && c < list + 4; ++c) {
                    do_move(pos, c->move, gives_check(pos, c->move));
                    checksum += nnue_evaluate(pos);
                    undo_move(pos, c->move);
                }
                do_move(pos, m, gives_check(pos, m));
                checksum += nnue_evaluate(pos);
                evaluations += 1 + (end - list < 4 ? end - list : 4);
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (firstPass == 0)
            firstPass = checksum;
    }
    std::printf("kernels %s: %lld evaluations in %.2f s = %.0f per second (first-pass sum %lld)\n",
                VEXMIR_SIMD_NAME, evaluations, seconds, double(evaluations) / seconds, (long long)firstPass);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 0;
    if (argc == 3 && std::strcmp(argv[1], "--bench") == 0) {
        if (!parse_seed(argv[2], &seed))
            return 2;
        std::vector<std::uint8_t> image(vexmir::NNUE_FILE_SIZE);
        vexmir::nnue_make_net(seed, image.data());
        return bench(image);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_net <seed> <output file>\n       make_net --bench <seed>\n");
        return 2;
    }
    if (!parse_seed(argv[1], &seed))
        return 2;
    std::vector<std::uint8_t> image(vexmir::NNUE_FILE_SIZE);
    vexmir::nnue_make_net(seed, image.data());
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "Unable to open file %s\n", argv[2]);
        return 1;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "make_net: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
