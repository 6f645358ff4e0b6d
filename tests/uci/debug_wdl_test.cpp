// What analysis interfaces ask for beyond the basic protocol: "debug on/off", which only adds
// information lines, and UCI_ShowWDL, which adds win/draw/loss chances to every scored line.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine_process.h"

namespace vexmir {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines are taken apart word by word rather than with std::regex, whose libstdc++ code sets off g++'s
// maybe-uninitialized warning in sanitizer builds.
bool is_number(std::string_view word, bool signedOk) {
    if (signedOk && !word.empty() && word[0] == '-')
        word.remove_prefix(1);
    if (word.empty())
        return false;
    for (const char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The words of a line between single blanks (two blanks give an empty word).
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, ' ');)
        words.push_back(word);
    return words;
}

// The line without its "nps <n>", "time <n>" and "hashfull <n>" fields, which vary between runs.
std::string without_timings(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    std::string kept;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool timing = words[i] == "nps" || words[i] == "time" || words[i] == "hashfull";
        if (i > 0 && timing && i + 1 < words.size() && is_number(words[i + 1], false))
            ++i;
        else
            kept += (i > 0 ? " " : "") + words[i];
    }
    return kept;
}

struct ScoredLine {
    bool mate;
    int score, win, draw, loss;
};

// "... score (cp|mate) <n> [lowerbound|upperbound] wdl <w> <d> <l> ...", words separated by single blanks;
// nothing when the line does not read so.
std::optional<ScoredLine> parse_scored_line(const std::string& line) {
    const std::vector<std::string> words = words_of(line);
    std::size_t i = 0;
    while (i < words.size() && words[i] != "score")
        ++i;
    if (i + 2 >= words.size() || (words[i + 1] != "cp" && words[i + 1] != "mate") ||
        !is_number(words[i + 2], true))
        return std::nullopt;
    std::size_t j = i + 3;
    if (j < words.size() && (words[j] == "lowerbound" || words[j] == "upperbound"))
        ++j;
    if (j + 3 >= words.size() || words[j] != "wdl")
        return std::nullopt;
    for (std::size_t k = j + 1; k <= j + 3; ++k)
        if (!is_number(words[k], false))
            return std::nullopt;
    return ScoredLine{words[i + 1] == "mate", std::stoi(words[i + 2]), std::stoi(words[j + 1]),
                      std::stoi(words[j + 2]), std::stoi(words[j + 3])};
}

// Standard output of one engine for the commands, each search waited for; timings blanked and the
// "info string debug" lines moved to debugLines.
std::string search_output(const std::vector<std::string>& commands, std::vector<std::string>* debugLines,
                          std::string* err) {
    EngineProcess engine;
    for (const std::string& c : commands) {
        engine.send(c);
        if (c.rfind("go", 0) == 0)
            engine.wait_for("^bestmove");
    }
    engine.send("quit");
    engine.finish();
    *err = engine.err();
    std::string kept;
    for (const std::string& line : lines_of(engine.out())) {
        if (line.rfind("info string debug ", 0) == 0)
            debugLines->push_back(line);
        else
            kept += without_timings(line) + "\n";
    }
    return kept;
}

TEST(DebugCommand, OnlyAddsInfoStringsAndIsQuiet) {
    const std::vector<std::string> search = {"position startpos moves e2e4", "go depth 6",
                                             "position fen 8/8/8/4k3/8/8/3QK3/8 w - - 0 1", "go depth 4"};
    std::vector<std::string> none, on, onOff;
    std::string errPlain, errOn, errOnOff;
    const std::string plain = search_output(search, &none, &errPlain);
    std::vector<std::string> withOn = {"debug on"};
    withOn.insert(withOn.end(), search.begin(), search.end());
    const std::string debugged = search_output(withOn, &on, &errOn);
    std::vector<std::string> withOff = {"debug on", "debug off"};
    withOff.insert(withOff.end(), search.begin(), search.end());
    const std::string switchedOff = search_output(withOff, &onOff, &errOnOff);

    EXPECT_NE(plain.find("bestmove"), std::string::npos);
    EXPECT_EQ(plain.find(" wdl "), std::string::npos) << "UCI_ShowWDL is off by default";
    EXPECT_EQ(debugged, plain);
    EXPECT_EQ(switchedOff, plain);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(onOff.empty());
    EXPECT_EQ(errOn + errOnOff, "");

    // Each search names what it uses.
    std::string text;
    for (const std::string& l : on)
        text += l + "\n";
    for (const char* part :
         {"evaluation Hybrid, network ", "tablebases none", "book none", "threads 1, hash 16 MB"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_EQ(on.size() % 2, 0u) << "the same lines before both searches:\n" << text;

    // A bad argument is refused on standard error and changes nothing.
    const EngineRun bad = run_engine("debug maybe\ndebug\n");
    EXPECT_EQ(bad.out.find("Unknown command"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("Invalid debug argument: maybe"), std::string::npos) << bad.err;
}

// The info lines of the searches, each checked: a scored line carries a well-formed triple that sums
// to 1000, and a mate is certain.
void expect_wdl_on_every_scored_line(const std::string& out, int* scored, int* mates) {
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("info", 0) != 0 || line.find(" score ") == std::string::npos)
            continue;
        const std::optional<ScoredLine> s = parse_scored_line(line);
        ASSERT_TRUE(s.has_value()) << line;
        ++*scored;
        EXPECT_EQ(s->win + s->draw + s->loss, 1000) << line;
        if (s->mate) {
            ++*mates;
            EXPECT_EQ(s->score > 0 ? s->win : s->loss, 1000) << line;
        }
    }
}

TEST(ShowWdl, EveryScoredLineCarriesChancesAndMatesAreCertain) {
    EngineProcess engine;
    engine.send("setoption name UCI_ShowWDL value true");
    engine.send("setoption name MultiPV value 3");
    engine.send("position startpos");
    engine.send("go depth 8");
    std::string out = engine.wait_for("^bestmove");
    engine.send("setoption name MultiPV value 1");
    // Mate in one for the side to move, a side that is mated and one that is stalemated.
    for (const char* fen : {"7k/5Q2/6K1/8/8/8/8/8 w - - 0 1", "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",
                            "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1"}) {
        engine.send(std::string("position fen ") + fen);
        engine.send("go depth 5");
        out += engine.wait_for("^bestmove");
    }
    int scored = 0, mates = 0;
    expect_wdl_on_every_scored_line(out, &scored, &mates);
    EXPECT_GT(scored, 20);
    EXPECT_GE(mates, 3);
    EXPECT_NE(out.find("score mate 0 wdl 0 0 1000"), std::string::npos) << out;
    EXPECT_NE(out.find("score cp 0 wdl 0 1000 0"), std::string::npos) << out;

    // Switched off again, the lines are as before.
    engine.send("setoption name UCI_ShowWDL value false");
    engine.send("position startpos");
    engine.send("go depth 4");
    const std::string off = engine.wait_for("^bestmove");
    EXPECT_EQ(off.find(" wdl "), std::string::npos) << off;
    EXPECT_NE(off.find(" score cp "), std::string::npos) << off;
    engine.send("quit");
    EXPECT_EQ(engine.finish(), 0);
    EXPECT_EQ(engine.err(), "");
}

} // namespace
} // namespace vexmir
