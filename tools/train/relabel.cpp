/*
 * Rescores a stored game by walking its moves, setting up each chosen ply with its history in one
 * reused position record, and putting the search's score into a copy of the game.
 */
#include "train/relabel.h"

#include <cstdio>
#include <cstdlib>

#include "control/search_launch.h"
#include "control/settings.h"
#include "uci/options.h"
#include "uci/position_cmd.h"

namespace vexmir {

std::uint64_t relabel_ply_count(const RelabelConfig& config, std::uint64_t index, const GameRecord& game) {
    // With every 4, index 6 and 11 plies, first is 2 and plies 2, 6 and 10 count: (11 - 2 + 3) / 4
    // = 3.
    const std::uint64_t k = std::uint64_t(config.every), n = game.plies.size(), first = index % k;
    return n > first ? (n - first + k - 1) / k : 0;
}

GameRecord relabel_game(const RelabelConfig& config, const GameRecord& game, std::uint64_t index,
                        int* searched) {
    static PositionRecord rec;
    if (!rec.stack && !position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES)) {
        std::fputs("Unable to allocate the relabel position\n", stderr);
        std::exit(1);
    }
    // The position command reads castling moves by this option.
    if ((option_value(OPT_UCI_CHESS960) != 0) != game.chess960)
        setoption(game.chess960 ? "name UCI_Chess960 value true" : "name UCI_Chess960 value false");

    GameRecord out = game;
    // Cleared up front, so plies the replay skips or never reaches carry no old score.
    for (GamePly& p : out.plies)
        p.score = GAME_NO_SCORE;
    int count = 0;
    search_clear();
    // The replay only checks the moves; the search runs on a position set up with its history.
    game_replay(game, [&](const ReplayedPosition& rp) {
        if (!relabel_ply_chosen(config, index, rp.ply))
            return true;
        // The span stops before this ply's own move, giving the position it was played from.
        selfplay_set_position(rec, game.fen, std::span(game.plies.data(), std::size_t(rp.ply)));
        const Searched s = selfplay_search(rec, config.engine.nodes);
        // Without a move the ply stays unscored, yet still counts as searched.
        if (s.move != NO_MOVE)
            out.plies[std::size_t(rp.ply)].score = game_score(s.score);
        count++;
        return true;
    });
    if (searched)
        *searched = count;
    return out;
}

} // namespace vexmir
