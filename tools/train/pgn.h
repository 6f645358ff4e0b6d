#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/position.h"
#include "train/gamefile.h"

namespace vexmir {

// Counts of one reader's run. A game is everything from its tags to its result; a skipped game is
// counted once, under the first reason that applies.
struct PgnStats {
    long games = 0;      // games seen, skipped ones included
    long written = 0;    // games handed out by pgn_next_game
    long positions = 0;  // plies of the games handed out
    long noResult = 0;   // skipped: result "*" or none at all
    long badFen = 0;     // skipped: the start position is not sound
    long badVariant = 0; // skipped: a variant other than standard chess or Chess960
    long noMoves = 0;    // skipped: not a single legal move
    long cutShort = 0;   // handed out, but the movetext stopped at an illegal or unreadable move
    long truncated = 0;  // handed out, but longer than a record holds
    long resultConflict = 0; // the result token differs from the Result tag (the token is used)
    long notPlayed = 0;      // handed out without scores: the chosen player plays neither side
};

// Streaming PGN reader: from a FILE* (read in blocks, so inputs of any size stream) or from a string.
// Input is untrusted text: tags and comments of any length, stray bytes and unbalanced brackets
// cost at most the game they appear in.
struct PgnReader {
    std::FILE* file = nullptr;
    std::string buffer; // the string source, or the last block read from the file
    std::size_t at = 0;
    bool eof = false;
    int pushed = -1; // one character of look-back
    // A tag that ended the previous game's movetext (that game had no result token) opens the next.
    bool pendingTag = false;
    std::string pendingName, pendingValue;
    PgnStats stats;
    // When set, only the moves of the side whose White or Black tag is exactly this name keep their
    // scores: games against other engines then carry none of the opponent's evaluations.
    std::string player;
    // Where the first cut-short game stopped, for the summary: the move text that failed.
    std::string firstBadMove;
    long firstBadGame = 0;
    // The reader's own position and a two-element state stack (no history is kept).
    std::vector<PlyState> stack;
    Position pos;
};

void pgn_open_file(PgnReader& reader, std::FILE* file);
void pgn_open_string(PgnReader& reader, std::string text);

// Reads games until one can be stored and fills game with it. False at the end of the input.
[[nodiscard]] bool pgn_next_game(PgnReader& reader, GameRecord& game);

// All storable games of a text.
std::vector<GameRecord> pgn_read_string(const std::string& text, PgnStats* stats = nullptr);

// The score of a move comment such as "+0.35/12 0.21s", "-M3/20" or "+1.20/9, White resigns": pawns
// of the mover's view in internal units, rounded to nearest; a mate in N moves for the mover is
// mate_in(2N - 1), being mated in N is mated_in(2N). GAME_NO_SCORE when the comment carries no score.
std::int16_t pgn_comment_score(const char* text, std::size_t length);

// The legal move of pos named by a SAN text ("Nbd7", "exd6", "e8=Q+", "O-O-O", "0-0" and, for
// Chess960 writers that use it, the king taking its own rook), or NO_MOVE when the text names no
// legal move or more than one.
Move pgn_parse_san(const Position& pos, const char* text, std::size_t length);

} // namespace vexmir
