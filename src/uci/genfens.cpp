#include "uci/genfens.h"

#include <strings.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/limits.h"
#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/rootmove.h"
#include "control/search_launch.h"
#include "control/settings.h"
#include "control/thread.h"
#include "uci/options.h"
#include "uci/position_cmd.h"

namespace vexmir {
namespace {

// Random plies from the start position, one more half of the time so that either side may be to
// move; from a book line, which is an opening already, only a few to tell repeated picks apart.
constexpr int START_PLIES = 8;
constexpr int BOOK_PLIES = 2;
// Candidates tried per requested opening before giving up: a small book may not hold N distinct
// balanced openings, and the command must end.
constexpr std::uint64_t TRIES_PER_OPENING = 200;
constexpr std::uint64_t MAX_OPENINGS = 10000000;
// The scratch position plays at most START_PLIES + 1 moves on top of its root record.
constexpr int SCRATCH_RECORDS = ROOT_RECORD + 16;
constexpr int SCRATCH_MOVES = 256;

// splitmix64: every seed, 0 included, gives a full-period stream.
std::uint64_t rng_next(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

[[nodiscard]] bool parse_u64(std::string_view text, std::uint64_t* out) {
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return false;
    *out = v;
    return true;
}

// Seeds may come as signed numbers; a negative one is taken modulo 2^64.
[[nodiscard]] bool parse_seed(std::string_view text, std::uint64_t* out) {
    if (parse_u64(text, out))
        return true;
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc{} || ptr != end)
        return false;
    *out = std::uint64_t(v);
    return true;
}

// An EPD file: the offsets of its lines that hold something, each read again when picked.
struct EpdBook {
    std::FILE* file = nullptr;
    std::vector<off_t> lines;
};

void book_close(EpdBook& book) {
    if (book.file)
        std::fclose(book.file);
    book.file = nullptr;
    book.lines.clear();
}

// Opens and indexes path; only a readable regular file is accepted (a FIFO would block, a directory
// or a device is no book). Reports the problem on standard error.
[[nodiscard]] bool book_open(EpdBook& book, const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        std::fprintf(stderr, "genfens: cannot read book %s\n", path);
        return false;
    }
    book.file = fdopen(fd, "r");
    if (!book.file) {
        close(fd);
        std::fprintf(stderr, "genfens: cannot read book %s\n", path);
        return false;
    }
    char* line = nullptr;
    std::size_t cap = 0;
    off_t offset = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, book.file)) >= 0) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p && *p != '\n' && *p != '\r' && *p != '#')
            book.lines.push_back(offset);
        offset += off_t(len);
    }
    std::free(line);
    if (std::ferror(book.file) || book.lines.empty()) {
        std::fprintf(stderr,
                     std::ferror(book.file) ? "genfens: cannot read book %s\n"
                                            : "genfens: no positions in book %s\n",
                     path);
        book_close(book);
        return false;
    }
    return true;
}

// The FEN of an EPD line: its first four fields, with the move counters when the line has them
// (a plain FEN line) and "0 1" otherwise. False for a line that cannot be one.
[[nodiscard]] bool book_fen(EpdBook& book, std::size_t index, std::string* fen) {
    if (fseeko(book.file, book.lines[index], SEEK_SET) != 0)
        return false;
    char* line = nullptr;
    std::size_t cap = 0;
    ssize_t len = getline(&line, &cap, book.file);
    std::string text = len > 0 ? std::string(line, std::size_t(len)) : std::string();
    std::free(line);
    text = text.substr(0, text.find(';'));

    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (fields.size() < 6) {
        pos = text.find_first_not_of(" \t\r\n", pos);
        if (pos == std::string::npos)
            break;
        std::size_t end = text.find_first_of(" \t\r\n", pos);
        fields.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    if (fields.size() < 4)
        return false;
    auto numeric = [](const std::string& s) {
        return s.find_first_not_of("0123456789") == std::string::npos;
    };
    const bool counters = fields.size() == 6 && numeric(fields[4]) && numeric(fields[5]);
    *fen = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] +
           (counters ? " " + fields[4] + " " + fields[5] : std::string(" 0 1"));
    return fen->size() < std::size_t(FEN_BUFFER_SIZE) - 8;
}

// The score of a depth-GENFENS_DEPTH search of fen, searched from a cleared state so that it
// depends on the position alone, in internal units from the side to move.
Value search_score(PositionRecord& rec, const char* fen) {
    char text[FEN_BUFFER_SIZE + 8];
    std::snprintf(text, sizeof text, "fen %s", fen);
    position(rec, text);
    Limits = SearchLimits{};
    Limits.depth = GENFENS_DEPTH;
    Limits.silent = true;
    Limits.quiet = true;
    Limits.goTime = now_ms();
    search_clear();
    search_run(rec.pos);
    return threads_main()->rootList->moves[0].score;
}

void set_thread_count(int n) {
    delayedSettings.threadCount = n;
    process_delayed_settings();
}

} // namespace

void genfens_command(char* args) {
    char* save = nullptr;
    const char* blanks = " \t\r\n";
    char* token = strtok_r(args, blanks, &save);
    std::uint64_t count = 0, seed = 0;
    if (!token || !parse_u64(token, &count) || count > MAX_OPENINGS) {
        std::fprintf(stderr, "Usage: genfens <count up to %llu> seed <seed> book <None|file.epd>\n",
                     (unsigned long long)MAX_OPENINGS);
        return;
    }
    const char* bookPath = nullptr;
    while ((token = strtok_r(nullptr, blanks, &save))) {
        if (!strcasecmp(token, "seed") || !strcasecmp(token, "book")) {
            const bool isSeed = !strcasecmp(token, "seed");
            char* value = strtok_r(nullptr, blanks, &save);
            if (!value || (isSeed && !parse_seed(value, &seed))) {
                std::fprintf(stderr, "genfens: %s needs a %s\n", token, isSeed ? "number" : "file or None");
                return;
            }
            if (!isSeed)
                bookPath = strcasecmp(value, "none") ? value : nullptr;
        } else if (strcasecmp(token, "quit") != 0)
            std::fprintf(stderr, "genfens: ignoring '%s'\n", token);
    }

    EpdBook book;
    if (bookPath && !book_open(book, bookPath))
        return;
    PositionRecord scratch, rec;
    if (!position_record_alloc(scratch, SCRATCH_RECORDS, SCRATCH_MOVES) ||
        !position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES)) {
        std::fputs("genfens: out of memory\n", stderr);
        position_record_free(scratch);
        book_close(book);
        return;
    }

    // Helper threads would make the scores, and so the openings kept, vary from run to run.
    process_delayed_settings();
    const int threads = settings.threadCount;
    if (threads != 1)
        set_thread_count(1);

    const bool chess960 = option_value(OPT_UCI_CHESS960) != 0;
    const Value window = GENFENS_WINDOW_CP * PAWN_VALUE_EG / 100;
    std::unordered_set<Key> seen;
    std::uint64_t state = seed, found = 0;
    const std::uint64_t maxTries = count * TRIES_PER_OPENING + TRIES_PER_OPENING;
    for (std::uint64_t tries = 0; found < count && tries < maxTries; ++tries) {
        std::string base = StartFEN;
        int plies = START_PLIES;
        if (book.file) {
            if (!book_fen(book, std::size_t(rng_next(&state) % book.lines.size()), &base) ||
                !fen_is_valid(base.c_str(), nullptr))
                continue;
            plies = BOOK_PLIES;
        }
        plies += int(rng_next(&state) & 1);

        Position& pos = scratch.pos;
        pos.st = scratch.stack + ROOT_RECORD;
        pos_set(pos, base.c_str(), chess960);
        ScoredMove list[MAX_MOVES];
        bool over = false;
        for (int i = 0; i < plies && !over; ++i) {
            ScoredMove* end = generate_legal(pos, list);
            over = end == list;
            if (!over) {
                const Move m = list[rng_next(&state) % std::uint64_t(end - list)].move;
                do_move(pos, m, gives_check(pos, m));
                pos.plyCount++;
            }
        }
        // Mated or stalemated on the way or at the end, or already printed.
        if (over || generate_legal(pos, list) == list || !seen.insert(pos.st->key).second)
            continue;

        char fen[FEN_BUFFER_SIZE];
        pos_fen(pos, fen);
        const Value v = search_score(rec, fen);
        if (v < -window || v > window)
            continue;
        std::printf("info string genfens %s\n", fen);
        std::fflush(stdout);
        ++found;
    }
    if (found < count)
        std::fprintf(stderr, "genfens: found %llu of %llu openings\n", (unsigned long long)found,
                     (unsigned long long)count);

    Limits = SearchLimits{};
    if (threads != 1)
        set_thread_count(threads);
    position_record_free(rec);
    position_record_free(scratch);
    book_close(book);
}

} // namespace vexmir
