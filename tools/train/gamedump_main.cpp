// Prints game files as text, one position per line: FEN | move | score (centipawns, side to move) |
// result (1 = side to move won, 0.5 draw, 0 lost). With --games, one summary line per game instead.

#include <cstdio>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "board/position.h"
#include "control/startup.h"
#include "train/flags.h"
#include "train/gamefile.h"
#include "train/selfplay.h"

using namespace vexmir;

int main(int argc, char** argv) {
    bool summary = false;
    std::vector<std::string> files;
    for (Flags f(argc, argv); f.next();) {
        if (f.is("--games"))
            summary = true;
        else
            files.push_back(f.word());
    }
    if (files.empty()) {
        std::fputs("usage: gamedump [--games] FILE...\n", stderr);
        return 2;
    }
    tables_init();
    int status = 0;
    for (const std::string& file : files) {
        std::vector<GameRecord> games;
        // Only a negative count is a failure: a file without a sound record gives 0 and prints
        // nothing. After a failure the remaining files are still printed, and the exit status
        // stays 1.
        if (game_read_file(file.c_str(), games) < 0) {
            std::fprintf(stderr, "Unable to open file %s\n", file.c_str());
            status = 1;
            continue;
        }
        for (const GameRecord& g : games) {
            if (summary) {
                // Indexed by the stored result, White's view; game_decode refuses results above 2,
                // so the index stays in range.
                static const char* names[] = {"0-1", "1/2-1/2", "1-0"};
                std::printf("%s | %zu plies | %s\n", g.fen.c_str(), g.plies.size(), names[g.result]);
                continue;
            }
            game_replay(g, [&](const ReplayedPosition& rp) {
                char fen[FEN_BUFFER_SIZE], mv[8];
                pos_fen(*rp.pos, fen);
                const bool white = rp.pos->toMove == WHITE;
                // Turns White's view into the side to move's. A White win with Black to move
                // compares true with false and gives 0.0; a Black win there compares false with
                // false and gives 1.0.
                const double res = rp.result == RESULT_DRAW ? 0.5
                                   : (rp.result == RESULT_WHITE_WIN) == white ? 1.0
                                                                             : 0.0;
                // The marker is an ordinary 16-bit value, so it has to be caught before the
                // conversion to centipawns.
                if (rp.score == GAME_NO_SCORE)
                    std::printf("%s | %s | none | %.1f\n", fen, uci_move(mv, rp.move, g.chess960), res);
                else
                    std::printf("%s | %s | %d | %.1f\n", fen, uci_move(mv, rp.move, g.chess960),
                                rp.score * 100 / PAWN_VALUE_EG, res);
                // Keeps the replay going to the last ply or the first illegal move.
                return true;
            });
        }
    }
    return status;
}
