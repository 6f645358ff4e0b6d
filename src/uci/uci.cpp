/*
 * Turns text lines from standard input into engine actions. uci_loop reads a line, uci_command
 * splits off the first word and finds it in the Commands table, and the handler gets the rest of
 * the line plus the shared PositionRecord. "position" sets up that record, and "go", "d", "eval"
 * and "perft" work from it. Handlers that need an idle engine call search_finish before anything
 * else, because pending settings are not applied while a search runs. go_command fills the global
 * Limits before it calls search_start.
 */
#include "uci/uci.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bitboard.h"
#include "board/limits.h"
#include "board/position.h"
#include "control/search_launch.h"
#include "control/settings.h"
#include "endgame/tablebase/tbprobe.h"
#include "uci/bench.h"
#include "uci/debug_info.h"
#include "uci/eval_cmd.h"
#include "uci/genfens.h"
#include "uci/options.h"
#include "uci/perft.h"

namespace vexmir {
namespace {

const char Version[] = "";
const char BuildDate[] = "Feb 17 2021";
const char Months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// A line longer than this is dropped: nothing legitimate comes close (a 1,000-move game is 6 KB).
constexpr std::size_t MAX_LINE = 1 << 20;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Integer text as the C conversion reads it: optional sign, leading digits, 0 without digits; values
// beyond the range saturate instead of being undefined.
std::int64_t parse_int64(const char* text) {
    // A keyword at the end of the "go" line has no value token, so "go depth" arrives here as null
    // and reads as 0.
    if (!text)
        return 0;
    const char* p = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus sign, and no minus sign for
    // an unsigned type.
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(p, p + std::strlen(p), v);
    (void)end;
    if (ec == std::errc::result_out_of_range)
        v = UINT64_MAX;
    else if (ec != std::errc{})
        return 0;
    // Magnitudes from 2^63 up end here, so the negation below cannot overflow. The text of
    // INT64_MIN itself has magnitude 2^63 and still gets its exact value.
    if (v > std::uint64_t(INT64_MAX))
        return negative ? INT64_MIN : INT64_MAX;
    return negative ? -std::int64_t(v) : std::int64_t(v);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
std::int32_t parse_int32(const char* text) {
    std::int64_t v = parse_int64(text);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : std::int32_t(v);
}

// A limit below zero asks for less than nothing; the nearest sound reading is the smallest limit, not
// 0, which means no limit at all.
std::int32_t parse_limit(const char* text) {
    std::int32_t v = parse_int32(text);
    return v < 0 ? 1 : v;
}

// Follows the rule of parse_limit but stays in 64 bits, since node counts can exceed the 32-bit
// range.
std::uint64_t parse_node_limit(const char* text) {
    std::int64_t v = parse_int64(text);
    return v < 0 ? 1 : std::uint64_t(v);
}

void cmd_stop(PositionRecord&, char*) {
    search_stop();
}

void cmd_ponderhit(PositionRecord&, char*) {
    search_ponderhit();
}

void cmd_uci(PositionRecord&, char*) {
    // Holding the lock over the whole reply keeps output of other threads from landing between the
    // option lines, and print_options requires it. Stdio locks are recursive, so the printf calls
    // inside do not block.
    flockfile(stdout);
    std::printf("id name ");
    print_engine_info(true);
    std::printf("\n");
    print_options(stdout);
    std::fflush(stdout);
    std::printf("uciok\n");
    std::fflush(stdout);
    funlockfile(stdout);
}

void cmd_ucinewgame(PositionRecord&, char*) {
    // The order matters: settings stay pending until the search has ended, and the clear comes
    // last so that it acts on the threads and table as newly configured.
    search_finish();
    process_delayed_settings();
    search_clear();
}

void cmd_isready(PositionRecord&, char*) {
    // There is no search_finish here, because the protocol expects "readyok" even during a search.
    // In that case the pending changes simply stay pending.
    process_delayed_settings();
    std::printf("readyok\n");
    std::fflush(stdout);
}

void cmd_go(PositionRecord& rec, char* args) {
    // The previous search has to end first, since go_command resets the global Limits and pending
    // settings could not be applied otherwise.
    search_finish();
    process_delayed_settings();
    debug_search_info();
    go_command(rec, args);
}

void cmd_position(PositionRecord& rec, char* args) {
    position(rec, args);
}
void cmd_setoption(PositionRecord&, char* args) {
    setoption(args);
}
void cmd_bench(PositionRecord& rec, char* args) {
    search_finish();
    benchmark(rec.pos, args);
}
void cmd_genfens(PositionRecord&, char* args) {
    search_finish();
    genfens_command(args);
}
void cmd_d(PositionRecord& rec, char*) {
    print_board(rec.pos);
}
void cmd_eval(PositionRecord& rec, char*) {
    eval_command(rec.pos);
}
void cmd_debug(PositionRecord&, char* args) {
    debug_command(args);
}

void run_perft(PositionRecord& rec, const char* depthText) {
    // Depth 0 and below count like depth 1; the benchmark driver would take them for a bad limit.
    std::int32_t depth = parse_int32(depthText);
    char text[96];
    // Builds an argument line for the benchmark driver: with a hash of 16, one thread and depth 5
    // it is "16 1 5 current perft". Three numbers of at most 11 characters plus the fixed words
    // fit easily.
    std::snprintf(text, sizeof text, "%d %d %d current perft", option_value(OPT_HASH),
                  option_value(OPT_THREADS), depth < 1 ? 1 : depth);
    benchmark(rec.pos, text);
}

void cmd_perft(PositionRecord& rec, char* args) {
    search_finish();
    run_perft(rec, args);
}

void cmd_compiler(PositionRecord&, char*) {
    std::printf("\nCompiled by ");
#if defined(__clang__)
    // Clang also defines __GNUC__, so it has to be tested before g++.
    std::printf("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    std::printf("g++ %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    std::printf("an unknown compiler");
#endif
#if defined(__linux__)
    std::printf(" on Linux");
#elif defined(__APPLE__)
    std::printf(" on Apple");
#else
    std::printf(" on an unknown system");
#endif
    std::printf("\nCompilation settings include:");
#if defined(__x86_64__) || defined(__aarch64__)
    std::printf(" 64bit");
#endif
#if defined(__POPCNT__) || defined(__aarch64__)
    std::printf(" POPCNT");
#endif
#if defined(__BMI2__)
    std::printf(" BMI2");
#endif
#if defined(VEXMIR_SIMD_SCALAR)
    // Only the first match is printed, so the order runs from widest to narrowest: an AVX-512
    // build defines the AVX2 and SSE4.1 macros too. The scalar setting comes first because it
    // holds whatever the compiler flags allow.
    std::printf(" SCALAR");
#elif defined(__AVX512F__) && defined(__AVX512BW__)
    std::printf(" AVX512");
#if defined(__AVX512VNNI__)
    std::printf(" VNNI");
#endif
#elif defined(__AVX2__)
    std::printf(" AVX2");
#elif defined(__SSE4_1__)
    std::printf(" SSE41");
#elif defined(__ARM_NEON)
    std::printf(" NEON");
#endif
#if !defined(NDEBUG)
    std::printf(" DEBUG");
#endif
#if !defined(VEXMIR_TARGET)
#define VEXMIR_TARGET "unknown"
#endif
    // The instruction set the build was made for, e.g. "x86-64-avx2 (-march=x86-64-v3)" or "native".
    std::printf("\nTarget: %s", VEXMIR_TARGET);
    std::printf("\n__VERSION__ macro expands to: %s\n\n", __VERSION__);
    std::fflush(stdout);
}

// run receives args as a writable string without leading blanks. It is empty, not null, when
// nothing follows the command word.
struct Command {
    const char* name;
    void (*run)(PositionRecord& rec, char* args);
};

// Names are matched exactly, including case. "quit" and "stop" share a handler; they differ only
// in the false that uci_command returns for "quit".
const Command Commands[] = {
    {"quit", cmd_stop},
    {"stop", cmd_stop},
    {"ponderhit", cmd_ponderhit},
    {"uci", cmd_uci},
    {"ucinewgame", cmd_ucinewgame},
    {"isready", cmd_isready},
    {"go", cmd_go},
    {"position", cmd_position},
    {"setoption", cmd_setoption},
    {"bench", cmd_bench},
    {"genfens", cmd_genfens},
    {"d", cmd_d},
    {"perft", cmd_perft},
    {"compiler", cmd_compiler},
    {"eval", cmd_eval},
    {"debug", cmd_debug},
};

// Reads one line into *buf (growing it); returns false at end of input with nothing read. A line
// longer than MAX_LINE is consumed and replaced by an empty one, with a message.
bool read_line(char** buf, std::size_t* size) {
    std::size_t n = 0;
    bool any = false, tooLong = false;
    int c;
    while ((c = std::getc(stdin)) != EOF) {
        // Tells an empty line, which returns true, from end of input. A last line without a
        // newline also counts as read.
        any = true;
        if (c == '\n')
            break;
        // The rest of an overlong line is still consumed, or its tail would be run as the next
        // command.
        if (tooLong)
            continue;
        // One byte stays reserved for the terminator: with a size of 1024 the buffer grows when n
        // is 1023.
        if (n + 1 >= *size) {
            std::size_t grown = *size * 2 < MAX_LINE ? *size * 2 : MAX_LINE;
            // A line at the cap takes the same path as a failed realloc. In both cases *buf still
            // points to the old, valid block, which can hold the empty line.
            char* p = n + 1 >= MAX_LINE ? nullptr : static_cast<char*>(std::realloc(*buf, grown));
            if (!p) {
                tooLong = true;
                continue;
            }
            *buf = p;
            *size = grown;
        }
        (*buf)[n++] = char(c);
    }
    (*buf)[tooLong ? 0 : n] = 0;
    if (tooLong) {
        std::fprintf(stderr, "Command line too long, ignored\n");
        std::fflush(stderr);
    }
    return any;
}

} // namespace

void print_engine_info(bool uciForm) {
    std::printf("Vexmir %s", Version);
    if (!Version[0]) {
        char month[4] = {};
        int day = 0, year = 0;
        // The width of 3 matches month, which has room for three letters and the terminator.
        std::sscanf(BuildDate, "%3s %d %d", month, &day, &year);
        const char* found = std::strstr(Months, month);
        // Each month takes three letters, so "Mar" at offset 6 gives 6 / 3 + 1 = 3. A name that is
        // not found gives 0.
        int monthNumber = found ? int(found - Months) / 3 + 1 : 0;
        std::printf("%02d%02d%02d", day, monthNumber, year % 100);
    }
    // cmd_uci has already printed "id name ", so the uci form completes that line and adds the
    // author line.
    std::printf(" 64 NEON%s\n",
                uciForm ? "\nid author The Dravelin developers" : " by Quarnix based on Dravelin");
    std::fflush(stdout);
}

void print_board(const Position& pos) {
    char fen[FEN_BUFFER_SIZE];
    pos_fen(pos, fen);
    flockfile(stdout);
    const char* frame = " +---+---+---+---+---+---+---+---+";
    std::printf("\n%s\n", frame);
    // Ranks are printed from the top down. Squares are numbered rank * 8 + file, so the first one
    // printed is 7 * 8 + 0 = 56, which is a8.
    for (int r = 7; r >= 0; --r) {
        for (int f = 0; f < 8; ++f)
            std::printf(" | %c", PieceToChar[pos.board[r * 8 + f]]);
        std::printf(" | %d\n%s\n", r + 1, frame);
    }
    std::printf("   a   b   c   d   e   f   g   h\n\nFen: %s\nKey: %16llX\nCheckers: ", fen,
                static_cast<unsigned long long>(pos.st->key));
    // pop_lowest takes squares out of the copy b, so the checkers stored in the position stay
    // intact.
    for (Bitboard b = pos.st->checkingPieces; b;) {
        Square s = pop_lowest(&b);
        std::printf("%c%c ", 'a' + file_of(s), '1' + rank_of(s));
    }
    TB_print_display(const_cast<Position&>(pos));
    std::printf("\n");
    std::fflush(stdout);
    funlockfile(stdout);
}

void go_command(PositionRecord& rec, char* args) {
    // Starting from fresh limits keeps a depth or move list of the previous "go" from leaking into
    // this one. The clock is read before parsing, so parsing counts as used time.
    Limits = SearchLimits{};
    Limits.goTime = now_ms();
    bool ponder = false;
    char* save = nullptr;
    // Shares save with the loop below, so a keyword takes its value from the same token stream and
    // the loop resumes after it. Unknown words are skipped.
    auto next = [&]() { return strtok_r(nullptr, " \t", &save); };
    for (char* tok = strtok_r(args, " \t", &save); tok; tok = next()) {
        if (!std::strcmp(tok, "searchmoves")) {
            // Reads all remaining tokens as moves, so other limits have to stand before
            // "searchmoves". Moves beyond the 256th are read but not stored.
            for (char* m = next(); m; m = next())
                if (Limits.searchmoveCount < 256)
                    Limits.searchmoves[Limits.searchmoveCount++] = uci_to_move(rec.pos, m);
            break;
        } else if (!std::strcmp(tok, "wtime"))
            Limits.time[WHITE] = parse_int32(next());
        else if (!std::strcmp(tok, "btime"))
            Limits.time[BLACK] = parse_int32(next());
        else if (!std::strcmp(tok, "winc"))
            Limits.inc[WHITE] = parse_int32(next());
        else if (!std::strcmp(tok, "binc"))
            Limits.inc[BLACK] = parse_int32(next());
        else if (!std::strcmp(tok, "movestogo"))
            Limits.movestogo = std::max(parse_int32(next()), 0);
        else if (!std::strcmp(tok, "depth"))
            Limits.depth = parse_limit(next());
        else if (!std::strcmp(tok, "nodes"))
            Limits.nodes = parse_node_limit(next());
        else if (!std::strcmp(tok, "movetime"))
            Limits.movetime = parse_limit(next());
        else if (!std::strcmp(tok, "mate"))
            Limits.mate = parse_limit(next());
        else if (!std::strcmp(tok, "infinite"))
            Limits.infinite = true;
        else if (!std::strcmp(tok, "ponder"))
            ponder = true;
        else if (!std::strcmp(tok, "perft")) {
            // Returns without starting a search, so limits given earlier on the line have no
            // effect. A missing depth reads as 0, which run_perft raises to 1.
            run_perft(rec, next());
            return;
        }
    }
    search_start(rec.pos, ponder);
}

bool uci_command(PositionRecord& rec, char* line) {
    std::size_t len = std::strlen(line);
    // Carriage returns go as well, so lines with CRLF endings still match the command names.
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        line[--len] = 0;
    char* cmd = line;
    while (is_blank(*cmd))
        ++cmd;
    // The line is split in place: "  go  depth 5" gives cmd "go" and args "depth 5".
    char* args = cmd;
    while (*args && !is_blank(*args))
        ++args;
    if (*args) {
        *args++ = 0;
        while (is_blank(*args))
            ++args;
    }
    for (const Command& c : Commands)
        if (!std::strcmp(cmd, c.name)) {
            c.run(rec, args);
            // The handler has already run, so "quit" asks a running search to stop before the loop
            // ends.
            return std::strcmp(cmd, "quit") != 0;
        }
    std::printf("Unknown command: %s %s\n", cmd, args);
    std::fflush(stdout);
    return true;
}

void uci_loop(PositionRecord& rec) {
    std::size_t size = 1024;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf)
        return;
    while (true) {
        // End of input is run as "quit", so a closed pipe also stops the search. The buffer never
        // shrinks below its first 1024 bytes, so the word fits.
        if (!read_line(&buf, &size))
            std::snprintf(buf, size, "quit");
        if (!uci_command(rec, buf))
            break;
    }
    std::free(buf);
}

} // namespace vexmir
