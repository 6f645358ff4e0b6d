#include "book/polybook.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "control/startup.h"
#include "test_files.h"

namespace vexmir {
namespace {

const std::string Books = test_file("books/");

class BoardTables : public ::testing::Environment {
  public:
    void SetUp() override { tables_init(); }
};
const auto* const Tables = ::testing::AddGlobalTestEnvironment(new BoardTables);

// Move text as a GUI writes it: castling (king takes rook inside) as the king's two-square step.
std::string move_text(Move m) {
    int from = move_from(m), to = move_to(m);
    if (move_type(m) == MOVE_CASTLING)
        to = make_square(to > from ? 6 : 2, rank_of(from));
    std::string s = {char('a' + file_of(from)), char('1' + rank_of(from)), char('a' + file_of(to)),
                     char('1' + rank_of(to))};
    if (move_type(m) == MOVE_PROMOTION)
        s += PromoChar[promotion_type(m)];
    return s;
}

// A game with its full state stack, as the search thread holds it.
struct Game {
    std::unique_ptr<PlyState[]> states{new PlyState[600]};
    Position pos;

    explicit Game(const char* fen = StartFEN) {
        pos.st = &states[0];
        pos_set(pos, fen, false);
    }
    Move find(const std::string& text) {
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_legal(pos, list);
        for (ScoredMove* sm = list; sm != end; ++sm)
            if (move_text(sm->move) == text)
                return sm->move;
        ADD_FAILURE() << "no legal move " << text;
        return NO_MOVE;
    }
    // Plays blank-separated moves.
    Game& play(const std::string& moves) {
        std::istringstream in(moves);
        std::string text;
        while (in >> text) {
            Move m = find(text);
            if (m == NO_MOVE)
                break;
            do_move(pos, m, gives_check(pos, m));
        }
        return *this;
    }
};

std::string probe_text(PolyBook& book, Position& pos) {
    Move m = pb_probe(book, pos);
    return m == NO_MOVE ? "none" : move_text(m);
}

// Encodes a book move: squares by name, promotion piece 1 knight .. 4 queen.
std::uint16_t book_move(const char* from, const char* to, int promo = 0) {
    int f = (from[1] - '1') * 8 + (from[0] - 'a');
    int t = (to[1] - '1') * 8 + (to[0] - 'a');
    return std::uint16_t(promo << 12 | f << 6 | t);
}

// Writes a book of our own into a fresh directory; extra bytes are appended after the entries.
class BookFiles : public ::testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/vexmir-book-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        useBestBookMove = true;
        maxBookDepth = 255;
    }
    void TearDown() override {
        pb_free(book);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string write(const char* name, const std::vector<PolyEntry>& entries,
                      const std::string& extra = "") {
        std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        for (const PolyEntry& e : entries) {
            unsigned char b[16];
            for (int i = 0; i < 8; ++i)
                b[i] = static_cast<unsigned char>(e.key >> (56 - 8 * i));
            b[8] = static_cast<unsigned char>(e.move >> 8);
            b[9] = static_cast<unsigned char>(e.move);
            b[10] = static_cast<unsigned char>(e.weight >> 8);
            b[11] = static_cast<unsigned char>(e.weight);
            for (int i = 0; i < 4; ++i)
                b[12 + i] = static_cast<unsigned char>(e.learn >> (24 - 8 * i));
            out.write(reinterpret_cast<const char*>(b), 16);
        }
        out << extra;
        return path;
    }
    // A book of our own for the tests that need some book: the start position with e2e4 (the best
    // weight), a2a4 and h2h4, and nothing else.
    std::string tiny_book() {
        const Key start = 0x463b96181691fc9cULL;
        return write("tiny.bin", {{.key = start, .move = book_move("e2", "e4"), .weight = 4},
                                  {.key = start, .move = book_move("a2", "a4"), .weight = 2},
                                  {.key = start, .move = book_move("h2", "h4"), .weight = 2}});
    }
    // Loads path into book and returns what pb_init printed.
    std::string load(const std::string& path) {
        ::testing::internal::CaptureStdout();
        pb_init(book, path.c_str());
        return ::testing::internal::GetCapturedStdout();
    }

    PolyBook book{};
};

// Keys published with the book format, and those written into small-lines.bin by its maker.
TEST(PolyglotKey, MatchesKeysWrittenByOtherPrograms) {
    EXPECT_EQ(PG[0], 0x9D39247E33776D41ULL);
    EXPECT_EQ(PG[780], 0xF8D626AAAF278509ULL);
    const struct {
        const char* moves;
        Key key;
    } cases[] = {
        {"", 0x463b96181691fc9cULL},
        {"e2e4", 0x823c9b50fd114196ULL}, // e3 is not an en-passant square: no black pawn can take
        {"e2e4 d7d5", 0x0756b94461c50fb0ULL},
        {"e2e4 d7d5 e4e5 f7f5", 0x22a48b5a8e47ff78ULL}, // en passant on f6 is possible
        {"e2e4 e7e5 g1f3 b8c6 f1c4 f8c5", 0xb663577df5f241bbULL},
        {"h2h4 g7g5 h4g5 h7h6 g5h6 f8g7 h6g7 g8f6", 0x6efe35b3fbbc6b69ULL},
    };
    for (const auto& c : cases) {
        Game g;
        g.play(c.moves);
        EXPECT_EQ(pb_key(g.pos), c.key) << "after '" << c.moves << "'";
    }
}

// Walks gnuchess-book.bin along its own moves and notes which Random64 constants occur in the positions
// it finds. A wrong constant can never be among them, since no position containing it would be found,
// so the count of confirmed constants drops below what this book can confirm (most of those it cannot
// are kings on far squares).
TEST(PolyglotKey, ConstantsConfirmedByTheGnuchessBook) {
    VEXMIR_NEED_TEST_FILES({"books/gnuchess-book.bin"});
    PolyBook book{};
    const std::string path = Books + "gnuchess-book.bin";
    ::testing::internal::CaptureStdout();
    pb_init(book, path.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(book.enabled) << path;
    std::map<Key, std::vector<std::uint16_t>> index;
    for (std::uint64_t i = 0; i < book.entryCount; ++i) {
        PolyEntry e = pb_entry(book, i);
        index[e.key].push_back(e.move);
    }
    pb_free(book);

    std::vector<bool> confirmed(781);
    std::set<Key> visited;
    Game g;
    auto walk = [&](auto&& self, int depth) -> void {
        const Key k = pb_key(g.pos);
        auto it = index.find(k);
        if (!visited.insert(k).second || it == index.end())
            return;
        for (Bitboard b = all_pieces(g.pos); b;) {
            Square s = pop_lowest(&b);
            Piece pc = g.pos.board[s];
            confirmed[64 * (2 * (type_of(pc) - 1) + (color_of(pc) == WHITE)) + s] = true;
        }
        for (int i = 0; i < 4; ++i)
            if (g.pos.st->castleRights & (1 << i))
                confirmed[768 + i] = true;
        if (g.pos.st->epTarget != A1)
            confirmed[772 + file_of(g.pos.st->epTarget)] = true;
        confirmed[780] = confirmed[780] || g.pos.toMove == WHITE;
        if (depth == 0)
            return;
        ScoredMove list[MAX_MOVES];
        ScoredMove* end = generate_legal(g.pos, list);
        for (std::uint16_t bm : it->second)
            for (ScoredMove* sm = list; sm != end; ++sm)
                if (move_from(sm->move) == ((bm >> 6) & 63) && move_to(sm->move) == (bm & 63)) {
                    do_move(g.pos, sm->move, gives_check(g.pos, sm->move));
                    self(self, depth - 1);
                    undo_move(g.pos, sm->move);
                    break;
                }
    };
    walk(walk, 40);
    std::string unconfirmed;
    int count = 0;
    for (int i = 0; i < 781; ++i) {
        count += confirmed[i];
        if (!confirmed[i] && i < 768 && type_of(Piece(i / 128 + 1)) != KING)
            unconfirmed.append(" ").append(std::to_string(i));
    }
    EXPECT_EQ(count, 629) << "unconfirmed below the kings:" << unconfirmed;
}

TEST_F(BookFiles, SmallLinesDecodesCastlingAndPromotion) {
    VEXMIR_NEED_TEST_FILES({"books/small-lines.bin"});
    ASSERT_EQ(load(Books + "small-lines.bin"), "info string Book loaded: " + Books + "small-lines.bin\n");
    ASSERT_EQ(book.entryCount, 16u);

    Game castle;
    castle.play("e2e4 e7e5 g1f3 b8c6 f1c4 f8c5");
    Move m = pb_probe(book, castle.pos);
    EXPECT_EQ(move_type(m), MOVE_CASTLING);
    EXPECT_EQ(move_from(m), E1);
    EXPECT_EQ(move_to(m), H1);

    Game promo;
    promo.play("h2h4 g7g5 h4g5 h7h6 g5h6 f8g7 h6g7 g8f6");
    EXPECT_EQ(pb_probe(book, promo.pos), make_promotion(G7, H8, QUEEN));
}

TEST_F(BookFiles, FollowsAGameUntilTheBookRunsOut) {
    VEXMIR_NEED_TEST_FILES({"books/small-lines.bin"});
    load(Books + "small-lines.bin");
    Game g;
    EXPECT_EQ(probe_text(book, g.pos), "e2e4"); // weight 4 before a2a4 and h2h4 with 2
    g.play("e2e4 d7d5");
    EXPECT_EQ(probe_text(book, g.pos), "e4e5");
    g.play("e4e5 f7f5");
    EXPECT_EQ(probe_text(book, g.pos), "e1e2");
    g.play("e1e2 g8f6");
    EXPECT_EQ(probe_text(book, g.pos), "none");
    EXPECT_EQ(book.movesPlayed, 3);
}

TEST_F(BookFiles, BookDepthCountsMovesPerGame) {
    load(tiny_book());
    maxBookDepth = 1;
    Game g;
    EXPECT_EQ(probe_text(book, g.pos), "e2e4");
    g.play("e2e4 d7d5");
    EXPECT_EQ(probe_text(book, g.pos), "none");
    g.play("e4d5 d8d5");
    EXPECT_EQ(probe_text(book, g.pos), "none");
    Game next; // a new game: more pieces than at the last probe
    EXPECT_EQ(probe_text(book, next.pos), "e2e4");
    EXPECT_EQ(probe_text(book, next.pos), "e2e4"); // the same board again is a new game too
}

// Knights go out and back, so the start position comes round again without looking like a new game.
TEST_F(BookFiles, FiveMissesLeaveTheBookUntilTheNextGame) {
    const std::string tiny = tiny_book();
    load(tiny);
    Game g;
    const char* outAndBack[] = {"g1f3 g8f6", "b1c3 b8c6", "c3b1 c6b8"};
    for (const char* moves : outAndBack)
        EXPECT_EQ(pb_probe(book, g.play(moves).pos), NO_MOVE) << moves;
    g.play("f3g1 f6g8"); // after three misses the book still answers
    EXPECT_EQ(probe_text(book, g.pos), "e2e4");

    pb_free(book);
    load(tiny);
    Game h;
    const char* fiveMisses[] = {"g1f3 g8f6", "b1c3 b8c6", "c3b1 c6b8", "b1c3 b8c6", "c3b1 c6b8"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pb_probe(book, h.play(fiveMisses[i]).pos), NO_MOVE) << fiveMisses[i];
        EXPECT_EQ(book.inBook, i < 4) << "after miss " << i + 1;
    }
    h.play("f3g1 f6g8");
    EXPECT_EQ(probe_text(book, h.pos), "none"); // in the book, but the book is off for this game
    Game fresh;                                 // the same board as the last probe: a new game
    EXPECT_EQ(probe_text(book, fresh.pos), "e2e4");
}

// The expected move is read straight from the file: the highest weight, the first of equal weights.
TEST_F(BookFiles, BestBookMoveIsTheHighestWeight) {
    VEXMIR_NEED_TEST_FILES({"books/gnuchess-book.bin", "books/gnuchess-smallbook.bin"});
    for (const char* name : {"gnuchess-book.bin", "gnuchess-smallbook.bin"}) {
        load(Books + name);
        ASSERT_TRUE(book.enabled) << name;
        Key start = 0x463b96181691fc9cULL;
        int best = -1;
        std::uint16_t bestMove = 0;
        for (std::uint64_t i = 0; i < book.entryCount; ++i) {
            PolyEntry e = pb_entry(book, i);
            if (e.key == start && e.weight > best) {
                best = e.weight;
                bestMove = e.move;
            }
        }
        ASSERT_GE(best, 0) << name;
        Game g;
        Move m = pb_probe(book, g.pos);
        EXPECT_EQ(move_from(m), (bestMove >> 6) & 63) << name;
        EXPECT_EQ(move_to(m), bestMove & 63) << name;
        pb_free(book);
    }
}

TEST_F(BookFiles, RandomChoiceFollowsTheWeights) {
    VEXMIR_NEED_TEST_FILES({"books/gnuchess-book.bin"});
    load(Books + "gnuchess-book.bin");
    useBestBookMove = false;
    pb_seed(0x9E3779B97F4A7C15ULL);
    Game g;
    std::map<std::string, double> share;
    double total = 0;
    for (std::uint64_t i = 0; i < book.entryCount; ++i) {
        PolyEntry e = pb_entry(book, i);
        if (e.key == 0x463b96181691fc9cULL) {
            Move m = make_move((e.move >> 6) & 63, e.move & 63);
            share[move_text(m)] += e.weight;
            total += e.weight;
        }
    }
    ASSERT_GT(share.size(), 2u);
    const int probes = 4000;
    std::map<std::string, int> seen;
    for (int i = 0; i < probes; ++i)
        ++seen[probe_text(book, g.pos)];
    for (const auto& [move, weight] : share) {
        double p = weight / total;
        double sigma = std::sqrt(p * (1 - p) / probes);
        EXPECT_NEAR(seen[move] / double(probes), p, 5 * sigma + 0.002) << move;
    }
    EXPECT_EQ(seen["none"], 0);
}

TEST_F(BookFiles, RealBookWithATrailingPartialEntryLoads) {
    VEXMIR_NEED_TEST_FILES({"books/gnuchess-smallbook.bin"});
    EXPECT_NE(load(Books + "gnuchess-smallbook.bin").find("Book loaded"), std::string::npos);
    EXPECT_EQ(book.entryCount, 38673u / 16);
}

TEST_F(BookFiles, TrailingPartialEntryIsIgnored) {
    // Entries for the start position and the position after 1.e4, and the first nine bytes of an entry
    // whose key is the position after 1.e4 e5.
    Game afterE4;
    afterE4.play("e2e4");
    Game afterE5;
    afterE5.play("e2e4 e7e5");
    Key partialKey = pb_key(afterE5.pos);
    std::string partial;
    for (int i = 0; i < 8; ++i)
        partial += char(partialKey >> (56 - 8 * i));
    partial += '\x01';
    std::vector<PolyEntry> entries = {
        {.key = 0x463b96181691fc9cULL, .move = book_move("d2", "d4"), .weight = 1},
        {.key = 0x823c9b50fd114196ULL, .move = book_move("c7", "c5"), .weight = 1}};
    load(write("partial.bin", entries, partial));
    ASSERT_EQ(book.entryCount, 2u);
    EXPECT_EQ(probe_text(book, afterE4.pos), "c7c5");
    EXPECT_EQ(probe_text(book, afterE5.pos), "none");
}

TEST_F(BookFiles, BadPathsAndFilesDisableTheBook) {
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string unreadable[] = {dir + "/missing.bin", dir, write("empty.bin", {}), fifo};
    const std::string tiny = tiny_book();
    for (const std::string& path : unreadable) {
        load(tiny);
        EXPECT_EQ(load(path), "info string Could not open " + path + "\n");
        EXPECT_FALSE(book.enabled) << path;
        EXPECT_EQ(book.map, nullptr) << path; // the previous file was released
        Game g;
        EXPECT_EQ(pb_probe(book, g.pos), NO_MOVE) << path;
    }

    // Shorter than one entry: loaded, but there is nothing to find.
    load(write("short.bin", {}, "0123456789"));
    EXPECT_TRUE(book.enabled);
    EXPECT_EQ(book.entryCount, 0u);
    Game g;
    EXPECT_EQ(pb_probe(book, g.pos), NO_MOVE);
}

TEST_F(BookFiles, EmptyTextDisablesButKeepsTheMapping) {
    const std::string tiny = tiny_book();
    load(tiny);
    for (const char* off : {"<empty>", ""}) {
        EXPECT_EQ(load(off), "");
        EXPECT_FALSE(book.enabled);
        EXPECT_NE(book.map, nullptr);
        Game g;
        EXPECT_EQ(pb_probe(book, g.pos), NO_MOVE);
    }
    pb_init(book, nullptr);
    EXPECT_FALSE(book.enabled);
    load(tiny);
    Game g;
    EXPECT_EQ(probe_text(book, g.pos), "e2e4");
}

TEST_F(BookFiles, MovesThatAreNotLegalAreNotPlayed) {
    const Key start = 0x463b96181691fc9cULL;
    const std::uint16_t illegal[] = {
        book_move("e2", "e5"),    // no such pawn move
        book_move("g7", "h8", 4), // a promotion that has no pawn to make it
        book_move("e2", "e4", 4), // a promotion field on a quiet move
        book_move("e2", "e4", 7), // no such promotion piece
        book_move("e1", "h1"),    // castling through own pieces
    };
    for (std::uint16_t bm : illegal) {
        load(write("illegal.bin", {{.key = start, .move = bm, .weight = 1}}));
        Game g;
        EXPECT_EQ(pb_probe(book, g.pos), NO_MOVE) << bm;
    }
}

// A weight-zero-only run, and one so long that its weights overflow 32 bits.
TEST_F(BookFiles, DegenerateRunsStillGiveAMove) {
    const Key start = 0x463b96181691fc9cULL;
    useBestBookMove = false;
    load(write("zero.bin", {{.key = start, .move = book_move("d2", "d4")},
                            {.key = start, .move = book_move("e2", "e4")}}));
    Game g;
    EXPECT_EQ(probe_text(book, g.pos), "d2d4");

    std::vector<PolyEntry> heavy(40000, {.key = start, .move = book_move("g1", "f3"), .weight = 65535});
    load(write("heavy.bin", heavy));
    EXPECT_EQ(probe_text(book, g.pos), "g1f3");
}

// The root repeats the start position; the book's first choice would repeat a position again.
TEST_F(BookFiles, AvoidsBookMovesThatRepeatTheGame) {
    const Key start = 0x463b96181691fc9cULL;
    load(write("draw.bin", {{.key = start, .move = book_move("g1", "f3"), .weight = 10},
                            {.key = start, .move = book_move("b1", "c3"), .weight = 5},
                            {.key = start, .move = book_move("e2", "e4"), .weight = 1}}));
    Game once;
    EXPECT_EQ(probe_text(book, once.pos), "g1f3"); // nothing to avoid in a fresh game

    Game repeated;
    repeated.play("g1f3 g8f6 f3g1 f6g8");
    EXPECT_TRUE(check_draw(repeated.pos, repeated.find("g1f3")));
    EXPECT_EQ(probe_text(book, repeated.pos), "b1c3");

    Game twice; // both knight moves now lead to positions seen before
    twice.play("g1f3 g8f6 f3g1 f6g8 b1c3 b8c6 c3b1 c6b8");
    EXPECT_EQ(probe_text(book, twice.pos), "none");

    // Best move g1f3 does not repeat: nothing changes.
    Game other;
    other.play("b1c3 b8c6 c3b1 c6b8");
    EXPECT_EQ(probe_text(book, other.pos), "g1f3");
}

TEST(CheckDraw, FiftyMoveRuleUnlessMate) {
    const struct {
        const char* fen;
        const char* move;
        bool draw;
    } cases[] = {
        {"8/8/8/8/8/5k2/8/R5K1 w - - 99 80", "a1a2", true},     // the 100th reversible ply
        {"8/8/8/8/8/5k2/8/R5K1 w - - 98 80", "a1a2", false},    // one ply short
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 80", "a1a8", false}, // mate beats the fifty-move rule
        {"6k1/5pp1/8/8/8/8/8/R5K1 w - - 99 80", "a1a8", true},  // check with an escape is a draw
        {"8/8/8/8/8/5k2/4P3/6K1 w - - 99 80", "e2e4", false},   // a pawn move resets the count
    };
    for (const auto& c : cases) {
        Game g(c.fen);
        const PlyState* st = g.pos.st;
        const Key key = st->key;
        EXPECT_EQ(check_draw(g.pos, g.find(c.move)), c.draw) << c.fen << " " << c.move;
        EXPECT_EQ(g.pos.st, st);
        EXPECT_EQ(g.pos.st->key, key);
    }
}

} // namespace
} // namespace vexmir
