// Converts PGN games (with the engines' scores as move comments) into a training game file:
//   pgn2games [--player NAME] OUT.vxg [IN.pgn ...]
// With --player, only the moves of the engine of that name (its White or Black tag) keep their scores,
// so that games against other engines carry none of their evaluations. Games are appended to OUT; without inputs the PGN is read from standard input, so compressed files
// stream through a pipe: xz -dc games.pgn.xz | pgn2games out.vxg

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "control/startup.h"
#include "train/gamefile.h"
#include "train/pgn.h"
#include "train/selfplay.h"

using namespace vexmir;

namespace {

void add(PgnStats& total, const PgnStats& s) {
    total.games += s.games;
    total.written += s.written;
    total.positions += s.positions;
    total.noResult += s.noResult;
    total.badFen += s.badFen;
    total.badVariant += s.badVariant;
    total.noMoves += s.noMoves;
    total.cutShort += s.cutShort;
    total.truncated += s.truncated;
    total.resultConflict += s.resultConflict;
    total.notPlayed += s.notPlayed;
}

void report(const char* name, const PgnStats& s) {
    std::fprintf(stderr, "%s: %ld games read, %ld written, %ld positions\n", name, s.games, s.written,
                 s.positions);
    const long skipped = s.noResult + s.badFen + s.badVariant + s.noMoves;
    if (skipped)
        std::fprintf(stderr, "  skipped %ld: %ld without a result, %ld with a bad start position, %ld of another "
                             "variant, %ld without a legal move\n",
                     skipped, s.noResult, s.badFen, s.badVariant, s.noMoves);
    if (s.cutShort)
        std::fprintf(stderr, "  %ld written up to an illegal or unreadable move\n", s.cutShort);
    if (s.truncated)
        std::fprintf(stderr, "  %ld cut at %d plies\n", s.truncated, GAME_MAX_PLIES);
    if (s.resultConflict)
        std::fprintf(stderr, "  %ld with a result token that differs from the Result tag\n", s.resultConflict);
    if (s.notPlayed)
        std::fprintf(stderr, "  %ld written without scores: the player plays neither side\n", s.notPlayed);
}

// Reads one input to its end; false when the output cannot be written.
bool convert(const char* name, std::FILE* in, int out, const char* player, PgnStats& total) {
    PgnReader reader;
    pgn_open_file(reader, in);
    reader.player = player;
    GameRecord game;
    while (pgn_next_game(reader, game)) {
        if (!game_append(out, game)) {
            std::fprintf(stderr, "pgn2games: cannot write the output: %s\n", std::strerror(errno));
            return false;
        }
    }
    if (std::ferror(in))
        std::fprintf(stderr, "pgn2games: read error in %s\n", name);
    report(name, reader.stats);
    if (!reader.firstBadMove.empty())
        std::fprintf(stderr, "  first bad move: \"%s\" in game %ld\n", reader.firstBadMove.c_str(),
                     reader.firstBadGame);
    add(total, reader.stats);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* player = "";
    if (argc >= 3 && !std::strcmp(argv[1], "--player")) {
        player = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs("usage: pgn2games [--player NAME] OUT.vxg [IN.pgn ...]   (standard input without IN)\n", stderr);
        return 2;
    }
    tables_init();
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        std::fprintf(stderr, "pgn2games: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    PgnStats total;
    int status = 0;
    int inputs = 0;
    bool writeFailed = false;
    if (argc == 2) {
        inputs = 1;
        writeFailed = !convert("stdin", stdin, out, player, total);
    }
    for (int i = 2; i < argc && !writeFailed; ++i) {
        std::FILE* in = std::fopen(argv[i], "rb");
        if (!in) {
            std::fprintf(stderr, "pgn2games: cannot open %s: %s\n", argv[i], std::strerror(errno));
            status = 1;
            continue;
        }
        inputs++;
        writeFailed = !convert(argv[i], in, out, player, total);
        std::fclose(in);
    }
    if (writeFailed)
        status = 1;
    if (close(out) != 0) {
        std::fprintf(stderr, "pgn2games: cannot write the output: %s\n", std::strerror(errno));
        status = 1;
    }
    if (inputs > 1)
        report("total", total);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%.1f s, %.0f positions/s\n", seconds, seconds > 0 ? total.positions / seconds : 0.0);
    return status;
}
