#pragma once

#include <cstdint>

namespace vexmir {

struct Position;

// One loaded book. Books are probed only by the main search thread at the start of a search and
// (re)loaded only by the command loop between searches, so no field needs to be atomic.
struct PolyBook {
    std::uint64_t entryCount = 0;        // whole 16-byte entries; a trailing partial entry is ignored
    const unsigned char* map = nullptr;  // read-only shared file mapping, null when none exists
    std::uint64_t mapSize = 0;           // bytes mapped (the file size)
    std::int32_t movesPlayed = 0;        // book moves returned since the last new game
    std::int64_t firstIndex = -1;        // first entry of the last key found
    std::int32_t matchCount = 0;         // entries with that key
    std::int64_t bestIndex = -1;         // highest weight, first of equal weights
    std::int64_t randomIndex = -1;       // weighted random choice
    std::int32_t totalWeight = 0;
    std::uint64_t lastOccupied = 0;      // occupancy and piece count seen at the previous probe,
    std::uint64_t occupied = 0;          // used to notice that a new game has started
    std::int32_t lastPieceCount = 0;
    std::int32_t pieceCount = 0;
    std::int32_t misses = 0;             // probes without an entry since the book was last switched off
    bool enabled = false;                // a file is mapped and in use
    bool inBook = false;                 // the current game has not yet left the book
};

extern PolyBook polybook;
extern PolyBook polybook2;
extern bool useBestBookMove;       // "BestBookMove": play the highest weight instead of a weighted pick
extern std::int32_t maxBookDepth;  // "BookDepth": book moves per game

// The published polyglot Random64 table: 768 piece keys, 4 castling, 8 en-passant files, 1 side to move.
extern const std::uint64_t PG[781];

// (Re)loads a book from path; null, "" and "<empty>" disable it. Prints one "info string" line.
void pb_init(PolyBook& book, const char* path);
// Releases the mapping (shutdown).
void pb_free(PolyBook& book);
// A legal move to play from the book in pos, or 0. pos is changed during the call and restored.
std::uint32_t pb_probe(PolyBook& book, Position& pos);
// The polyglot hash of pos.
std::uint64_t pb_key(const Position& pos);
// Fixes the book's random generator, for reproducible choices.
void pb_seed(std::uint64_t seed);
// True if playing m in pos draws by repetition or by the 50-move rule.
bool check_draw(Position& pos, std::uint32_t m);

} // namespace vexmir
