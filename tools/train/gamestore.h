#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/types.h"
#include "train/packed.h"

namespace vexmir {

struct Position;

// Training positions kept as the games they come from, about a sixth of their packed size: per game
// the board of its first kept position, then the move word of every ply up to its last kept
// position with a bit that marks the positions kept, and per kept position its score. A position is
// made by replaying its game's moves on a plain board from that first board, which is cheap next to
// what the trainer then does with it, so a corpus many times larger than packed positions allow fits
// in memory. The moves were checked legal when the store was built, so the replay trusts them.
struct GameStore {
    // One game: its first kept position's board, where its moves start, and enough to name the
    // side to move, the ply and the result of every later position.
    struct Game {
        std::uint64_t occupied;      // the first kept position's board, as PackedPosition holds one
        std::uint8_t pieces[16];
        std::uint64_t firstMove;     // index into moves of the move played in that position
        std::uint32_t firstPosition; // index of that position among the store's positions
        std::uint32_t material;      // its NonPawnPieceValue sum, both sides
        std::uint16_t ply;           // its ply in the game
        std::uint8_t stm;            // its side to move, 0 white
        std::uint8_t result;         // GameResult, White's view
        std::uint8_t pawns;          // its number of pawns
    };
    static_assert(sizeof(Game) == 48);

    std::vector<Game> games;
    std::vector<std::uint16_t> moves;
    std::vector<std::uint64_t> kept;   // bit j: the position after moves[j] is kept
    std::vector<std::int16_t> scores;  // by position
    std::vector<std::uint32_t> gameOf; // the game of positions 0, 64, 128 ..: a short walk finds the rest

    std::size_t size() const { return scores.size(); }

    // Building, one game at a time: begin_game, then add for every position of the game in order
    // with the move played from it, then end_game. Plies before the first kept position and after
    // the last cost nothing.
    void begin_game(std::uint8_t result);
    void add(const Position& pos, Move move, int ply, bool keep, std::int16_t score);
    void end_game();

    // Keeps the first n positions and gives back the memory of the rest, and the room kept for growth.
    void truncate(std::size_t n);

    // Makes position i as pack_position and the loader would have, or its a-h mirror.
    void position(std::size_t i, PackedPosition& out, bool mirror = false) const;

    // The steps of making a position, for callers that make many at once and overlap their memory
    // latencies: each step reads what the previous one prefetched and prefetches the next, so a run
    // of positions taken through the steps together waits for memory about once per step instead of
    // once per read. fetch_start(i), then g = fetch_game(i), g = fetch_moves(i, g),
    // plies = fetch_plies(g, i), then make(g, i, plies, ..).
    void fetch_start(std::size_t i) const;
    std::size_t fetch_game(std::size_t i) const;
    std::size_t fetch_moves(std::size_t i, std::size_t near) const;
    std::uint64_t fetch_plies(std::size_t g, std::size_t i) const;
    void make(std::size_t g, std::size_t i, std::uint64_t plies, bool mirror, PackedPosition& out) const;

    // The memory the store holds.
    std::size_t bytes() const;

private:
    std::uint64_t keptEnd_ = 0; // moves up to the current game's last kept position
    bool started_ = false;
    std::uint8_t result_ = 0;

    std::size_t game_of(std::size_t i, std::size_t near) const;
    std::uint64_t plies_to(std::size_t g, std::size_t i) const;
};

} // namespace vexmir
