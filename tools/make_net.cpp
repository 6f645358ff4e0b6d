// Writes a valid network file with deterministic pseudo-random weights: make_net <seed> <file>.
// The weights exercise the arithmetic of the network code; they do not play chess.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nnue/netgen.h"
#include "nnue/nnue.h"

int main(int argc, char** argv) {
    std::uint64_t seed = 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_net <seed> <output file>\n");
        return 2;
    }
    const char* end = argv[1] + std::strlen(argv[1]);
    auto [ptr, ec] = std::from_chars(argv[1], end, seed);
    if (ec != std::errc{} || ptr != end || ptr == argv[1]) {
        std::fprintf(stderr, "make_net: the seed must be a non-negative integer, not %s\n", argv[1]);
        return 2;
    }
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
