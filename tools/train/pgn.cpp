/*
 * Turns PGN text into game records in layers: characters come from a file block or a string, are
 * grouped into tokens, and the tokens of one game are played out on the reader's own position.
 * Main-line move texts are matched against the legal moves, and a comment behind a move may give
 * it a score. A game that cannot be stored is counted in the statistics and passed over. The
 * reader holds what survives from one game to the next, including a tag that was read one game too
 * early, so a source is opened once and then games are drawn from it in turn.
 */
#include "train/pgn.h"

#include <cstring>

#include "board/move_do.h"
#include "board/movegen.h"

namespace vexmir {
namespace {

// Longest text kept of a tag value, a comment and a symbol; the rest is read and dropped. A score
// sits at the start of its comment, and no SAN comes near the symbol limit.
constexpr std::size_t MAX_TAG = 512;
constexpr std::size_t MAX_COMMENT = 128;
constexpr std::size_t MAX_SYMBOL = 32;

// Returns the next byte as 0 to 255, or -1 at the end. The pushed-back character comes first, then
// the buffer, then a fresh 64 KiB block. A string source has no file, so it ends with its buffer.
int get(PgnReader& r) {
    if (r.pushed >= 0) {
        const int c = r.pushed;
        r.pushed = -1;
        return c;
    }
    if (r.at < r.buffer.size())
        return static_cast<unsigned char>(r.buffer[r.at++]);
    if (!r.file || r.eof)
        return -1;
    r.buffer.resize(1 << 16);
    const std::size_t n = std::fread(r.buffer.data(), 1, r.buffer.size(), r.file);
    r.buffer.resize(n);
    r.at = 0;
    if (n == 0) {
        r.eof = true;
        return -1;
    }
    return static_cast<unsigned char>(r.buffer[r.at++]);
}

// There is one slot only: a second unget before the next get would overwrite the first character.
void unget(PgnReader& r, int c) {
    r.pushed = c;
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A character that ends a symbol token and is a token of its own.
bool is_delimiter(int c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']' || c == ';' || c == '"' ||
           c == '%';
}

enum TokenType { TOKEN_END, TOKEN_TAG, TOKEN_COMMENT, TOKEN_SYMBOL, TOKEN_OPEN, TOKEN_CLOSE };

struct Token {
    TokenType type = TOKEN_END;
    std::string text;  // comment, symbol, tag name
    std::string value; // tag value
    // Set when text was cut at MAX_SYMBOL, so that the kept start of a long symbol is not taken
    // for a move or a result.
    bool overlong = false;
};

void skip_line(PgnReader& r) {
    int c;
    do
        c = get(r);
    while (c >= 0 && c != '\n');
}

// A tag pair: [Name "value"] with \" and \\ escapes. A broken one ends at the line's end.
void read_tag(PgnReader& r, Token& t) {
    t.type = TOKEN_TAG;
    int c = get(r);
    while (c == ' ' || c == '\t')
        c = get(r);
    while (c >= 0 && !is_space(c) && c != '"' && c != ']') {
        // Text past the limit is still consumed, so reading resumes at the right place.
        if (t.text.size() < MAX_TAG)
            t.text += char(c);
        c = get(r);
    }
    while (c == ' ' || c == '\t')
        c = get(r);
    if (c == '"') {
        for (c = get(r); c >= 0 && c != '"' && c != '\n'; c = get(r)) {
            if (c == '\\') {
                // The character after a backslash is taken literally, so \" does not close the
                // value. A line end here still ends the tag.
                c = get(r);
                if (c < 0 || c == '\n')
                    break;
            }
            if (t.value.size() < MAX_TAG)
                t.value += char(c);
        }
        if (c == '"')
            c = get(r);
    }
    while (c >= 0 && c != ']' && c != '\n')
        c = get(r);
}

// Reads one token into t, whose strings are cleared but keep their storage for reuse. Comments do
// not nest: the first '}' closes one, and any brackets inside are plain text.
void next_token(PgnReader& r, Token& t) {
    t.text.clear();
    t.value.clear();
    t.overlong = false;
    for (;;) {
        int c = get(r);
        if (c < 0) {
            t.type = TOKEN_END;
            return;
        }
        if (is_space(c) || c == '}' || c == ']' || c == '"')
            continue; // stray closers and quotes carry nothing
        switch (c) {
        case '%':
        case ';':
            skip_line(r);
            continue;
        case '{':
            t.type = TOKEN_COMMENT;
            for (c = get(r); c >= 0 && c != '}'; c = get(r))
                if (t.text.size() < MAX_COMMENT)
                    t.text += char(c);
            return;
        case '[':
            read_tag(r, t);
            return;
        case '(':
            t.type = TOKEN_OPEN;
            return;
        case ')':
            t.type = TOKEN_CLOSE;
            return;
        default:
            t.type = TOKEN_SYMBOL;
            for (; c >= 0 && !is_space(c) && !is_delimiter(c); c = get(r)) {
                if (t.text.size() < MAX_SYMBOL)
                    t.text += char(c);
                else
                    t.overlong = true;
            }
            // The character that ended the symbol may start a token of its own: in "e4{+0.30/9}"
            // the brace has to be seen again to open the comment.
            if (c >= 0)
                unget(r, c);
            return;
        }
    }
}

bool is_result(const std::string& s) {
    return s == "1-0" || s == "0-1" || s == "1/2-1/2" || s == "*";
}

int result_code(const std::string& s) {
    if (s == "1-0")
        return RESULT_WHITE_WIN;
    if (s == "0-1")
        return RESULT_BLACK_WIN;
    if (s == "1/2-1/2")
        return RESULT_DRAW;
    // Both "*" and unknown text give -1, which read_game treats as a game without a result.
    return -1;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && is_space(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// 0 standard chess, 1 Chess960, -1 anything else.
int variant_kind(const std::string& tag) {
    const std::string v = lower(trim(tag));
    // A missing Variant tag arrives as an empty string and means standard chess.
    if (v.empty() || v == "standard" || v == "normal" || v == "chess")
        return 0;
    if (v.find("960") != std::string::npos || v.find("fischer") != std::string::npos)
        return 1;
    return -1;
}

// True for an empty string as well. The loop stops at the terminator, which strchr would otherwise
// count as a match.
bool is_annotation(const char* s) {
    for (; *s; ++s)
        if (!std::strchr("!?+#=", *s))
            return false;
    return true;
}

bool is_file(char c) {
    return c >= 'a' && c <= 'h';
}
bool is_rank(char c) {
    return c >= '1' && c <= '8';
}

int piece_letter(char c) {
    switch (c) {
    case 'N':
        return KNIGHT;
    case 'B':
        return BISHOP;
    case 'R':
        return ROOK;
    case 'Q':
        return QUEEN;
    case 'K':
        return KING;
    default:
        return NO_PIECE_TYPE;
    }
}

enum Outcome { GAME_END, GAME_SKIPPED, GAME_OK };

} // namespace

std::int16_t pgn_comment_score(const char* text, std::size_t length) {
    std::size_t i = 0;
    // Reads past the end give '\0', so text needs no terminator and the checks below need no
    // bounds tests.
    auto at = [&](std::size_t k) { return k < length ? text[k] : '\0'; };
    while (i < length && is_space(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-')
        negative = text[i++] == '-';
    bool mate = false;
    if (at(i) == 'M' || at(i) == '#') {
        mate = true;
        ++i;
        if (at(i) == '-' && !negative) { // "#-3"
            negative = true;
            ++i;
        }
    }
    // Rejects comments that start with words, and also a sign or mate mark with no number behind
    // it.
    if (!(at(i) >= '0' && at(i) <= '9'))
        return GAME_NO_SCORE;
    long whole = 0;
    // Once whole has reached a million further digits are consumed but ignored, which keeps it
    // below ten million.
    for (; at(i) >= '0' && at(i) <= '9'; ++i)
        whole = whole < 1000000 ? whole * 10 + (text[i] - '0') : whole;
    long milli = 0; // thousandths of a pawn
    if (!mate && at(i) == '.') {
        ++i;
        int digits = 0;
        // Digits after the third are dropped and missing ones padded: "0.3" becomes 300 and
        // "0.3456" becomes 345.
        for (; at(i) >= '0' && at(i) <= '9'; ++i)
            if (digits < 3) {
                milli = milli * 10 + (text[i] - '0');
                digits++;
            }
        for (; digits < 3; ++digits)
            milli *= 10;
    }
    // The number must stand alone ("+0.35/12", "-1.20, White resigns"): "0.021s" is a time.
    const char end = at(i);
    if (!(end == '\0' || end == '/' || end == ',' || is_space(static_cast<unsigned char>(end))))
        return GAME_NO_SCORE;
    if (mate) {
        // Distances past the search's ply limit cannot come from a search; they stay mates.
        if (negative) {
            // Being mated in N moves takes 2N plies: "-M3/20" gives mated_in(6).
            const long ply = whole * 2 < PLY_LIMIT ? whole * 2 : PLY_LIMIT;
            return std::int16_t(mated_in(int(ply)));
        }
        // A mate in N ends on the mover's own N-th move, at ply 2N - 1: "M3" gives mate_in(5).
        // "M0" is raised to ply 1.
        const long ply = whole < 1 ? 1 : whole * 2 - 1 < PLY_LIMIT ? whole * 2 - 1 : PLY_LIMIT;
        return std::int16_t(mate_in(int(ply)));
    }
    milli += whole * 1000;
    // Adding 500 before the division rounds to nearest. milli is still a magnitude here and the
    // sign goes on last, so +0.35 and -0.35 give values of equal size.
    long v = (milli * PAWN_VALUE_EG + 500) / 1000;
    // A pawn score never reaches into the mate range, and never onto GAME_NO_SCORE.
    if (v > MATE_BOUND - 1)
        v = MATE_BOUND - 1;
    return std::int16_t(negative ? -v : v);
}

// Strips decorations, reduces the text to piece, origin hints, target and promotion, and looks for
// the one legal move that fits. Legality comes from generate_legal alone, and a capture or check
// mark in the text is not compared with the move.
Move pgn_parse_san(const Position& pos, const char* text, std::size_t length) {
    char s[24];
    // The strict bound leaves room for the terminator written below.
    if (length == 0 || length >= sizeof s)
        return NO_MOVE;
    std::memcpy(s, text, length);
    std::size_t n = length;
    s[n] = 0;
    if (n >= 4 && !std::strcmp(s + n - 4, "e.p.")) {
        n -= 4;
        s[n] = 0;
    }
    while (n > 0 && std::strchr("+#!?", s[n - 1]))
        s[--n] = 0;
    // A zero byte inside the text would hide the rest of it from the string comparisons below.
    if (n == 0 || std::memchr(s, 0, n))
        return NO_MOVE;

    ScoredMove moves[MAX_MOVES];
    ScoredMove* const end = generate_legal(pos, moves);

    // Castling written with zeros; no other SAN holds a '0', so the rest is unaffected.
    for (char* c = s; *c; ++c)
        if (*c == '0')
            *c = 'O';
    const bool shortCastle = !std::strcmp(s, "O-O") || !std::strcmp(s, "OO");
    const bool longCastle = !std::strcmp(s, "O-O-O") || !std::strcmp(s, "OOO");
    if (shortCastle || longCastle) {
        Move found = NO_MOVE;
        for (ScoredMove* sm = moves; sm < end; ++sm) {
            const Move m = sm->move;
            // The side is read from the direction between the move's two squares, not from fixed
            // target files, so it also holds for Chess960 set-ups.
            if (move_type(m) == MOVE_CASTLING && (file_of(move_to(m)) > file_of(move_from(m))) == shortCastle) {
                if (found)
                    return NO_MOVE;
                found = m;
            }
        }
        return found;
    }

    std::size_t i = 0;
    // Only capitals name pieces, so the 'b' of "bxc3" stays a file letter and the move a pawn
    // move.
    int pt = piece_letter(s[0]);
    if (pt)
        i = 1;
    else {
        pt = PAWN;
        if (s[0] == 'P')
            i = 1;
    }
    int promo = NO_PIECE_TYPE;
    // At least a target square and one more character must remain, which keeps a bare "e4" out of
    // this test.
    if (n >= i + 3) {
        const char last = s[n - 1], before = s[n - 2];
        // Lower case is accepted here: "e8=Q" and "e7e8q" both yield a queen and leave only
        // squares in the text.
        const int letter = piece_letter(char(last >= 'a' && last <= 'z' ? last - 32 : last));
        // SAN ends on a rank digit, so a trailing letter after '=' or a digit is a promotion piece.
        if (letter && letter != KING && pt == PAWN && (before == '=' || is_rank(before))) {
            promo = letter;
            n -= before == '=' ? 2 : 1;
        }
    }
    char body[8];
    std::size_t b = 0;
    for (; i < n; ++i) {
        const char c = s[i];
        // Separators are dropped, so "exd6" becomes "ed6" and "e2-e4" becomes "e2e4".
        if (c == 'x' || c == ':' || c == '-')
            continue;
        if (!is_file(c) && !is_rank(c))
            return NO_MOVE;
        if (b == sizeof body)
            return NO_MOVE;
        body[b++] = c;
    }
    if (b < 2 || b > 4 || !is_file(body[b - 2]) || !is_rank(body[b - 1]))
        return NO_MOVE;
    // The last two characters are the target and whatever precedes them limits the origin. "Nbd7"
    // leaves "bd7": target d7, fromFile 1. "R1e2" leaves "1e2": target e2, fromRank 0.
    const int to = make_square(body[b - 2] - 'a', body[b - 1] - '1');
    int fromFile = -1, fromRank = -1;
    if (b == 3) {
        if (is_file(body[0]))
            fromFile = body[0] - 'a';
        else
            fromRank = body[0] - '1';
    } else if (b == 4) {
        if (!is_file(body[0]) || !is_rank(body[1]))
            return NO_MOVE;
        fromFile = body[0] - 'a';
        fromRank = body[1] - '1';
    }

    auto from_fits = [&](Move m) {
        const int from = move_from(m);
        return type_of(piece_on(pos, from)) == pt && (fromFile < 0 || file_of(from) == fromFile) &&
               (fromRank < 0 || rank_of(from) == fromRank);
    };
    Move found = NO_MOVE;
    for (ScoredMove* sm = moves; sm < end; ++sm) {
        const Move m = sm->move;
        if (move_type(m) == MOVE_CASTLING || move_to(m) != to || !from_fits(m))
            continue;
        // A promotion written without a piece counts as a queen, so a bare "e8" matches one move
        // instead of being ambiguous. A promotion piece on any other move rules that move out.
        if (move_type(m) == MOVE_PROMOTION ? promotion_type(m) != (promo ? promo : QUEEN) : promo != 0)
            continue;
        if (found)
            return NO_MOVE; // ambiguous
        found = m;
    }
    if (found || pt != KING)
        return found;
    // A king move onto its own rook (how Chess960 writers may note castling) or onto the castling
    // destination, when no ordinary king move fits.
    for (ScoredMove* sm = moves; sm < end; ++sm) {
        const Move m = sm->move;
        if (move_type(m) != MOVE_CASTLING || !from_fits(m))
            continue;
        const int kingTo = make_square(file_of(move_to(m)) > file_of(move_from(m)) ? 6 : 2, rank_of(move_from(m)));
        if (move_to(m) != to && kingTo != to)
            continue;
        if (found)
            return NO_MOVE;
        found = m;
    }
    return found;
}

// Resets the input state only. Statistics, the player name and the first bad move are kept, so the
// counts of several inputs opened in turn add up. The file is not closed here.
void pgn_open_file(PgnReader& reader, std::FILE* file) {
    reader.file = file;
    reader.buffer.clear();
    reader.at = 0;
    reader.eof = false;
    reader.pushed = -1;
    reader.pendingTag = false;
}

void pgn_open_string(PgnReader& reader, std::string text) {
    reader.file = nullptr;
    reader.buffer = std::move(text);
    reader.at = 0;
    // With eof set and no file, get stops at the end of the text instead of trying to refill.
    reader.eof = true;
    reader.pushed = -1;
    reader.pendingTag = false;
}

namespace {

// Clears the scores of the moves made by a side that is not the chosen player.
void keep_player_scores(GameRecord& game, bool white, bool black, PgnStats& stats) {
    if (!white && !black)
        stats.notPlayed++;
    // The stored start FEN is our own output, so its second field is "w" or "b".
    const std::size_t blank = game.fen.find(' ');
    const bool whiteFirst = blank == std::string::npos || game.fen[blank + 1] != 'b';
    for (std::size_t i = 0; i < game.plies.size(); ++i) {
        // Even plies belong to the side that starts. With Black to move first, ply 0 compares
        // false with true and so counts as Black's.
        const bool whiteMoves = whiteFirst == (i % 2 == 0);
        if (!(whiteMoves ? white : black))
            game.plies[i].score = GAME_NO_SCORE;
    }
}

// Reads the tokens of one game and decides at the end whether it can be stored. After a bad move
// it reads on without playing further moves, so that the result is still found and the next call
// starts at the next game.
Outcome read_game(PgnReader& r, GameRecord& game) {
    std::string fenTag, resultTag, variantTag, whiteTag, blackTag;
    bool started = false; // movetext begun
    bool seen = false;    // anything at all of this game
    bool setupOk = false, broken = false, commentOpen = false;
    int variant = 0;
    long depth = 0;
    std::string terminator;
    Token t;

    auto take_tag = [&](const std::string& name, const std::string& value) {
        if (name == "FEN")
            fenTag = value;
        else if (name == "Result")
            resultTag = trim(value);
        else if (name == "Variant")
            variantTag = value;
        else if (name == "White")
            whiteTag = value;
        else if (name == "Black")
            blackTag = value;
    };
    if (r.pendingTag) {
        r.pendingTag = false;
        // The carried-over tag counts as content, so a game consisting of that tag alone is still
        // counted.
        seen = true;
        take_tag(r.pendingName, r.pendingValue);
    }

    // Runs at the first token that is not a tag, when FEN and Variant are known in whatever order
    // they came. The plies are cleared before any early return because the caller may pass the
    // same record again.
    auto start = [&]() {
        started = true;
        game.plies.clear();
        variant = variant_kind(variantTag);
        const std::string fen = fenTag.empty() ? std::string(StartFEN) : trim(fenTag);
        setupOk = variant >= 0 && fen_is_valid(fen.c_str(), nullptr);
        if (!setupOk)
            return;
        if (r.stack.size() < 2)
            r.stack.resize(2);
        r.pos.st = r.stack.data();
        pos_set(r.pos, fen.c_str(), variant == 1);
        char buf[FEN_BUFFER_SIZE];
        pos_fen(r.pos, buf);
        // Stores the FEN as written back from the position rather than the tag's text.
        // keep_player_scores relies on that layout.
        game.fen = buf;
        game.chess960 = variant == 1;
    };

    for (;;) {
        next_token(r, t);
        if (t.type == TOKEN_END)
            break;
        seen = true;
        if (t.type == TOKEN_TAG) {
            // A tag after movetext ends this game and is handed to the next call, since the token
            // cannot be pushed back.
            if (started) {
                // A game without a result token: this tag belongs to the next one.
                r.pendingTag = true;
                r.pendingName = t.text;
                r.pendingValue = t.value;
                break;
            }
            take_tag(t.text, t.value);
            continue;
        }
        if (!started)
            start();
        if (t.type == TOKEN_OPEN) {
            depth++;
            // Comments behind a variation no longer belong to the move before it.
            commentOpen = false;
            continue;
        }
        if (t.type == TOKEN_CLOSE) {
            // An unmatched ')' must not push depth below zero, or the later tests for depth 0
            // would fail.
            depth -= depth > 0;
            continue;
        }
        if (t.type == TOKEN_COMMENT) {
            // Only a comment directly behind a main-line move counts. If the first one holds no
            // score, a second may still supply it; once a score is set, later comments are
            // ignored.
            if (depth == 0 && commentOpen && !game.plies.empty() && game.plies.back().score == GAME_NO_SCORE)
                game.plies.back().score = pgn_comment_score(t.text.data(), t.text.size());
            continue;
        }
        // A symbol. A result ends the game even inside an unclosed variation, so that a lost ')' costs
        // one game rather than the rest of the file.
        if (!t.overlong && is_result(t.text)) {
            terminator = t.text;
            break;
        }
        const char* s = t.text.c_str();
        // Strips move numbers: "12.e4" leaves "e4", while "12." and "12..." leave nothing and are
        // skipped below.
        if (!t.overlong && !(s[0] == '0' && s[1] == '-')) { // "0-0" is castling, not a move number
            while (*s >= '0' && *s <= '9')
                ++s;
            if (s != t.text.c_str() && *s != '.' && *s != 0)
                s = t.text.c_str(); // digits not followed by dots: leave it to the SAN reader
            while (*s == '.')
                ++s;
        }
        // Passes over bare numbers, "$5" style glyphs and marks standing apart from their move,
        // such as "!?".
        if (!t.overlong && (*s == 0 || *s == '$' || is_annotation(s)))
            continue;
        if (depth > 0 || broken || !setupOk)
            continue;
        if (game.plies.size() >= std::size_t(GAME_MAX_PLIES)) {
            if (!broken)
                r.stats.truncated++;
            broken = true;
            continue;
        }
        // Length 0 makes pgn_parse_san return NO_MOVE, so an overlong symbol ends the moves like
        // an unreadable one.
        const std::size_t len = t.overlong ? 0 : std::strlen(s);
        const Move m = pgn_parse_san(r.pos, s, len);
        // The moves before this one are kept, and the game can still be handed out with them.
        if (m == NO_MOVE) {
            broken = true;
            commentOpen = false; // a comment of the bad move is not the last good move's
            r.stats.cutShort++;
            if (r.firstBadMove.empty()) {
                r.firstBadMove = t.overlong ? t.text + "..." : std::string(s);
                // games is raised only after the loop, hence the + 1 for the current game.
                r.firstBadGame = r.stats.games + 1;
            }
            continue;
        }
        // The score starts out empty and is filled in if a comment follows.
        game.plies.push_back(GamePly{std::uint16_t(m), GAME_NO_SCORE});
        do_move(r.pos, m, gives_check(r.pos, m));
        r.pos.plyCount++;
        // Only the current state is kept: nothing here looks back along the stack.
        r.stack[0] = r.stack[1];
        r.pos.st = r.stack.data();
        commentOpen = true;
    }
    if (!seen)
        return GAME_END;
    r.stats.games++;
    // A game of tags alone still has to go through start, which checks the set-up and clears plies
    // left from an earlier game.
    if (!started)
        start();
    // The token at the end of the moves wins, and the Result tag is used only when there is none.
    // A conflict is counted even if the game is then skipped.
    int result = result_code(terminator.empty() ? resultTag : terminator);
    if (!terminator.empty() && !resultTag.empty() && terminator != resultTag)
        r.stats.resultConflict++;
    if (terminator == "*")
        result = -1;
    if (result < 0) {
        r.stats.noResult++;
        return GAME_SKIPPED;
    }
    // Has to come before the set-up test: an unknown variant also leaves setupOk false and would
    // be counted as a bad FEN.
    if (variant < 0) {
        r.stats.badVariant++;
        return GAME_SKIPPED;
    }
    if (!setupOk) {
        r.stats.badFen++;
        return GAME_SKIPPED;
    }
    if (game.plies.empty()) {
        r.stats.noMoves++;
        return GAME_SKIPPED;
    }
    game.result = std::uint8_t(result);
    if (!r.player.empty())
        keep_player_scores(game, whiteTag == r.player, blackTag == r.player, r.stats);
    r.stats.written++;
    r.stats.positions += long(game.plies.size());
    return GAME_OK;
}

} // namespace

// Skipped games are passed over here and show up only in the statistics. At the end of input the
// record is not touched, so it keeps what the last game read left in it.
bool pgn_next_game(PgnReader& reader, GameRecord& game) {
    for (;;) {
        const Outcome o = read_game(reader, game);
        if (o == GAME_OK)
            return true;
        if (o == GAME_END)
            return false;
    }
}

std::vector<GameRecord> pgn_read_string(const std::string& text, PgnStats* stats) {
    PgnReader reader;
    pgn_open_string(reader, text);
    std::vector<GameRecord> games;
    GameRecord g;
    while (pgn_next_game(reader, g))
        games.push_back(g);
    if (stats)
        *stats = reader.stats;
    return games;
}

} // namespace vexmir
