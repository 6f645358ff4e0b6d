#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/types.h"

namespace vexmir {

struct Position;

// Training games on disk. A file is a sequence of self-contained records, each written with one
// write() call, so a run that is killed leaves at worst a torn last record, which the reader ignores
// and a resumed run cuts off. A record:
//   u32 magic 'VXG1', u32 payload length, payload, u32 FNV-1a of the payload
// and the payload:
//   u8 result (0 black won, 1 draw, 2 white won), u8 flags (bit 0: Chess960), u16 ply count,
//   u8 FEN length, the start FEN, then per ply: u16 move word, i16 search score.
// The score belongs to the position before the move, from its side to move's view, in internal value
// units (GAME_NO_SCORE when unknown). A position costs four bytes; the start FEN is shared by the game.
inline constexpr std::uint32_t GAME_MAGIC = 0x31475856; // "VXG1" little-endian
inline constexpr std::int16_t GAME_NO_SCORE = 32767;
inline constexpr int GAME_MAX_PLIES = 65535;

enum GameResult : std::uint8_t { RESULT_BLACK_WIN = 0, RESULT_DRAW = 1, RESULT_WHITE_WIN = 2 };

struct GamePly {
    std::uint16_t move = 0;
    std::int16_t score = GAME_NO_SCORE;
};

struct GameRecord {
    std::string fen;
    bool chess960 = false;
    std::uint8_t result = RESULT_DRAW;
    std::vector<GamePly> plies;
};

// Serialises a game into out (cleared first). False when it cannot be stored (FEN too long, too many
// plies, bad result).
[[nodiscard]] bool game_encode(const GameRecord& game, std::vector<std::uint8_t>& out);

// Appends one record to the file descriptor with a single write. False on a short or failed write.
[[nodiscard]] bool game_append(int fd, const GameRecord& game);

// Opens a game file for game_append, creating it, after cutting it to its first keepBytes: the sound
// records game_read_file found, so that a torn tail is not followed by new records. -1 on failure.
[[nodiscard]] int game_open_append(const char* path, std::size_t keepBytes);

// Reads one record from a buffer at offset; on success advances offset. Returns false at the end of
// the data or at a torn or damaged record (offset then stays at its start).
[[nodiscard]] bool game_decode(const std::uint8_t* data, std::size_t size, std::size_t& offset,
                               GameRecord& game);

// Reads a whole game file. Returns the number of games; validBytes (if given) gets the length of the
// leading run of sound records, so a resumed writer can cut off a torn tail. -1 when the file cannot
// be read.
long game_read_file(const char* path, std::vector<GameRecord>& games, std::size_t* validBytes = nullptr);

// The same reading, one game at a time: visit(const GameRecord&) gets each sound record in file
// order, and only a record's worth of the file is held at once. Returns what game_read_file returns.
template <typename Visit>
long game_scan_file(const char* path, Visit visit, std::size_t* validBytes = nullptr);

// Non-template core of game_scan_file.
using GameCallback = void (*)(void* ctx, const GameRecord& game);
long game_scan_file_cb(const char* path, GameCallback cb, void* ctx, std::size_t* validBytes);

template <typename Visit>
long game_scan_file(const char* path, Visit visit, std::size_t* validBytes) {
    return game_scan_file_cb(
        path, [](void* ctx, const GameRecord& g) { (*static_cast<Visit*>(ctx))(g); }, &visit, validBytes);
}

// One position of a replayed game, handed to game_replay's visitor.
struct ReplayedPosition {
    Position* pos;        // the position before the move, a legal position with valid check info
    Move move;            // the move played
    std::int16_t score;   // search score for pos's side to move, or GAME_NO_SCORE
    int ply;              // plies since the game's start
    std::uint8_t result;  // the game's result (GameResult, White's view)
};

// Replays a game from its start FEN, calling visit for every position that has a recorded move. Stops
// at the first move that is not legal in its position (a damaged or foreign record) and returns the
// number of positions visited; -1 when the start FEN is not a sound position. visit returns false to
// stop early.
template <typename Visit> int game_replay(const GameRecord& game, Visit visit);

// Non-template core of game_replay: a callback with a context pointer.
using ReplayCallback = bool (*)(void* ctx, const ReplayedPosition& rp);
int game_replay_cb(const GameRecord& game, ReplayCallback cb, void* ctx);

template <typename Visit> int game_replay(const GameRecord& game, Visit visit) {
    return game_replay_cb(
        game, [](void* ctx, const ReplayedPosition& rp) { return bool((*static_cast<Visit*>(ctx))(rp)); },
        &visit);
}

} // namespace vexmir
