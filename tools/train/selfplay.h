#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "train/gamefile.h"

namespace vexmir {

struct PositionRecord;

// Settings of one self-play worker. Every worker is its own process with the engine's global
// search state (one search thread, its own transposition table).
struct SelfplayConfig {
    std::uint64_t seed = 1;
    std::uint64_t nodes = 5000;      // node limit of every move's search
    int hashMb = 16;
    int randomPlies = 4;             // random legal plies after the opening position
    int chess960Percent = 0;         // share of games played as Chess960 from one of its 960 starts
    int bookPercent = 80;            // share of the other games starting from an opening line (else start position)
    int openingMaxCp = 400;          // a start scored beyond this by its first search is dropped
    int winCp = 2500;                // win adjudication: the score stays beyond this ...
    int winPlies = 6;                // ... for this many plies in a row (0: never adjudicated)
    int drawPly = 80;                // draw adjudication from this ply on, when ...
    int drawCp = 10;                 // ... |score| stays within this ...
    int drawPlies = 12;              // ... for this many plies in a row (0: never adjudicated)
    int maxPlies = 400;              // a game this long is scored a draw
    std::string evalMode = "Classical"; // "Use NNUE" value
    std::string evalFile;            // "EvalFile" value, empty for the default
    std::string tbPath;              // "QuarnixPath" value, empty for none
    std::vector<std::string> openings; // FEN lines
};

// Sets the engine up for self-play in this process: start-up tables, one thread, the table size,
// the evaluation mode and network, the tablebases; output of the search goes nowhere. Returns false
// (with a message on standard error) when the network cannot be loaded.
[[nodiscard]] bool selfplay_engine_init(const SelfplayConfig& config);

// Sets rec to the position after the plies from the start FEN, with the game history the search
// uses for repetitions. fen must be a sound position and the moves legal (a replayed game's).
// The FEN is read in Chess960 mode when the UCI_Chess960 option is on, so a Chess960 game sets it first.
void selfplay_set_position(PositionRecord& rec, const std::string& fen, std::span<const GamePly> plies);

// A search of rec's position to the node limit with the current tables: the best move and its score
// for the side to move, in internal units (mate and tablebase scores included).
struct Searched {
    Move move = NO_MOVE;
    Value score = 0;
};
Searched selfplay_search(PositionRecord& rec, std::uint64_t nodes);

// A search score as a game file keeps it: mate distances beyond the 16-bit range are folded in.
inline std::int16_t game_score(Value score) {
    return std::int16_t(std::clamp(score, -32000, 32000));
}

// Plays game number index of the worker with the given id. Deterministic for (seed, worker, index):
// the search tables are cleared before every game. positions gets the number of recorded plies.
GameRecord selfplay_game(const SelfplayConfig& config, int worker, std::uint64_t index);

// Chess960 starting position number index (0..959) in the usual numbering, 518 being the ordinary
// start position, with the castling rights written as rook files the way pos_fen writes them in
// Chess960 mode ("HAha" for 518).
std::string chess960_start_fen(int index);

// Reads the FEN part of an EPD or FEN file (one position per line; the first four fields, with the
// move counters reset). Lines that are not sound positions are skipped. -1 when unreadable.
int read_opening_file(const char* path, std::vector<std::string>& out);

} // namespace vexmir
