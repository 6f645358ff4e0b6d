#pragma once

#include <span>

#include "board/move_text.h"
#include "board/position.h"
#include "board/types.h"

namespace vexmir {

// A position with its own state stack and move buffer, laid out like the first part of a SearchThread:
// the front end's interface position and bench's private position.
struct PositionRecord {
    Position pos;
    ScoredMove* moveList = nullptr;
    PlyState* stack = nullptr; // first 64-byte boundary inside stackAlloc
    void* stackAlloc = nullptr;
};

// The current state sits at this record after "position"; the records in front hold the game history.
inline constexpr int ROOT_RECORD = 100;
inline constexpr int INTERFACE_STACK_RECORDS = 215;
inline constexpr int INTERFACE_MOVE_ENTRIES = 1000;

// Allocates zeroed stack and move buffer, points st at ROOT_RECORD and pickEnd of the record before it at
// the move buffer. Returns false when memory is short (rec stays empty).
[[nodiscard]] bool position_record_alloc(PositionRecord& rec, int stackRecords, int moveEntries);
void position_record_free(PositionRecord& rec);

// "position [startpos | fen <fen>] [moves <m1> ...]" with the argument text (may be modified). A FEN that
// fails fen_is_valid is reported on standard error and the previous position stays.
void position(PositionRecord& rec, char* args);

// The same as "position fen <fen> moves ..." with the moves' texts, for callers that hold the moves
// themselves: no text is written or matched. Stops at the first move that is not legal. Returns the
// number of moves played, or -1 (the position unchanged) when the FEN fails fen_is_valid.
int position_set_moves(PositionRecord& rec, const char* fen, std::span<const Move> moves);

// The legal move whose text equals token (a 5-character token's last letter is lower-cased in place),
// or NO_MOVE.
Move uci_to_move(const Position& pos, char* token);

} // namespace vexmir
