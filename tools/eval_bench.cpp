// Classical evaluations per second over a file of FEN positions with warm caches.
// Usage: eval_bench [file.epd] [rounds]
#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/position.h"
#include "control/startup.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"

using namespace vexmir;

namespace {

// Wall-clock time in milliseconds: 5 s and 250000 us give 5250. The LL constant makes the product
// 64 bits wide.
long long now_ms() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec * 1000LL + tv.tv_usec / 1000;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "/work/shared/positions/perft.epd";
    long rounds = 2000000;
    if (argc > 2) {
        const char* end = argv[2] + std::strlen(argv[2]);
        // The number must use up the whole argument: "100x" stops at the x and is refused, as are
        // zero and negative counts.
        if (std::from_chars(argv[2], end, rounds).ptr != end || rounds <= 0) {
            std::fprintf(stderr, "bad round count %s\n", argv[2]);
            return 1;
        }
    }
    tables_init();

    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "Unable to open file %s\n", path);
        return 1;
    }
    std::vector<std::string> fens;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        // Keeps the text before the first semicolon or line end, so perft counts after the FEN are
        // dropped. Lines that are then empty or not a valid FEN are skipped without a message.
        s = s.substr(0, s.find_first_of(";\n"));
        if (!s.empty() && fen_is_valid(s.c_str(), nullptr))
            fens.push_back(s);
    }
    std::fclose(f);
    // The timed loop takes r % positions.size(), which would divide by zero on an empty list.
    if (fens.empty()) {
        std::fprintf(stderr, "no positions in %s\n", path);
        return 1;
    }

    auto* pawns = pawn_table_alloc();
    auto* material = static_cast<MaterialEntry*>(std::calloc(MATERIAL_TABLE_SIZE, sizeof(MaterialEntry)));
    // Both vectors get their full size before any pointer is taken; growing states later would
    // leave every st pointing at freed memory.
    std::vector<PlyState> states(fens.size());
    std::vector<Position> positions(fens.size());
    for (size_t i = 0; i < fens.size(); ++i) {
        positions[i].st = &states[i];
        pos_set(positions[i], fens[i].c_str(), false);
        positions[i].pawnTable = pawns;
        positions[i].materialTable = material;
        // This pass prints each score and also fills the shared pawn and material tables, so the
        // timed loop below starts warm.
        std::printf("%6d  %s\n", evaluate_classical(positions[i]), fens[i].c_str());
    }

    // Printing the sum keeps the compiler from dropping the calls, and the same file and round
    // count should give the same checksum.
    long long sum = 0;
    const long long start = now_ms();
    for (long r = 0; r < rounds; ++r)
        sum += evaluate_classical(positions[r % positions.size()]);
    const long long elapsed = now_ms() - start;
    // A run shorter than one millisecond prints a rate of 0 instead of dividing by zero. 2000000
    // rounds in 4000 ms print 500000 per second.
    std::printf("%ld evaluations in %lld ms: %.0f per second (checksum %lld)\n", rounds, elapsed,
                elapsed ? rounds * 1000.0 / elapsed : 0.0, sum);
    std::free(pawns);
    std::free(material);
    return 0;
}
