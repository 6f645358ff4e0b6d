/*
 * Drives the engine through run_engine with command text or arguments, then compares the exit
 * status and the captured output and error text with what is expected. Some expectations are fixed
 * strings, such as known perft totals; others are computed here with the board code, so the
 * engine's display, openings and keys are checked against positions built inside the test. The
 * genfens tests share genfens_run, which collects the printed openings, and reachable, which lists
 * the positions a book line may lead to.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../board/test_util.h"
#include "board/move_do.h"
#include "board/movegen.h"
#include "engine_process.h"

namespace vexmir {
namespace {

// Must stay an array: CompilerLayout uses sizeof Banner - 1 as the text length, which a pointer
// would not give.
const char Banner[] = "Vexmir 170221 64 NEON by Quarnix based on Dravelin\n";

// End of input without a "quit" must still exit with status 0 and print nothing beyond the banner.
TEST(Uci, EmptyInputQuits) {
    EngineRun r = run_engine("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Banner);
}

TEST(Uci, BoardDisplayOfTheStartPosition) {
    TestPosition tp("startpos");
    std::string frame = " +---+---+---+---+---+---+---+---+\n";
    std::string expected = std::string(Banner) + "\n" + frame;
    // Row 0 is rank 8, so the label 8 - r below runs from 8 at the top to 1 at the bottom.
    const char* ranks[] = {"rnbqkbnr", "pppppppp", "        ", "        ",
                           "        ", "        ", "PPPPPPPP", "RNBQKBNR"};
    for (int r = 0; r < 8; ++r) {
        for (int f = 0; f < 8; ++f)
            expected += std::string(" | ") + ranks[r][f];
        expected += " | " + std::to_string(8 - r) + "\n" + frame;
    }
    char key[32];
    // The width pads with spaces, not zeros. Sixteen hex digits and the terminator fit well within
    // the 32 bytes.
    std::snprintf(key, sizeof key, "%16llX", static_cast<unsigned long long>(tp.pos().st->key));
    expected += "   a   b   c   d   e   f   g   h\n\nFen: " + std::string(StartFEN) + "\nKey: " + key +
                "\nCheckers: \n";
    EngineRun r = run_engine("d\n");
    EXPECT_EQ(r.out, expected);
    // The comparison above uses a key computed by the same board code, so it would still pass if
    // the key scheme changed. The literal pins the scheme itself.
    EXPECT_EQ(std::string(key), "8F8F01D4562F59FB");

    // The second position must fully replace the first one and its move. With f1 and g1 empty, the
    // black rook on h1 checks the king on e1, and the list of checkers ends in a space.
    r = run_engine("position fen 4k3/8/8/8/8/8/8/3QK3 b - - 0 1 moves e8e7\nposition fen "
                   "4k3/8/8/8/8/8/8/3RK2r w - - 0 1\nd\n");
    EXPECT_NE(r.out.find("Checkers: h1 \n"), std::string::npos) << r.out;
}

TEST(Uci, PerftThroughGoAndArguments) {
    // A perft inside "go" takes precedence over the clock times: it counts nodes and no search
    // answers with a bestmove. The total goes to standard error, the count per root move to
    // standard output.
    EngineRun r = run_engine("go wtime 1000 btime 1000 perft 3\n");
    EXPECT_NE(r.err.find("Nodes searched  : 8902\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("bestmove"), std::string::npos);
    EXPECT_NE(r.out.find("g1f3: 440\n"), std::string::npos);

    // Arguments work both as separate words and as one whole command. Two plies from the start
    // give 20 * 20 = 400 nodes.
    r = run_engine("", {"perft", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Nodes searched  : 400\n"), std::string::npos) << r.err;
    r = run_engine("", {"go perft 1"});
    EXPECT_NE(r.err.find("Nodes searched  : 20\n"), std::string::npos) << r.err;
}

TEST(Uci, BadInputIsReportedAndTheStateKept) {
    std::string input = "  isready  \n";
    input += "foo bar\n";
    input += "position startpos moves e2e4\n";
    // This board has no kings and the one two lines below has a white pawn on h1; each has its own
    // message checked further down.
    input += "position fen 8/8/8/8/8/8/8/8 w - - 0 1\n";
    input += "position fen rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
    input += "position fen 4k3/8/8/8/8/8/8/4K2P w - - 0 1\n";
    input += "position fen\nposition\nposition moves e2e4\n";
    // 3 << 20 is 3145728 characters on a single line, which must be refused with a message while
    // the lines after it are still read.
    input += std::string(3 << 20, 'x') + "\n";
    input += std::string("\x01\xff\x7f garbage \t\r\n");
    // The two good moves are played and the unreadable word after them is dropped, so the display
    // at the end shows the position after e2e4 e7e5.
    input += "position startpos moves e2e4 e7e5 " + std::string(5000, 'a') + "\n";
    input += "go perft x\n";
    input += "d\nisready\n";
    EngineRun r = run_engine(input);
    EXPECT_EQ(r.status, 0);
    // Unknown commands are reported on standard output, FEN errors on standard error.
    EXPECT_NE(r.out.find("Unknown command: foo bar\n"), std::string::npos);
    EXPECT_NE(r.err.find("Invalid FEN (each side needs exactly one king)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Invalid FEN (a pawn on the first or last rank)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Command line too long"), std::string::npos);
    EXPECT_NE(r.out.find("Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\n"),
              std::string::npos)
        << r.out.substr(0, 2000);
    // Two answers: the first isready and the last.
    std::size_t first = r.out.find("readyok\n");
    // Stops the test on failure, because npos + 1 wraps to 0 and the next search would start from
    // the beginning again.
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.out.find("readyok\n", first + 1), std::string::npos);
}

// Commands that start work of their own end a running search first: a search without limits would
// otherwise wait for a "stop" that the blocked command loop never reads.
TEST(Uci, NewWorkEndsARunningSearch) {
    EngineRun r =
        run_engine("go infinite\nperft 1\ngo ponder\nucinewgame\ngo infinite\ngo depth 1\nisready\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Nodes searched  : 20\n"), std::string::npos) << r.err;
    std::size_t n = 0;
    for (std::size_t p = r.out.find("bestmove"); p != std::string::npos; p = r.out.find("bestmove", p + 1))
        ++n;
    // One bestmove per search: the infinite one ended by perft, the ponder one ended by
    // ucinewgame, the infinite one ended by the next go, and the depth 1 search itself.
    EXPECT_EQ(n, 4u) << r.out;
}

// Negative limits mean the smallest limit, not none: these must finish on their own.
TEST(Uci, NegativeLimitsFinish) {
    for (const char* args : {"go movetime -1", "go depth -3", "go nodes -5"}) {
        EngineRun r = run_engine("", {args});
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("bestmove "), std::string::npos) << args;
    }
    EngineRun r = run_engine("", {"perft", "-1"});
    // Depth -1 counts like depth 1, the 20 first moves.
    EXPECT_NE(r.err.find("Nodes searched  : 20\n"), std::string::npos) << r.err;
}

TEST(Uci, CompilerLayout) {
    EngineRun r = run_engine("compiler\n");
    // Cuts off the banner so that the body starts with the command's own output. Only the fixed
    // headings are checked, since the compiler and its version differ between builds.
    std::string body = r.out.substr(sizeof Banner - 1);
    EXPECT_EQ(body.rfind("\nCompiled by ", 0), 0u) << body;
    EXPECT_NE(body.find("\nCompilation settings include: 64bit"), std::string::npos);
    EXPECT_NE(body.find("\n__VERSION__ macro expands to: "), std::string::npos);
}

// The openings genfens prints when run in argument mode, with the word distributed testers append.
std::vector<std::string> genfens_run(const std::string& args, std::string* err = nullptr) {
    EngineRun r = run_engine("", {args, "quit"});
    EXPECT_EQ(r.status, 0) << args;
    if (err)
        *err = r.err;
    std::vector<std::string> fens;
    std::istringstream lines(r.out);
    const std::string prefix = "info string genfens ";
    // rfind with position 0 can match only at the start of the line, so this keeps lines beginning
    // with the prefix and strips it.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            fens.push_back(line.substr(prefix.size()));
    return fens;
}

// Keys of the positions reachable from pos in exactly plies moves.
void reachable(Position& pos, int plies, std::set<Key>* keys) {
    // Only the last ply inserts, so shorter lines leave no keys, and the set merges positions
    // reached by different move orders. Each move is undone after its recursion, which leaves pos
    // as the caller passed it.
    if (plies == 0) {
        keys->insert(pos.st->key);
        return;
    }
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    for (ScoredMove* m = list; m < end; ++m) {
        do_move(pos, m->move, gives_check(pos, m->move));
        reachable(pos, plies - 1, keys);
        undo_move(pos, m->move);
    }
}

TEST(Genfens, DistinctLegalOpeningsReproduciblePerSeed) {
    tables_init();
    const std::vector<std::string> a = genfens_run("genfens 20 seed 7 book None");
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(genfens_run("genfens 20 seed 7 book None"), a);
    EXPECT_NE(genfens_run("genfens 20 seed 8 book none"), a);
    // A set drops duplicates, so equal sizes mean that all twenty openings differ.
    EXPECT_EQ(std::set<std::string>(a.begin(), a.end()).size(), a.size());
    for (const std::string& fen : a) {
        const char* why = nullptr;
        ASSERT_TRUE(fen_is_valid(fen.c_str(), &why)) << fen << ": " << why;
        TestPosition tp("fen " + fen);
        // The printed FEN must survive being read and written again unchanged, move counters
        // included.
        EXPECT_EQ(tp.fen(), fen);
        ScoredMove list[MAX_MOVES];
        // generate_legal returns the end of the list, so an end equal to the start means no legal
        // move.
        EXPECT_NE(generate_legal(tp.pos(), list), list) << fen << " is mate or stalemate";
        // Eight or nine plies from the start position.
        EXPECT_EQ(tp.pos().plyCount / 2 + 1, 5) << fen;
    }
}

// Openings from an EPD file grow out of its lines (full FENs, or four fields with opcodes) by a few
// random plies; a path that is not a readable file is refused on standard error.
TEST(Genfens, BookLinesAndUnreadableBooks) {
    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string path =
        std::string(VEXMIR_BUILD_DIR) + "/genfens_test_" + std::to_string(getpid()) + ".epd";
    const char* lines[] = {
        "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
        "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - c0 \"sicilian\"; id \"x\";"};
    {
        std::ofstream out(path);
        // The blank line and the comment line must not count as openings; the second opening has
        // no move counters and carries opcodes.
        out << lines[0] << "\n\n# a comment\n" << lines[1] << "\n";
    }
    std::set<Key> allowed;
    // The second line is spelled out with counters here, because the file holds it in the short
    // form. The allowed set is every position two or three plies after either line.
    for (const char* fen : {lines[0], "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1"}) {
        TestPosition tp(std::string("fen ") + fen);
        for (int plies : {2, 3})
            reachable(tp.pos(), plies, &allowed);
    }
    const std::vector<std::string> fens = genfens_run("genfens 12 seed 5 book " + path);
    ASSERT_EQ(fens.size(), 12u);
    for (const std::string& fen : fens) {
        TestPosition tp("fen " + fen);
        // Comparing keys makes it irrelevant which moves led to the position.
        EXPECT_EQ(allowed.count(tp.pos().st->key), 1u) << fen;
    }
    std::remove(path.c_str());

    // The file was removed just above, so the first path is missing. The second is a directory,
    // which can pass an open for reading on Linux and fail only at the read.
    for (const std::string& bad : {path, std::string(VEXMIR_BUILD_DIR)}) {
        std::string err;
        EXPECT_TRUE(genfens_run("genfens 3 seed 1 book " + bad, &err).empty()) << bad;
        EXPECT_NE(err.find("genfens: cannot read book " + bad), std::string::npos) << err;
    }
}

} // namespace
} // namespace vexmir
