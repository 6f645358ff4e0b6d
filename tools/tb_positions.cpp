// Writes random legal positions of one ending whose tablebase value is the one asked for, as FEN
// lines, for play tests of the tablebase code against engines without tables.
//
//   tb_positions <tablebase dirs> <ending, e.g. KRPvKR> <count> <win|draw> <seed> [black]
//
// "win" gives positions the side to move wins; with "black" the stronger side (the first one named)
// plays Black and is to move, otherwise White.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/position.h"
#include "control/startup.h"
#include "endgame/tablebase/tbprobe.h"

using namespace vexmir;

namespace {

std::uint64_t rngState = 1;
std::uint64_t next_random() {
    rngState ^= rngState >> 12;
    rngState ^= rngState << 25;
    rngState ^= rngState >> 27;
    return rngState * 0x2545F4914F6CDD1DULL;
}

// Piece letters of one side, e.g. "KRP", placed for colour c.
std::string random_fen(const char* strong, const char* weak, bool strongIsBlack) {
    char board[64];
    std::memset(board, 0, sizeof board);
    auto place = [&](const char* pieces, bool black) {
        for (const char* p = pieces; *p; ++p) {
            int s;
            do {
                s = int(next_random() % 64);
            } while (board[s] || (*p == 'P' && (s < 8 || s >= 56)));
            board[s] = black ? char(*p - 'A' + 'a') : *p;
        }
    };
    place(strong, strongIsBlack);
    place(weak, !strongIsBlack);
    std::string fen;
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            char c = board[8 * r + f];
            if (!c) {
                ++empty;
                continue;
            }
            if (empty)
                fen += char('0' + empty);
            empty = 0;
            fen += c;
        }
        if (empty)
            fen += char('0' + empty);
        if (r)
            fen += '/';
    }
    fen += strongIsBlack ? " b - - 0 1" : " w - - 0 1";
    return fen;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: tb_positions <dirs> <ending> <count> <win|draw> <seed> [black]\n");
        return 2;
    }
    tables_init();
    TB_init(argv[1]);

    std::string ending = argv[2];
    std::size_t v = ending.find('v');
    if (v == std::string::npos) {
        std::fprintf(stderr, "ending must look like KRPvKR\n");
        return 2;
    }
    const std::string strong = ending.substr(0, v), weak = ending.substr(v + 1);
    const int count = std::atoi(argv[3]);
    const bool wantWin = std::strcmp(argv[4], "win") == 0;
    rngState = std::strtoull(argv[5], nullptr, 10) | 1;
    const bool strongIsBlack = argc > 6 && std::strcmp(argv[6], "black") == 0;

    static PlyState stack[8];
    Position pos;
    int found = 0;
    for (int tries = 0; found < count && tries < 10000000; ++tries) {
        const std::string fen = random_fen(strong.c_str(), weak.c_str(), strongIsBlack);
        if (!fen_is_valid(fen.c_str(), nullptr))
            continue;
        pos.st = stack + 1;
        pos_set(pos, fen.c_str(), false);
        if (pos.st->checkingPieces)
            continue; // a quiet start keeps the test about converting, not about a first tactic
        int success = 0;
        const int wdl = TB_probe_wdl(pos, &success);
        if (!success || (wantWin ? wdl != 2 : wdl != 0))
            continue;
        std::printf("%s\n", fen.c_str());
        ++found;
    }
    TB_free();
    return found == count ? 0 : 1;
}
