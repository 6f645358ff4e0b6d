#pragma once

#include <cstdint>

#include "board/types.h"

namespace vexmir {

struct Position;

// One entry of a book file as decoded from its 16 big-endian bytes.
struct PolyEntry {
    Key key = 0;
    std::uint16_t move = 0; // to: bits 0-5, from: bits 6-11, promotion piece (1 knight .. 4 queen): 12-14
    std::uint16_t weight = 0;
    std::uint32_t learn = 0;
};

// One loaded book. Books are probed only by the main search thread at the start of a search and
// (re)loaded only by the command loop between searches, so no field needs to be atomic.
struct PolyBook {
    std::uint64_t entryCount = 0;       // whole 16-byte entries; a trailing partial entry is ignored
    const unsigned char* map = nullptr; // read-only shared file mapping, null when none exists
    std::uint64_t mapSize = 0;          // bytes mapped (the file size)
    std::int32_t movesPlayed = 0;       // book moves returned since the last new game
    std::int64_t firstIndex = -1;       // first entry of the last key found
    std::int32_t matchCount = 0;        // entries with that key
    std::int64_t bestIndex = -1;        // highest weight, first of equal weights
    std::int64_t randomIndex = -1;      // weighted random choice
    std::int32_t totalWeight = 0;
    Bitboard lastOccupied = 0; // occupancy and piece count of the previous probe, which tell
    Bitboard occupied = 0;     // that a new game has started
    std::int32_t lastPieceCount = 0;
    std::int32_t pieceCount = 0;
    std::int32_t misses = 0; // probes without an entry since the book was last switched off
    bool enabled = false;    // a file is mapped and in use
    bool inBook = false;     // the current game has not yet left the book
};

extern PolyBook polybook;
extern PolyBook polybook2;
extern bool useBestBookMove;      // "BestBookMove": the highest weight instead of a weighted random pick
extern std::int32_t maxBookDepth; // "BookDepth": book moves per game

// The published polyglot Random64 table: 768 piece keys (64 * kind + square, kind = 2 * (type - 1) +
// 1 for White), 4 castling rights, 8 en-passant files, and the key for White to move.
extern const Key PG[781];

// (Re)loads a book from path; null, "" and "<empty>" disable it but keep an existing mapping. Prints
// "info string Book loaded: ..." or "info string Could not open ...". Command-loop thread only.
void pb_init(PolyBook& book, const char* path);
// Unmaps the file and resets the record to its unloaded state (shutdown).
void pb_free(PolyBook& book);
// A legal move of pos to play from the book, or NO_MOVE. pos needs one free state-stack element after
// pos.st; it is changed during the call and restored. Main search thread only.
[[nodiscard]] Move pb_probe(PolyBook& book, Position& pos);
// The polyglot hash of pos.
[[nodiscard]] Key pb_key(const Position& pos);
// Entry i (< book.entryCount) of a loaded book.
[[nodiscard]] PolyEntry pb_entry(const PolyBook& book, std::uint64_t i);
// Fixes the state of the book's random generator, for reproducible choices.
void pb_seed(std::uint64_t seed);
// True if playing m (legal) in pos draws by repetition or by the 50-move rule. Needs one free stack
// element after pos.st.
[[nodiscard]] bool check_draw(Position& pos, Move m);

} // namespace vexmir
