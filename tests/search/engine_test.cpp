// Drives the engine binary over the protocol, as a GUI would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_process.h"
#include "uci/genfens.h"

namespace vexmir {
namespace {

// Returns the matching lines in order and without their newline; text after the last newline
// counts as a line too. A line shorter than the prefix compares as different and does not throw.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// Walks the info lines from last to first and returns the two words after " score ", such as "cp
// 25" or "mate 2", from the first line that has a score, or "" when none has.
std::string last_score(const std::string& text) {
    std::vector<std::string> infos = lines_starting(text, "info depth");
    for (auto it = infos.rbegin(); it != infos.rend(); ++it) {
        size_t s = it->find(" score ");
        if (s != std::string::npos) {
            // In "info depth 3 score cp 25 nodes 90", s is 12 and the score text starts at 19. The
            // inner find stops at the space after cp (21), the outer one at the space after 25
            // (24), so five characters are taken. If the number ends the line, e is npos and
            // substr clamps the length to the rest.
            size_t e = it->find(' ', it->find(' ', s + 7) + 1);
            return it->substr(s + 7, e - s - 7);
        }
    }
    return "";
}

int count_prefix(const std::string& text, const std::string& prefix) {
    return int(lines_starting(text, prefix).size());
}

TEST(EngineGo, EveryGoAnswersExactlyOneBestmove) {
    struct {
        const char* name;
        const char* position;
        const char* go;
        // In UCI, go infinite and go ponder hold the bestmove back until a stop arrives, so those
        // rows must send one or wait_for would have nothing to match.
        bool stopAtOnce;
        const char* bestmove; // expected start of the line, or nullptr for any move
    } const cases[] = {
        {"stop at once", "startpos", "go infinite", true, nullptr},
        {"checkmated", "fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go depth 5", false, "bestmove (none)"},
        {"stalemate, infinite", "fen 7k/5Q2/5K2/8/8/8/8/8 b - - 0 1", "go infinite", true, "bestmove (none)"},
        {"single reply", "fen 7k/8/5K2/8/8/8/8/6R1 b - - 0 1", "go depth 8", false, "bestmove h8h7"},
        {"single reply on the clock", "fen 7k/8/5K2/8/8/8/8/6R1 b - - 0 1", "go wtime 5000 btime 5000", false,
         "bestmove h8h7"},
        {"depth limit", "startpos moves e2e4 e7e5", "go depth 6", false, nullptr},
        {"searchmoves", "startpos", "go depth 4 searchmoves a2a3", false, "bestmove a2a3"},
        {"movetime", "startpos", "go movetime 200", false, nullptr},
        {"nodes", "startpos", "go nodes 5000", false, nullptr},
        {"ponder then stop", "startpos", "go ponder wtime 1000 btime 1000", true, nullptr},
    };
    for (const auto& c : cases) {
        EngineProcess engine;
        engine.send("uci");
        engine.send("isready");
        engine.wait_for("^readyok");
        engine.send(std::string("position ") + c.position);
        engine.send(c.go);
        if (c.stopAtOnce)
            engine.send("stop");
        std::string out = engine.wait_for("^bestmove");
        // The second isready marks an end to read up to: a surplus bestmove printed before this
        // readyok lands in out and raises the count to 2.
        engine.send("isready");
        out += engine.wait_for("^readyok");
        EXPECT_EQ(count_prefix(out, "bestmove"), 1) << c.name << "\n" << out;
        const std::vector<std::string> best = lines_starting(out, "bestmove");
        if (best.empty())
            continue;
        // A given move is compared as a prefix because " ponder ..." may follow it. Otherwise the
        // length is tested: "bestmove " has 9 characters and a move such as e2e4 has 4, which
        // makes 13.
        if (c.bestmove)
            EXPECT_EQ(best[0].substr(0, std::string(c.bestmove).size()), c.bestmove) << c.name;
        else
            EXPECT_GE(best[0].size(), 13u) << c.name << ": " << best[0];
        EXPECT_EQ(engine.finish(), 0) << c.name;
    }
}

// Black has no legal move in either position. The queen on g7 gives check, so the first is mate;
// in the second the king on h8 is not attacked, so it is a draw.
TEST(EngineGo, NoLegalMoveReportsMateOrDrawAtDepthZero) {
    struct {
        const char* fen;
        const char* line;
    } const cases[] = {
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0"},
        {"7k/5Q2/5K2/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},
    };
    for (const auto& c : cases) {
        EngineProcess engine;
        engine.send(std::string("position fen ") + c.fen);
        engine.send("go depth 3");
        const std::string out = engine.wait_for("^bestmove");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(EngineGo, FindsKnownMates) {
    // Each mate was confirmed with an unrelated engine.
    struct {
        const char* fen;
        const char* bestmove;
        // Compared whole with last_score(). UCI counts mates in moves, not plies: Kb6 Kb8 Rh8 in
        // the third row is three plies and reads "mate 2".
        const char* score;
    } const cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", "bestmove d1d8", "mate 1"},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "bestmove f3f7", "mate 1"},
        {"k7/8/2K5/8/8/8/8/7R w - - 0 1", "bestmove c6b6", "mate 2"},
        {"r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", nullptr, "mate 3"},
    };
    for (const auto& c : cases) {
        EngineProcess engine;
        engine.send(std::string("position fen ") + c.fen);
        engine.send("go depth 10");
        const std::string out = engine.wait_for("^bestmove");
        const std::vector<std::string> best = lines_starting(out, "bestmove");
        ASSERT_EQ(best.size(), 1u) << c.fen << "\n" << out;
        if (c.bestmove) {
            EXPECT_EQ(best[0].substr(0, std::string(c.bestmove).size()), c.bestmove) << c.fen;
        }
        EXPECT_EQ(last_score(out), c.score) << c.fen << "\n" << out;
    }
}

TEST(EngineGo, MultiPvPrintsOneLinePerMoveAtMost) {
    EngineProcess engine;
    engine.send("setoption name MultiPV value 3");
    engine.send("position fen 7k/8/5K2/8/8/8/8/6R1 b - - 0 1");
    engine.send("go depth 1");
    std::string out = engine.wait_for("^bestmove");
    // The word after the depth keeps depths such as 10 out of the count. The king on h8 can go
    // only to h7, so the three requested lines shrink to one.
    EXPECT_EQ(count_prefix(out, "info depth 1 seldepth"), 1) << out;
    // MultiPV is still 3 in this process, and White has more than three moves here, so the option
    // is what sets the limit.
    engine.send("position fen 8/8/8/8/8/5k2/8/4K2R w K - 0 1");
    engine.send("go depth 1");
    out = engine.wait_for("^bestmove");
    EXPECT_NE(out.find("multipv 3"), std::string::npos) << out;
    EXPECT_EQ(out.find("multipv 4"), std::string::npos) << out;
}

// Searched again as genfens searches them (cleared tables, no contempt, its depth), the openings it
// printed score inside its window.
TEST(EngineGo, GenfensOpeningsScoreWithinTheWindow) {
    EngineProcess engine;
    engine.send("genfens 8 seed 3 book None");
    engine.send("isready");
    std::vector<std::string> fens = lines_starting(engine.wait_for("^readyok"), "info string genfens ");
    ASSERT_EQ(fens.size(), 8u);
    engine.send("setoption name Contempt value 0");
    for (std::string& line : fens) {
        const std::string fen = line.substr(20);
        engine.send("ucinewgame");
        engine.send("position fen " + fen);
        engine.send("go depth " + std::to_string(GENFENS_DEPTH));
        const std::string score = last_score(engine.wait_for("^bestmove"));
        // rfind at position 0 matches only at the start. A mate score or an empty string stops the
        // test here, before atoi could read it as centipawns; for "cp -42" it reads "-42" and 42
        // is compared.
        ASSERT_EQ(score.rfind("cp ", 0), 0u) << fen << ": " << score;
        EXPECT_LE(std::abs(std::atoi(score.c_str() + 3)), GENFENS_WINDOW_CP) << fen;
    }
}

TEST(EngineGo, BenchNodeCountIsReproducible) {
    // Two runs of a shallow bench with one thread must search exactly the same tree.
    auto total = [](const std::string& errText) {
        // The label is 18 characters long, and what follows it up to the newline is returned as
        // text, or "" when the label is absent.
        size_t p = errText.find("Nodes searched  : ");
        return p == std::string::npos ? std::string()
                                      : errText.substr(p + 18, errText.find('\n', p) - p - 18);
    };
    auto run = [](const std::vector<std::string>& args) { return run_engine("", args).err; };
    const std::string a = total(run({"bench", "16", "1", "6"}));
    const std::string b = total(run({"bench", "16", "1", "6"}));
    // Two runs that both lack the total would give "" twice and compare equal below.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    // A limit of 0 is no limit to the search; bench must fall back to its default instead of hanging.
    const std::string zero = run({"bench", "16", "1", "0", "current"});
    EXPECT_NE(zero.find("Invalid limit for bench: 0"), std::string::npos) << zero;
    EXPECT_FALSE(total(zero).empty()) << zero;
}

} // namespace
} // namespace vexmir
