// Writes the seed corpora of the fuzz targets, all made by the engine's own code: fuzz_seeds DIR
// fills DIR/<target>/ (fuzz/corpus/ in the checkout holds its output). The tablebase target gets
// only headers here; fuzz/run_all.sh adds copies of real tables to the corpus outside the checkout.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "board/move_do.h"
#include "board/position.h"
#include "book/polybook.h"
#include "control/startup.h"
#include "nnue/net_format.h"
#include "nnue/netgen.h"
#include "train/gamefile.h"
#include "uci/position_cmd.h"

using namespace vexmir;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Set by main before the first seed is written; put builds every path from it.
std::string outDir;

// Creates the target's directory and writes one seed into it. The result of mkdir is ignored
// because the directory usually exists already from an earlier seed; a real failure shows up when
// fopen fails. Any error ends the program.
void put(const std::string& target, const std::string& name, const Bytes& b) {
    const std::string dir = outDir + "/" + target;
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The order matters: fwrite is reached only with an open file. fclose is checked too, since
    // buffered bytes may fail to reach the disk only then.
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void put_text(const std::string& target, const std::string& name, const std::string& s) {
    put(target, name, Bytes(s.begin(), s.end()));
}

// --- network: the structured form of fuzz_nnue.cpp ---
Bytes patch(Bytes b, int region, int offset, const Bytes& data) {
    // One patch is region, offset low byte, offset high byte, length, then the data, the order in
    // which load_structured reads it. The reader takes the length modulo 33, so data may hold at
    // most 32 bytes. b is a copy that is returned extended, which lets calls nest to chain several
    // patches.
    b.push_back(std::uint8_t(region));
    b.push_back(std::uint8_t(offset));
    b.push_back(std::uint8_t(offset >> 8));
    b.push_back(std::uint8_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void network_seeds() {
    Bytes image(NNUE_FILE_SIZE);
    // The same first argument as in fuzz_nnue.cpp, whose structured inputs are changes to that
    // network.
    nnue_make_net(20, image.data());
    // An even first byte selects the raw form, and it is not part of the file: this seed loads a
    // file of zero bytes.
    put("nnue", "raw-empty", {0});
    Bytes header = {0};
    // Everything before the feature weights plus their first 64 bytes, so the file is cut off
    // inside the weights.
    header.insert(header.end(), image.begin(), image.begin() + NET_OFF_FT_WEIGHTS + 64);
    put("nnue", "raw-header", header);
    // An odd first byte selects the structured form and the second is the signed size difference.
    // The third is needed because load_structured ignores inputs under three bytes; it is too
    // short for a patch and serves as the position selector.
    put("nnue", "valid", {1, 0, 0});
    // 0xFF read as a signed byte is -1, so the file is one byte short.
    put("nnue", "one-short", {1, 0xFF, 1});
    put("nnue", "one-long", {1, 0x01, 2});
    put("nnue", "bad-version", patch({1, 0}, 0, 0, {0x16, 0x2F, 0xF3, 0x7B}));
    put("nnue", "bad-description-length", patch({1, 0}, 0, 8, {0xB2, 0, 0, 0}));
    // Region 1 starts 128 bytes before NET_OFF_HIDDEN_HASH, so offset 128 lands exactly on the
    // hash.
    put("nnue", "bad-hidden-hash", patch({1, 0}, 1, 128, {0, 0, 0, 0}));
    // Two patches: the inner one writes 32 bytes starting 56 bytes before the end of the file
    // (region 2 starts 256 before it, plus 200), the outer one writes six bytes among the weights.
    put("nnue", "extreme-weights",
        patch(patch({1, 0}, 2, 200, Bytes(32, 0x7F)), 3, 0, {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F}));
}

// --- book ---
struct BookMove {
    const char* fen;
    const char* move; // UCI text; castling as polyglot writes it, the king taking its rook
    std::uint16_t weight;
};

// Packs the target square into bits 0 to 5, the origin into bits 6 to 11 and the promotion piece
// from bit 12, with a1 as 0 and h8 as 63. For e2e4 the origin is 12 and the target 28, giving 28 +
// 12 * 64 = 796. The text needs at least four characters; with exactly four, uci[4] is the
// terminating NUL and promo stays 0.
std::uint16_t poly_move(const char* uci) {
    int from = (uci[0] - 'a') + 8 * (uci[1] - '1');
    int to = (uci[2] - 'a') + 8 * (uci[3] - '1');
    int promo = 0;
    switch (uci[4]) {
    case 'n':
        promo = 1;
        break;
    case 'b':
        promo = 2;
        break;
    case 'r':
        promo = 3;
        break;
    case 'q':
        promo = 4;
        break;
    default:
        break;
    }
    return std::uint16_t(to | from << 6 | promo << 12);
}

// Builds a book image with 16 bytes per entry: key, move, weight and four zero bytes. Numbers are
// written high byte first, whatever the byte order of the machine.
Bytes book_of(const std::vector<BookMove>& moves) {
    struct Entry {
        Key key;
        std::uint16_t move, weight;
    };
    std::vector<Entry> entries;
    static PlyState states[2];
    Position pos;
    for (const BookMove& m : moves) {
        pos.st = states;
        pos_set(pos, m.fen, false);
        entries.push_back({pb_key(pos), poly_move(m.move), m.weight});
    }
    // Polyglot books are ordered by key, which also brings the moves of one position together. The
    // stable sort keeps those moves in the order the caller listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    Bytes b;
    for (const Entry& e : entries) {
        for (int i = 7; i >= 0; --i)
            b.push_back(std::uint8_t(e.key >> (8 * i)));
        b.push_back(std::uint8_t(e.move >> 8));
        b.push_back(std::uint8_t(e.move));
        b.push_back(std::uint8_t(e.weight >> 8));
        b.push_back(std::uint8_t(e.weight));
        for (int i = 0; i < 4; ++i)
            b.push_back(0);
    }
    return b;
}

void book_seeds() {
    // start, e4, castle and promo are the positions fuzz_book.cpp probes; e4e5 is reached from
    // them by following the line.
    const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char* e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    const char* e4e5 = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
    const char* castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const char* promo = "4k3/1P6/8/8/8/8/6p1/4K3 w - - 0 1";
    Bytes lines = book_of({{start, "e2e4", 10},
                           {start, "d2d4", 5},
                           {start, "g1f3", 5},
                           {e4, "e7e5", 8},
                           {e4, "c7c5", 8},
                           {e4e5, "g1f3", 3},
                           {castle, "e1h1", 4},
                           {castle, "e1a1", 4},
                           {promo, "b7b8q", 2},
                           {promo, "b7b8n", 1}});
    put("book", "lines", lines);
    // An entry whose move is not legal, and weights of zero.
    put("book", "illegal-and-zero", book_of({{start, "e2e5", 7}, {start, "e2e4", 0}, {e4, "e7e5", 0}}));
    // Ten entries make 160 bytes; cutting 7 leaves nine whole entries and 9 bytes of the tenth.
    Bytes partial = lines;
    partial.resize(partial.size() - 7);
    put("book", "partial-entry", partial);
    put("book", "empty", {});
}

// --- tablebases: headers only; see run_all.sh for whole tables ---
void tablebase_seeds() {
    // Indexed by kind, in the order WDL, DTM, DTZ. The slots in fuzz_tb.cpp list DTZ before DTM,
    // so slot 1 goes with kind 2 and slot 2 with kind 1.
    const Bytes magic[3] = {{0x71, 0xE8, 0x23, 0x5D}, {0x4B, 0x50, 0xAC, 0x88}, {0xD7, 0x66, 0x0C, 0xA5}};
    // Slots of fuzz_tb.cpp: 0 KPvK.rtbw, 1 KPvK.rtbz, 2 KPvK.rtbm, 3 KQvK.rtbw, 9 KQvKR.rtbw.
    const struct {
        int slot, kind;
        const char* name;
    } heads[] = {
        {0, 0, "kpk-wdl"}, {1, 2, "kpk-dtz"}, {2, 1, "kpk-dtm"}, {3, 0, "kqk-wdl"}, {9, 0, "kqkr-wdl"}};
    for (const auto& h : heads) {
        // The first byte picks the slot in fuzz_tb.cpp and is not part of the table file.
        // Reordering the slots there means changing these numbers.
        Bytes b = {std::uint8_t(h.slot)};
        b.insert(b.end(), magic[h.kind].begin(), magic[h.kind].end());
        b.insert(b.end(), {0x00, 0x11, 0x22, 0x01, 0x01, 0x00, 0x00, 0x00});
        put("tb", h.name, b);
        // Five bytes are the slot number and the four magic bytes, so nothing follows the magic in
        // the file.
        b.resize(5);
        put("tb", std::string(h.name) + "-magic-only", b);
    }
}

// --- training data ---
GameRecord game_of(const char* fen, bool chess960, std::uint8_t result,
                   const std::vector<const char*>& moves) {
    // Plays the moves while recording them, because uci_to_move reads each text against the
    // position reached so far. The texts must be legal in sequence.
    GameRecord g;
    g.fen = fen;
    g.chess960 = chess960;
    g.result = result;
    static PlyState states[64];
    Position pos;
    pos.st = states;
    pos_set(pos, fen, chess960);
    // Scores alternate between 20 and -27 (-20 - 7 = -27, then 27 - 7 = 20), so both signs get
    // stored.
    std::int16_t score = 20;
    for (const char* text : moves) {
        std::string t = text;
        Move m = uci_to_move(pos, t.data());
        g.plies.push_back({std::uint16_t(m), score});
        score = std::int16_t(-score - 7);
        do_move(pos, m, gives_check(pos, m));
    }
    return g;
}

void training_seeds() {
    Bytes file, rec;
    const GameRecord games[] = {
        game_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, RESULT_WHITE_WIN,
                {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "f3g5", "d7d5", "e4d5", "f6d5"}),
        game_of("bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", true, RESULT_DRAW,
                {"g2g3", "g7g6", "f1g1"}),
        game_of("8/P7/8/8/8/8/6k1/4K3 w - - 0 1", false, RESULT_BLACK_WIN, {"a7a8q", "g2f3"}),
    };
    for (const GameRecord& g : games) {
        if (!game_encode(g, rec))
            std::exit(1);
        // A game file is the encoded records back to back.
        file.insert(file.end(), rec.begin(), rec.end());
    }
    put("train", "games.vxg", file);
    // Cuts into the last record only; the games before it stay whole.
    file.resize(file.size() - 3);
    put("train", "torn.vxg", file);
    put_text("train", "game-pgn",
             "[Event \"seed\"]\n[White \"a\"]\n[Black \"b\"]\n[Result \"1-0\"]\n\n"
             "1. e4 {+0.35/12 0.2s} e5 {-0.30/11} 2. Nf3 (2. f4 exf4) Nc6 $1 3. Bb5 a6 4. Ba4 Nf6 "
             "5. O-O Be7 {+M3/20} 1-0\n");
    // Three games in one text: a Chess960 game with castling, a game from its own FEN with a
    // promotion, and one with an undecided result.
    put_text("train", "fen-and-960-pgn",
             "[Variant \"chess960\"]\n[FEN \"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1\"]\n"
             "[Result \"1/2-1/2\"]\n\n1. g3 g6 2. O-O {-M2/9} 1/2-1/2\n\n"
             "[FEN \"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1\"]\n[Result \"0-1\"]\n\n1. b8=Q+ Kd7 0-1\n\n"
             "[Result \"*\"]\n\n1. d4 d5 *\n");
    // The quote, the comment and the last tag are never closed, and the closing parentheses have
    // no opening one outside the comment.
    put_text("train", "broken-pgn", "[Event \"x\n1. e4 {unclosed ( e5 ; comment\n2. Qxz9 ) ) 1-0 [Result");
}

// --- command loop ---
void command_seeds() {
    // One command per line. Hash, Threads, perft and genfens numbers in these seeds stay within
    // the limits of too_costly in fuzz_commands.cpp, which skips lines above them.
    put_text("commands", "search",
             "uci\nisready\nposition startpos moves e2e4 e7e5\ngo depth 3\nstop\n"
             "go wtime 100 btime 100 winc 0 binc 0 movestogo 2\nisready\n");
    // The last btime does not fit into 64 bits.
    put_text("commands", "odd-go",
             "go depth -1\ngo nodes 0\ngo movetime\ngo searchmoves e2e4 zzzz d2d4 depth 2\ngo mate 1\n"
             "go infinite\nstop\ngo ponder movetime 5\nponderhit\ngo wtime -5 btime 99999999999999999999\n");
    put_text("commands", "options",
             "setoption name MultiPV value 3\nsetoption name Hash value 2\nsetoption name Threads value 2\n"
             "setoption name UCI_Chess960 value true\nsetoption name Contempt value 1000\n"
             "setoption name Use NNUE value Pure\nsetoption name nodestime value x\nsetoption name\n"
             "setoption name Clear Hash\nsetoption name QuarnixPath value /nonexistent:/tmp\n"
             "setoption name BookFile value /nonexistent\nisready\ngo depth 2\n");
    put_text("commands", "debug",
             "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\nd\neval\nperft 2\ngo perft 2\n"
             "setoption name Use NNUE value Classical\neval\ngenfens 1 seed 3 book None\ncompiler\nxyzzy\n");
    // The option has to be set in the seed itself, since the target's prologue switches it off
    // before every input. f1g1 is castling, written as the king taking its own rook.
    put_text("commands", "chess960",
             "setoption name UCI_Chess960 value true\n"
             "position fen bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1 moves g2g3 g7g6 f1g1\n"
             "d\ngo nodes 500\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 1;
    }
    outDir = argv[1];
    // Makes one level only, so the parent of DIR has to exist.
    mkdir(outDir.c_str(), 0755);
    // Has to come before the seeds, which set up positions and play moves.
    tables_init();
    network_seeds();
    book_seeds();
    tablebase_seeds();
    training_seeds();
    command_seeds();
    return 0;
}
