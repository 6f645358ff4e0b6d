#include "uci/position_cmd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/move_do.h"
#include "board/movegen.h"
#include "control/settings.h"

namespace vexmir {
namespace {

// The same fields the search launch copies: the carried-over block plus key and checkingPieces.
void copy_history(PlyState* to, const PlyState* from) {
    std::memcpy(static_cast<void*>(to), from, PLY_HISTORY_BYTES);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool position_record_alloc(PositionRecord& rec, int stackRecords, int moveEntries) {
    std::size_t bytes = std::size_t(stackRecords) * sizeof(PlyState) + 63;
    void* block = std::calloc(1, bytes);
    auto* moves = static_cast<ScoredMove*>(std::calloc(std::size_t(moveEntries), sizeof(ScoredMove)));
    if (!block || !moves) {
        std::free(block);
        std::free(moves);
        return false;
    }
    rec.stackAlloc = block;
    rec.stack =
        reinterpret_cast<PlyState*>((reinterpret_cast<std::uintptr_t>(block) + 63) & ~std::uintptr_t(63));
    rec.moveList = moves;
    rec.pos.st = rec.stack + ROOT_RECORD;
    rec.pos.st[-1].pickEnd = rec.moveList;
    return true;
}

void position_record_free(PositionRecord& rec) {
    std::free(rec.stackAlloc);
    std::free(rec.moveList);
    rec.stackAlloc = nullptr;
    rec.stack = nullptr;
    rec.moveList = nullptr;
    rec.pos.st = nullptr;
}

Move uci_to_move(const Position& pos, char* token) {
    std::size_t len = std::strlen(token);
    if (len == 5 && token[4] >= 'A' && token[4] <= 'Z')
        token[4] = char(token[4] + 32);
    if (len < 4 || len > 5)
        return NO_MOVE;
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    char buf[8];
    for (ScoredMove* p = list; p < end; ++p)
        if (std::strcmp(uci_move(buf, p->move, pos.chess960), token) == 0)
            return p->move;
    return NO_MOVE;
}

namespace {

// Copies the FEN as the position command reads it (at most 127 characters, trailing blanks dropped).
void copy_fen(char (&fen)[128], const char* text) {
    while (is_blank(*text))
        ++text;
    std::snprintf(fen, sizeof fen, "%s", text);
    // Trailing blanks would be read as empty fields.
    for (std::size_t n = std::strlen(fen); n && is_blank(fen[n - 1]);)
        fen[--n] = 0;
}

// The game's moves are played on one stack, folded back every 100 moves so that long games never
// overflow it.
struct GameReplay {
    PositionRecord& rec;
    int played = 0;
    bool wrapped = false;

    void play(Move m) {
        Position& pos = rec.pos;
        PlyState* root = rec.stack + ROOT_RECORD;
        do_move(pos, m, gives_check(pos, m));
        pos.plyCount++;
        if (++played % 100 == 0) {
            copy_history(root, pos.st);
            pos.st = root;
            pos_set_check_info(pos);
            wrapped = true;
        }
    }

    // After a move list (even an empty one): the history the repetition tests read back through must
    // reach max(reversiblePlies, 7) plies, also across a fold.
    void complete_history() {
        PlyState* root = rec.stack + ROOT_RECORD;
        PlyState* st = rec.pos.st;
        if (st->reversiblePlies >= 100)
            st->reversiblePlies = 99;
        int need = st->reversiblePlies > 7 ? st->reversiblePlies : 7;
        int have = int(st - root);
        if (wrapped && have < need) {
            int k = need - have;
            for (int i = 0; i < k; ++i)
                copy_history(rec.stack + ROOT_RECORD - k + i, rec.stack + 2 * ROOT_RECORD - k + i);
        }
    }
};

// A history position keeps its key only if it occurred before within the reversible window, so the
// search scores a return to it as a draw only on a second repetition.
void mark_repetitions(PositionRecord& rec) {
    Position& pos = rec.pos;
    PlyState* st = pos.st;
    pos.rootKeyNotRepeated = st->key;
    st[-1].pickEnd = rec.moveList;

    const Key realKey = st->key;
    const int r = st->reversiblePlies;
    for (int i = 0; i <= r; ++i) {
        PlyState* s = st - i;
        bool repeated = false;
        for (int j = i + 4; j <= r; j += 2)
            if ((st - j)->key == s->key) {
                repeated = true;
                break;
            }
        if (repeated)
            pos.gameHasRepetition = 1;
        else
            s->key = 0;
    }
    pos.rootKeyNotRepeated = st->key ^ realKey;
    st->key = realKey;
}

} // namespace

void position(PositionRecord& rec, char* args) {
    Position& pos = rec.pos;
    char* moves = std::strstr(args, "moves");
    if (moves) {
        if (moves != args)
            moves[-1] = 0;
        moves += 5;
    }

    char fen[128];
    if (std::strncmp(args, "fen", 3) == 0)
        // "fen" alone (or "fen" cut off by "moves") has no FEN text after it.
        copy_fen(fen, std::strlen(args) >= 4 ? args + 4 : "");
    else if (std::strncmp(args, "startpos", 8) == 0)
        std::snprintf(fen, sizeof fen, "%s", StartFEN);
    else
        return;

    const char* why = nullptr;
    if (!fen_is_valid(fen, &why)) {
        std::fprintf(stderr, "Invalid FEN (%s): %s\n", why, fen);
        std::fflush(stderr);
        return;
    }

    pos.st = rec.stack + ROOT_RECORD;
    pos_set(pos, fen, option_value(OPT_UCI_CHESS960) != 0);

    if (moves) {
        GameReplay game{rec};
        char* save = nullptr;
        for (char* tok = strtok_r(moves, " \t\r\n", &save); tok; tok = strtok_r(nullptr, " \t\r\n", &save)) {
            Move m = uci_to_move(pos, tok);
            if (!m)
                break;
            game.play(m);
        }
        game.complete_history();
    }
    mark_repetitions(rec);
}

int position_set_moves(PositionRecord& rec, const char* fenText, std::span<const Move> moves) {
    char fen[128];
    copy_fen(fen, fenText);
    if (!fen_is_valid(fen, nullptr))
        return -1;
    Position& pos = rec.pos;
    pos.st = rec.stack + ROOT_RECORD;
    pos_set(pos, fen, option_value(OPT_UCI_CHESS960) != 0);
    GameReplay game{rec};
    for (Move m : moves) {
        if (m == NO_MOVE || m == NULL_MOVE || !is_pseudo_legal(pos, m) || !is_legal(pos, m))
            break;
        game.play(m);
    }
    game.complete_history();
    mark_repetitions(rec);
    return game.played;
}

} // namespace vexmir
