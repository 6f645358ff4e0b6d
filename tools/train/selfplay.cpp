#include "train/selfplay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bitboard.h"
#include "board/limits.h"
#include "board/move_do.h"
#include "board/move_text.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/rootmove.h"
#include "control/search_launch.h"
#include "control/settings.h"
#include "control/startup.h"
#include "control/thread.h"
#include "endgame/tablebase/tbprobe.h"
#include "uci/options.h"
#include "uci/position_cmd.h"

namespace vexmir {
namespace {

constexpr int cp_to_value(int cp) {
    return cp * PAWN_VALUE_EG / 100;
}

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        // splitmix64: every seed, including 0, gives a full-period stream.
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) {
        return int(next() % std::uint64_t(n));
    }
};

bool insufficient_material(const Position& pos) {
    if (type_set(pos, PAWN) | type_set(pos, ROOK) | type_set(pos, QUEEN))
        return false;
    return popcount(type_set(pos, KNIGHT) | type_set(pos, BISHOP)) <= 1;
}

int legal_count(const Position& pos) {
    ScoredMove moves[256];
    return int(generate_legal(pos, moves) - moves);
}

// The position command reads castling moves by the option, so a Chess960 game sets it first.
void set_chess960(bool on) {
    if ((option_value(OPT_UCI_CHESS960) != 0) != on)
        setoption(on ? "name UCI_Chess960 value true" : "name UCI_Chess960 value false");
}

// Three-fold repetition of the current position within the reversible part of the game.
bool threefold(const std::vector<Key>& keys, int halfmoveClock) {
    const int n = int(keys.size());
    int seen = 1;
    for (int i = n - 3; i >= 0 && i >= n - 1 - halfmoveClock; i -= 2)
        if (keys[i] == keys[n - 1] && ++seen >= 3)
            return true;
    return false;
}

} // namespace

Searched selfplay_search(PositionRecord& rec, std::uint64_t nodes) {
    Limits = SearchLimits{};
    Limits.nodes = nodes;
    Limits.quiet = true;
    Limits.goTime = now_ms();
    search_run(rec.pos);
    const RootMove& rm = threads_main()->rootList->moves[0];
    return {rm.pv[0], rm.score};
}

// The front end's own way of setting a game, so the search sees the game history exactly as in a
// real game; the moves are handed over as they are, without the text a GUI would send.
void selfplay_set_position(PositionRecord& rec, const std::string& fen, std::span<const GamePly> plies) {
    static thread_local std::vector<Move> moves;
    moves.clear();
    for (const GamePly& p : plies)
        moves.push_back(p.move);
    position_set_moves(rec, fen.c_str(), moves);
}

bool selfplay_engine_init(const SelfplayConfig& config) {
    tables_init();
    static bool engineDone = false;
    if (!engineDone) {
        threads_init();
        options_init();
        engineDone = true;
    }
    const std::string opts[] = {
        "name Threads value 1",
        "name Hash value " + std::to_string(config.hashMb),
        "name Use NNUE value " + config.evalMode,
    };
    for (const std::string& o : opts)
        setoption(o.c_str());
    if (!config.evalFile.empty())
        setoption(("name EvalFile value " + config.evalFile).c_str());
    if (!config.tbPath.empty())
        setoption(("name QuarnixPath value " + config.tbPath).c_str());
    process_delayed_settings();
    search_clear();
    return true;
}

GameRecord selfplay_game(const SelfplayConfig& config, int worker, std::uint64_t index) {
    Rng rng{config.seed * 0x2545F4914F6CDD1Dull ^ (std::uint64_t(worker) << 40) ^ index};
    rng.next();

    static PositionRecord rec;
    if (!rec.stack && !position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES)) {
        std::fputs("Unable to allocate the self-play position\n", stderr);
        std::exit(1);
    }

    GameRecord game;
    // Opening: a Chess960 start, a book line or the start position, then random plies; dropped when
    // the side to move cannot move or the first search finds it lopsided. The Chess960 draw is made
    // only when the share is above 0, so runs without Chess960 games keep the games their seeds gave.
    bool chess960 = false;
    Searched first;
    for (;;) {
        chess960 = config.chess960Percent > 0 && rng.below(100) < config.chess960Percent;
        const bool book = !chess960 && !config.openings.empty() && rng.below(100) < config.bookPercent;
        std::string fen = chess960 ? chess960_start_fen(rng.below(960))
                          : book   ? config.openings[std::size_t(rng.below(int(config.openings.size())))]
                                   : std::string(StartFEN);
        set_chess960(chess960);
        selfplay_set_position(rec, fen, {});
        bool ok = true;
        for (int i = 0; i < config.randomPlies && ok; ++i) {
            ScoredMove moves[256];
            const int n = int(generate_legal(rec.pos, moves) - moves);
            if (n == 0) {
                ok = false;
                break;
            }
            GamePly p;
            p.move = std::uint16_t(moves[rng.below(n)].move);
            selfplay_set_position(rec, fen, std::span(&p, 1));
            char buf[FEN_BUFFER_SIZE];
            pos_fen(rec.pos, buf);
            fen = buf;
            selfplay_set_position(rec, fen, {});
        }
        if (!ok || legal_count(rec.pos) == 0 || insufficient_material(rec.pos))
            continue;
        search_clear();
        first = selfplay_search(rec, config.nodes);
        if (first.move == NO_MOVE || std::abs(first.score) > cp_to_value(config.openingMaxCp))
            continue;
        game.fen = fen;
        game.chess960 = chess960;
        break;
    }

    // The opening's check searched the first position on cleared tables, so it is the game's first
    // search: the same position, tables and node limit give the same move, score and tables after.
    std::vector<Key> keys{rec.pos.st->key};
    int winRun = 0, winSign = 0, drawRun = 0;
    for (int ply = 0;; ++ply) {
        Position& pos = rec.pos;
        const int legal = legal_count(pos);
        if (legal == 0) {
            game.result = in_check(pos) ? (pos.toMove == WHITE ? RESULT_BLACK_WIN : RESULT_WHITE_WIN)
                                        : RESULT_DRAW;
            break;
        }
        if (pos.st->halfmoveClock >= 100 || insufficient_material(pos) ||
            threefold(keys, pos.st->halfmoveClock) || ply >= config.maxPlies) {
            game.result = RESULT_DRAW;
            break;
        }
        // The tables know the result of the rest of the game; a win that the fifty-move rule spoils
        // (wdl of magnitude 1) is a draw.
        if (TB_MaxCardinality > 0 && !pos.st->castleRights &&
            popcount(all_pieces(pos)) <= TB_MaxCardinality) {
            int success = 0;
            const int wdl = TB_probe_wdl(pos, &success);
            if (success) {
                const bool stmWins = wdl > 1, stmLoses = wdl < -1;
                game.result = stmWins    ? (pos.toMove == WHITE ? RESULT_WHITE_WIN : RESULT_BLACK_WIN)
                              : stmLoses ? (pos.toMove == WHITE ? RESULT_BLACK_WIN : RESULT_WHITE_WIN)
                                         : RESULT_DRAW;
                break;
            }
        }

        const Searched s = ply == 0 ? first : selfplay_search(rec, config.nodes);
        if (s.move == NO_MOVE)
            break; // cannot happen with a legal move on the board; keep the record sound anyway
        GamePly p;
        p.move = std::uint16_t(s.move);
        p.score = game_score(s.score);
        game.plies.push_back(p);

        const int white = pos.toMove == WHITE ? s.score : -s.score;
        const int sign = white > cp_to_value(config.winCp) ? 1 : white < -cp_to_value(config.winCp) ? -1 : 0;
        winRun = sign != 0 && sign == winSign ? winRun + 1 : (sign != 0 ? 1 : 0);
        winSign = sign;
        drawRun = std::abs(s.score) <= cp_to_value(config.drawCp) ? drawRun + 1 : 0;

        selfplay_set_position(rec, game.fen, game.plies);
        keys.push_back(rec.pos.st->key);
        if (config.winPlies > 0 && winRun >= config.winPlies) {
            game.result = winSign > 0 ? RESULT_WHITE_WIN : RESULT_BLACK_WIN;
            break;
        }
        if (config.drawPlies > 0 && ply + 1 >= config.drawPly && drawRun >= config.drawPlies) {
            game.result = RESULT_DRAW;
            break;
        }
    }
    return game;
}

std::string chess960_start_fen(int index) {
    // The index picks, in turn: the light-squared bishop's file (b, d, f, h), the dark-squared
    // bishop's (a, c, e, g), the queen's among the six files left, the knights' pair among the five
    // left; rook, king and rook take the last three files in that order.
    static constexpr int KnightPairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                               {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    char white[9] = {};
    auto put_on_free_file = [&](int k, char piece) {
        for (int f = 0; f < 8; ++f)
            if (!white[f] && k-- == 0) {
                white[f] = piece;
                return f;
            }
        return 0;
    };
    int n = index;
    white[2 * (n % 4) + 1] = 'B';
    n /= 4;
    white[2 * (n % 4)] = 'B';
    n /= 4;
    put_on_free_file(n % 6, 'Q');
    n /= 6;
    // The later knight first, so that placing it does not move the earlier one's free file.
    put_on_free_file(KnightPairs[n][1], 'N');
    put_on_free_file(KnightPairs[n][0], 'N');
    const int queenRook = put_on_free_file(0, 'R');
    put_on_free_file(0, 'K');
    const int kingRook = put_on_free_file(0, 'R');

    std::string black(white);
    for (char& c : black)
        c = char(c - 'A' + 'a');
    const char rights[] = {char('A' + kingRook), char('A' + queenRook), char('a' + kingRook),
                           char('a' + queenRook), 0};
    return black + "/pppppppp/8/8/8/8/PPPPPPPP/" + white + " w " + rights + " - 0 1";
}

int read_opening_file(const char* path, std::vector<std::string>& out) {
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[512];
    int n = 0;
    while (std::fgets(line, sizeof line, f)) {
        // Keep the first four fields: placement, side, castling, en passant.
        char* fields[4] = {};
        char* save = nullptr;
        char* tok = strtok_r(line, " \t\r\n", &save);
        int k = 0;
        for (; tok && k < 4; tok = strtok_r(nullptr, " \t\r\n", &save))
            fields[k++] = tok;
        if (k < 4)
            continue;
        std::string fen =
            std::string(fields[0]) + ' ' + fields[1] + ' ' + fields[2] + ' ' + fields[3] + " 0 1";
        if (!fen_is_valid(fen.c_str(), nullptr))
            continue;
        out.push_back(fen);
        n++;
    }
    std::fclose(f);
    return n;
}

} // namespace vexmir
