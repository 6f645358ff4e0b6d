#pragma once

#include <cstdint>

#include "train/gamefile.h"
#include "train/selfplay.h"

namespace vexmir {

// Re-scoring stored games: the same start, moves and result, with every chosen position searched
// again at the engine settings of engine (node limit, table size, evaluation, network, tablebases;
// selfplay_engine_init sets them up in this process).
struct RelabelConfig {
    SelfplayConfig engine;
    // Only every Kth ply is searched. A position left out gets GAME_NO_SCORE, which the trainer
    // skips: keeping its old score would mix labels of two evaluators that nothing tells apart.
    int every = 1;
};

// Which worker of workers relabels game number index of the inputs (all files in order): round
// robin, so long and short games spread evenly.
inline int relabel_worker(std::uint64_t index, int workers) {
    return int(index % std::uint64_t(workers));
}

// Whether ply of game number index is searched. The first searched ply moves with the game number,
// so that with an even step both sides to move are searched as often.
inline bool relabel_ply_chosen(const RelabelConfig& config, std::uint64_t index, int ply) {
    return std::uint64_t(ply) % std::uint64_t(config.every) == index % std::uint64_t(config.every);
}

// The number of plies of game index that relabel_game searches if all its moves replay.
std::uint64_t relabel_ply_count(const RelabelConfig& config, std::uint64_t index, const GameRecord& game);

// Relabels game number index. The search tables are cleared first and kept along the game, so the
// result depends only on the game, its number and the settings. Plies behind a move that does not
// replay (a damaged record), or of a game whose start is not a sound position, get GAME_NO_SCORE.
// searched (if given) gets the number of positions searched.
GameRecord relabel_game(const RelabelConfig& config, const GameRecord& game, std::uint64_t index,
                        int* searched = nullptr);

} // namespace vexmir
