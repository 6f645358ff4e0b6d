/*
 * Checks the PGN reader from single pieces up to whole files: one SAN word, one comment's score,
 * one game's structure, then real, damaged and compressed input. Text goes in through
 * pgn_read_string or a PgnReader opened on a string or a FILE and drained with pgn_next_game, and
 * comes out as GameRecords. Those records are judged by replaying them with game_replay, so a
 * stored move that cannot be played shows up as a replay shorter than the ply list. Positions and
 * replays need the tables that the fixture sets up first.
 */
#include "train/pgn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/move_text.h"
#include "control/startup.h"
#include "test_files.h"
#include "train/gamefile.h"
#include "train/selfplay.h"

using namespace vexmir;

namespace {

// Ends in a slash, so tests append a bare file name.
const std::string DataDir = std::string(VEXMIR_TEST_DATA) + "/train/";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so the callers check the text or the number of games read from it.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The replayed game as UCI moves separated by spaces, and the number of positions visited.
std::string replay_uci(const GameRecord& g, int* visited = nullptr) {
    std::string out;
    // Returning true asks for the next position. The replay stops early at a move it cannot play,
    // so a count equal to plies.size() means the whole record is playable.
    const int n = game_replay(g, [&](const ReplayedPosition& rp) {
        char buf[8];
        if (!out.empty())
            out += ' ';
        // The chess960 flag decides how castling is spelled: the king's two-step move (e1g1) in
        // ordinary chess, king takes rook (b1h1) in Chess960.
        out += uci_move(buf, rp.move, g.chess960);
        return true;
    });
    if (visited)
        *visited = n;
    return out;
}

class PgnTest : public ::testing::Test {
protected:
    // gtest runs this before each test of the fixture, so tables_init has to tolerate being called
    // again in the same process.
    void SetUp() override { tables_init(); }
};

// The match tool's own PGN against the moves it sent the engines (taken from its UCI log: the last
// position command of each game plus the final bestmove), so SAN is checked against an independent
// route, game by game and move by move.
TEST_F(PgnTest, MatchToolGamesReplayAsPlayed) {
    std::FILE* f = std::fopen((DataDir + "match.pgn").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    PgnReader reader;
    pgn_open_file(reader, f);
    std::vector<GameRecord> games;
    GameRecord g;
    // The same record is passed in for each game and copied out afterwards, so pgn_next_game must
    // leave nothing of the previous game in it.
    while (pgn_next_game(reader, g))
        games.push_back(g);
    // The reader takes its input from f as games are asked for, so the file is closed only after
    // the last one.
    std::fclose(f);

    std::ifstream uci(DataDir + "match.uci");
    std::vector<std::string> lines;
    for (std::string line; std::getline(uci, line);)
        lines.push_back(line);
    ASSERT_EQ(games.size(), 4u);
    // Checked with ASSERT because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), games.size());
    EXPECT_EQ(reader.stats.games, 4);
    EXPECT_EQ(reader.stats.written, 4);
    EXPECT_EQ(reader.stats.cutShort, 0);

    for (std::size_t i = 0; i < games.size(); ++i) {
        SCOPED_TRACE(i);
        // "<round> <fen: 6 fields> moves <m1> ..."
        std::istringstream ls(lines[i]);
        std::string round, field, fen, word;
        ls >> round;
        for (int k = 0; k < 6 && ls >> field; ++k)
            fen += (k ? " " : "") + field;
        // This word must come right after the six FEN fields; anything else means the line was
        // split in the wrong place and the moves after it would be misread.
        ls >> word;
        ASSERT_EQ(word, "moves");
        std::string expected;
        for (std::string m; ls >> m;)
            expected += (expected.empty() ? "" : " ") + m;
        EXPECT_EQ(games[i].fen, fen);
        EXPECT_FALSE(games[i].chess960);
        EXPECT_EQ(games[i].result, RESULT_DRAW);
        int visited = 0;
        EXPECT_EQ(replay_uci(games[i], &visited), expected);
        // The replay got through the whole record, so the text compared above is not just a
        // matching beginning.
        EXPECT_EQ(visited, int(games[i].plies.size()));
        // Each move in this file carries an evaluation, so a ply without a score means that its
        // comment was lost or attached to another move.
        for (const GamePly& p : games[i].plies)
            EXPECT_NE(p.score, GAME_NO_SCORE);
    }
    EXPECT_EQ(games[0].plies.size(), 112u);
    EXPECT_EQ(games[2].plies.size(), 120u);
    // 5. b4 {+1.78/6}, 5... Nb7 {+0.40/8}, 8. e4 {-0.43/5}; the last move's comment holds the reason too.
    EXPECT_EQ(games[0].plies[0].score, 370);
    // The game starts at White's move 5, so move 5 is plies 0 and 1, and 8. e4 is ply (8 - 5) * 2
    // = 6. Scores are from the mover's side: Black's +0.40 stays positive, 40 * 2.08 = 83.2,
    // stored as 83, and White's -0.43 gives -89.44, stored as -89.
    EXPECT_EQ(games[0].plies[1].score, 83);
    EXPECT_EQ(games[0].plies[6].score, -89);
    EXPECT_EQ(games[2].plies.back().score, -25);
    EXPECT_EQ(reader.stats.positions, 464);
}

// Writes the parsed games with game_append, reads them back and compares them field by field, so
// the binary format must lose nothing that the PGN reader produces.
TEST_F(PgnTest, GamesSurviveTheGameFile) {
    const std::vector<GameRecord> games = pgn_read_string(read_text(DataDir + "match.pgn"));
    ASSERT_EQ(games.size(), 4u);
    // mkstemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/pgn_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    for (const GameRecord& g : games)
        ASSERT_TRUE(game_append(fd, g));
    close(fd);
    std::vector<GameRecord> back;
    EXPECT_EQ(game_read_file(path, back), 4);
    // Removed before the comparisons, so a mismatch below leaves no temporary file behind.
    unlink(path);
    ASSERT_EQ(back.size(), games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        EXPECT_EQ(back[i].fen, games[i].fen);
        EXPECT_EQ(back[i].chess960, games[i].chess960);
        EXPECT_EQ(back[i].result, games[i].result);
        ASSERT_EQ(back[i].plies.size(), games[i].plies.size());
        for (std::size_t k = 0; k < games[i].plies.size(); ++k) {
            EXPECT_EQ(back[i].plies[k].move, games[i].plies[k].move);
            EXPECT_EQ(back[i].plies[k].score, games[i].plies[k].score);
        }
    }
}

// Games against other engines keep only our engine's scores, whichever colour it has and whoever
// moves first.
TEST_F(PgnTest, PlayerKeepsOnlyItsOwnScores) {
    const std::string white = "[White \"vexmir\"]\n[Black \"other\"]\n";
    const std::string black = "[White \"other\"]\n[Black \"vexmir\"]\n";
    // After 1. e4 Black is to move, so ply 0 belongs to Black. A reader that took even plies for
    // White's would keep the wrong half of the scores in the two cases that use this.
    const std::string blackFirst =
        "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]\n[SetUp \"1\"]\n";
    const std::string fromStart = "1. e4 {+0.30/10} e5 {-0.20/9} 2. Nf3 {+0.25/10} 1-0\n";
    const std::string afterE4 = "1... e5 {-0.20/9} 2. Nf3 {+0.25/10} Nc6 {-0.10/9} 1-0\n";
    struct Case {
        std::string pgn;
        std::vector<bool> scored; // by ply
        long notPlayed;
    } cases[] = {
        {white + "\n" + fromStart, {true, false, true}, 0},
        {black + "\n" + fromStart, {false, true, false}, 0},
        {white + blackFirst + "\n" + afterE4, {false, true, false}, 0},
        {black + blackFirst + "\n" + afterE4, {true, false, true}, 0},
        {"[White \"a\"]\n[Black \"b\"]\n\n" + fromStart, {false, false, false}, 1},
    };
    // The last case names the player on neither side: the game is still returned with its three
    // moves, but with no scores, and is counted in notPlayed.
    for (const Case& c : cases) {
        PgnReader reader;
        pgn_open_string(reader, c.pgn);
        reader.player = "vexmir";
        GameRecord g;
        ASSERT_TRUE(pgn_next_game(reader, g)) << c.pgn;
        ASSERT_EQ(g.plies.size(), c.scored.size()) << c.pgn;
        // Only the presence of a score is compared here; the conversion of values has its own
        // test.
        for (std::size_t i = 0; i < g.plies.size(); ++i)
            EXPECT_EQ(g.plies[i].score != GAME_NO_SCORE, c.scored[i]) << c.pgn << " ply " << i;
        EXPECT_EQ(reader.stats.notPlayed, c.notPlayed);
    }
}

// Each row sets up a position, parses one SAN word in it and compares the move found, in UCI form.
// Refusals matter as much as matches: a guessed move would send the rest of a game down a wrong
// line.
TEST_F(PgnTest, SanNamesTheOneLegalMove) {
    struct Case {
        const char* fen;
        bool chess960;
        const char* san;
        const char* uci; // "" when no single legal move fits
    };
    // Ambiguity is judged by the legal moves that fit. With queens on a4, h4 and h1, both h-file
    // queens reach e1, so Qhe1 is refused while Qh4e1 names one move. Extra marks are tolerated:
    // Nfxd2 is accepted although d2 is empty.
    const Case cases[] = {
        {StartFEN, false, "e4", "e2e4"},
        {StartFEN, false, "Nf3", "g1f3"},
        {StartFEN, false, "Ng1f3", "g1f3"},
        {StartFEN, false, "Ng1-f3", "g1f3"},
        {StartFEN, false, "e5", ""},
        {StartFEN, false, "Ke2", ""},
        {StartFEN, false, "Bb2", ""},
        // promotions, with and without '=', a capture, a check suffix; a missing piece means a queen
        {"1n5k/P7/8/8/8/8/8/K7 w - - 0 1", false, "a8=Q", "a7a8q"},
        {"1n5k/P7/8/8/8/8/8/K7 w - - 0 1", false, "a8N", "a7a8n"},
        {"1n5k/P7/8/8/8/8/8/K7 w - - 0 1", false, "axb8=R+", "a7b8r"},
        {"1n5k/P7/8/8/8/8/8/K7 w - - 0 1", false, "a8", "a7a8q"},
        {"1n5k/P7/8/8/8/8/8/K7 w - - 0 1", false, "a8=K", ""},
        {"k7/8/8/8/8/8/p7/1N5K b - - 0 1", false, "axb1=Q+", "a2b1q"},
        // disambiguation by file, by rank, by square; a name that fits two moves is refused
        {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nbd2", "b1d2"},
        {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nfxd2", "f3d2"},
        {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", false, "Nd2", ""},
        {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", false, "R1a3", "a1a3"},
        {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", false, "R5a3", "a5a3"},
        {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", false, "Ra3", ""},
        {"2k5/8/8/8/Q6Q/8/8/K6Q w - - 0 1", false, "Qh4e1", "h4e1"},
        {"2k5/8/8/8/Q6Q/8/8/K6Q w - - 0 1", false, "Qhe1", ""},
        // the other knight is pinned, so no disambiguation is needed
        {"4k3/4r3/8/8/8/5N2/4N3/4K3 w - - 0 1", false, "Nd4", "f3d4"},
        // castling both ways, with zeros, with a check suffix; black too
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "O-O", "e1g1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "O-O-O", "e1c1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "0-0", "e1g1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "0-0-0+", "e8c8"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", false, "O-O", ""},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "Kg1", "e1g1"},
        // en passant, also with the old suffix
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, "exd6", "e5d6"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", false, "exd6e.p.", "e5d6"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", false, "exd6", ""},
        // check and mate suffixes, annotations
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", false, "Qxf7#", "h5f7"},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", false, "Qxf7#!!", "h5f7"},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", false, "Bxf7+?!", "c4f7"},
        // Chess960: castling is king takes rook, whether written as O-O or as the capture
        {"rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1", true, "O-O", "b1h1"},
        {"rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1", true, "O-O-O", "b1a1"},
        {"rk5r/8/8/8/8/8/8/RK5R w KQkq - 0 1", true, "Kxh1", "b1h1"},
        {"rk5r/8/8/8/8/8/8/RK5R b KQkq - 0 1", true, "O-O", "b8h8"},
        // the king steps onto g1 and could also castle there: the plain move wins
        {"4k3/8/8/8/8/8/8/5K1R w K - 0 1", true, "Kg1", "f1g1"},
        {"4k3/8/8/8/8/8/8/5K1R w K - 0 1", true, "O-O", "f1h1"},
        // not moves at all
        {StartFEN, false, "", ""},
        {StartFEN, false, "--", ""},
        {StartFEN, false, "Z0", ""},
        {StartFEN, false, "e9", ""},
        {StartFEN, false, "Nf3f3f3f3f3f3f3f3f3f3f3f3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fen) + " " + c.san);
        // The position points into this vector, so it must live as long as pos does.
        std::vector<PlyState> stack(2);
        Position pos;
        pos.st = stack.data();
        // Guards the table itself: a mistyped FEN stops the test here and does not look like a
        // parser failure.
        ASSERT_TRUE(fen_is_valid(c.fen, nullptr));
        pos_set(pos, c.fen, c.chess960);
        const Move m = pgn_parse_san(pos, c.san, std::strlen(c.san));
        char buf[8];
        // NO_MOVE becomes the empty string, so refused rows go through the same comparison as the
        // others.
        EXPECT_STREQ(m == NO_MOVE ? "" : uci_move(buf, m, c.chess960), c.uci);
    }
}

TEST_F(PgnTest, CommentScores) {
    struct Case {
        const char* text;
        int score;
    };
    // Mate counts are in moves and become plies: +M3 is 2 * 3 - 1 = 5 because the mating side
    // moves last, -M3 is 2 * 3 = 6. +M999 would be 1997 plies and is capped at PLY_LIMIT. Pawn
    // scores stop one short of MATE_BOUND, so a huge evaluation cannot be read as a mate. A bare
    // time such as 0.021s is no score.
    const Case cases[] = {
        {"+0.35/12 0.21s", 73}, // 35 cp * 2.08 = 72.8
        {"-1.20/9, White resigns", -250},
        {"+0.00/19 0.000s, Draw by 3-fold repetition", 0},
        {"-0.01/3", -2},
        {"0.50/7", 104},
        {"+2.5", 520},
        {"+M3/20", mate_in(5)},
        {"-M3/20", mated_in(6)},
        {"+M1/12 0.021s, White mates", mate_in(1)},
        {"#-2", mated_in(4)},
        {"+M999", mate_in(PLY_LIMIT)},
        {"+999.99/1", MATE_BOUND - 1},
        {"-99999999999999999999.9", -(MATE_BOUND - 1)},
        {"book", GAME_NO_SCORE},
        {"0.021s", GAME_NO_SCORE},
        {"", GAME_NO_SCORE},
        {"+", GAME_NO_SCORE},
        {"-M", GAME_NO_SCORE},
        {"White resigns", GAME_NO_SCORE},
        {"[%eval 0.25]", GAME_NO_SCORE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgn_comment_score(c.text, std::strlen(c.text)), c.score) << c.text;
}

// Whole games through the reader: what is kept, what ends a movetext, what skips a game.
TEST_F(PgnTest, GameStructure) {
    struct Case {
        const char* name;
        const char* pgn;
        const char* moves; // UCI moves of the one game read, or null when no game is kept
        int result;
        std::vector<int> scores; // of the first plies
    };
    const int N = GAME_NO_SCORE;
    // The scores pin down which move a comment belongs to. A later comment may supply the score an
    // earlier one lacked (e5 gets 10 * 2.08 = 20.8, stored as 21), but one that follows a
    // variation is not credited to the move before it, so e4 stays unscored there. The comment
    // after a damaged or illegal move must not overwrite the last good move's score: Nf3 keeps 21
    // from +0.1 and does not take the +5.00.
    const Case cases[] = {
        {"plain", "[Result \"1-0\"]\n\n1. e4 {+0.30/5 0.1s} e5 {-0.20/5} 2. Nf3 1-0\n", "e2e4 e7e5 g1f3",
         RESULT_WHITE_WIN, {62, -42, N}},
        {"no tags, glued numbers", "1.e4 e5 2.Nf3 Nc6 1/2-1/2", "e2e4 e7e5 g1f3 b8c6", RESULT_DRAW, {}},
        {"a comment without a score, then one with",
         "1. e4 {book} 1... e5 {0.015s} {+0.10/5} 0-1", "e2e4 e7e5", RESULT_BLACK_WIN, {N, 21}},
        {"variations, NAGs, annotations",
         "1. e4 $1 (1. d4 {+9.00/1} d5 (1... Nf6 2. c4)) {-1.00/1} 1... e5 {+0.20/3} 2. Nf3!? $14 0-1",
         "e2e4 e7e5 g1f3", RESULT_BLACK_WIN, {N, 42}},
        {"line comments and escapes", "% escape line\n1. e4 ; rest of line 2. d4\ne5 1-0", "e2e4 e7e5",
         RESULT_WHITE_WIN, {}},
        {"black to move in the FEN",
         "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\"]\n[SetUp \"1\"]\n"
         "1... e5 {-0.10/4} 2. Nf3 1-0",
         "e7e5 g1f3", RESULT_WHITE_WIN, {-21}},
        {"Chess960 castling", "[Variant \"Chess960\"]\n[FEN \"rk5r/pppppppp/8/8/8/8/PPPPPPPP/RK5R w KQkq - 0 1\"]\n"
                              "1. O-O {+0.10/1} Kxa8 1/2-1/2",
         "b1h1 b8a8", RESULT_DRAW, {21, N}},
        {"a damaged move ends the movetext, the result stays",
         "[Result \"0-1\"]\n1. e4 e5 2. Nf3 {+0.1/1} Qxx9 {+5.00/1} 3. Nc3 0-1", "e2e4 e7e5 g1f3", RESULT_BLACK_WIN,
         {N, N, 21}},
        {"an illegal move ends the movetext", "1. e4 e5 2. Ke3 {+3.00/1} Nc6 1-0", "e2e4 e7e5", RESULT_WHITE_WIN,
         {N, N}},
        {"the Result tag when the result token is missing", "[Result \"1/2-1/2\"]\n1. d4 d5", "d2d4 d7d5",
         RESULT_DRAW, {}},
        {"the result token wins over the tag", "[Result \"1-0\"]\n1. d4 d5 0-1", "d2d4 d7d5", RESULT_BLACK_WIN, {}},
        {"a result inside an unclosed variation", "1. d4 (1. e4 1-0", "d2d4",
         RESULT_WHITE_WIN, {}},
        {"no result", "[Result \"*\"]\n1. e4 e5 *", nullptr, 0, {}},
        {"no result at all", "1. e4 e5", nullptr, 0, {}},
        {"a bad FEN", "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 1-0", nullptr, 0, {}},
        {"another variant", "[Variant \"Crazyhouse\"]\n1. e4 1-0", nullptr, 0, {}},
        {"no legal move", "[Result \"1-0\"]\n1. Zz9 1-0", nullptr, 0, {}},
        {"garbage", "\x01\x02{{{{ ]]]] (((( [[[[ \"\"\" ;;;; %%%% $$$$ 1...... ...", nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgnStats stats;
        const std::vector<GameRecord> games = pgn_read_string(c.pgn, &stats);
        // A null move list means that the game must be dropped, so there is no record to look at.
        if (!c.moves) {
            EXPECT_TRUE(games.empty());
            continue;
        }
        ASSERT_EQ(games.size(), 1u);
        const GameRecord& g = games[0];
        EXPECT_EQ(replay_uci(g), c.moves);
        EXPECT_EQ(g.result, c.result);
        // The list may be shorter than the game; plies beyond it are not checked.
        for (std::size_t k = 0; k < c.scores.size() && k < g.plies.size(); ++k)
            EXPECT_EQ(g.plies[k].score, c.scores[k]) << "ply " << k;
    }
}

// Seven games in one text, with four reasons for dropping one, show that a skipped game does not
// swallow the one after it. The fifth, sixth and seventh are kept.
TEST_F(PgnTest, SkippedGamesAreCountedByReason) {
    const std::string pgn = "[Result \"*\"]\n1. e4 *\n\n"
                            "[FEN \"bad\"]\n1. e4 1-0\n\n"
                            "[Variant \"Atomic\"]\n1. e4 1-0\n\n"
                            "[Result \"1-0\"]\n1-0\n\n"
                            "[Result \"1-0\"]\n1. e4 e5 2. Qq3 1-0\n\n"
                            "[Result \"0-1\"]\n1. d4 (1. e4\n\n" // no result token: the next tag ends it
                            "[Result \"1-0\"]\n1. e4 1-0\n";
    PgnStats s;
    const std::vector<GameRecord> games = pgn_read_string(pgn, &s);
    ASSERT_EQ(games.size(), 3u);
    // The sixth game has no result token, only its tag, so this also shows that the unclosed
    // variation did not hide the start of the seventh.
    EXPECT_EQ(games[1].result, RESULT_BLACK_WIN);
    EXPECT_EQ(s.games, 7);
    EXPECT_EQ(s.written, 3);
    // Counts the plies of kept games only: e4 e5 from the fifth, d4 from the sixth, e4 from the
    // seventh, 2 + 1 + 1 = 4.
    EXPECT_EQ(s.positions, 4);
    EXPECT_EQ(s.noResult, 1);
    EXPECT_EQ(s.badFen, 1);
    EXPECT_EQ(s.badVariant, 1);
    EXPECT_EQ(s.noMoves, 1);
    // Only the fifth game, which stops at Qq3, counts as cut short, and it is among the written
    // ones too. The game whose movetext holds just a result is counted in noMoves.
    EXPECT_EQ(s.cutShort, 1);
}

// Damaged copies of a real file: cut anywhere, bytes overwritten, huge tags and comments. Whatever
// is read must be a record that replays in full and can be stored.
TEST_F(PgnTest, DamagedInputYieldsSoundRecords) {
    const std::string text = read_text(DataDir + "match.pgn");
    ASSERT_FALSE(text.empty());
    std::uint64_t rng = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed seed, so each run makes the same damage and a failure can
    // be repeated. The state must never be zero, since it would then stay zero.
    auto next = [&]() {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
    };
    std::vector<std::string> inputs;
    for (int i = 0; i < 40; ++i)
        inputs.push_back(text.substr(0, next() % text.size()));
    for (int i = 0; i < 40; ++i) {
        std::string t = text;
        // Up to 20 bytes change, as a position can be drawn twice. Any byte value may appear,
        // including zero, quotes and braces.
        for (int k = 0; k < 20; ++k)
            t[next() % t.size()] = char(next());
        inputs.push_back(t);
    }
    const std::string huge(200000, 'x');
    inputs.push_back("[Event \"" + huge + "\"]\n[Result \"1-0\"]\n1. e4 {" + huge + "} e5 1-0");
    inputs.push_back("[" + huge);
    inputs.push_back("{" + huge);
    inputs.push_back("1. " + huge + " 1-0");
    // Nesting this deep would need 100000 stack frames from a reader that called itself for each
    // parenthesis.
    inputs.push_back(std::string(100000, '('));
    std::string binary;
    for (int i = 0; i < 100000; ++i)
        binary += char(next());
    inputs.push_back(binary);

    std::vector<std::uint8_t> buf;
    long kept = 0;
    // No particular outcome is expected of an input, not even that it yields a game; the checks
    // apply to whatever records come out.
    for (const std::string& in : inputs) {
        for (const GameRecord& g : pgn_read_string(in)) {
            int visited = 0;
            replay_uci(g, &visited);
            ASSERT_EQ(visited, int(g.plies.size()));
            ASSERT_TRUE(game_encode(g, buf));
            kept++;
        }
    }
    EXPECT_GT(kept, 40); // most cut copies still hold whole games
    // Six inputs were added after the two loops, so this is the first of them, with the oversized
    // tag and comment. Adding another input means changing this offset.
    const std::vector<GameRecord> longTags = pgn_read_string(inputs[inputs.size() - 6]);
    ASSERT_EQ(longTags.size(), 1u);
    EXPECT_EQ(replay_uci(longTags[0]), "e2e4 e7e5");
}

// The first game of the shared self-play data, read through xz (started without a shell) and only as
// far as that game: 58. Ka3 {-11.17/8, White resigns} 0-1 after 107 plies.
TEST_F(PgnTest, SharedSelfplayFirstGame) {
    VEXMIR_NEED_TEST_FILES({"data/selfplay-classical-5k-x0.pgn.xz"});
    const std::string path = test_file("data/selfplay-classical-5k-x0.pgn.xz");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The pipe's write end becomes the child's standard output; both original descriptors can
        // then go, since the copy stays open.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        // The list is variadic, so its terminator needs the cast to be passed as a pointer.
        execlp("xz", "xz", "-dc", path.c_str(), static_cast<char*>(nullptr));
        // Reached only if xz could not be started; 127 is what the parent looks for below. _exit
        // leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test process.
        _exit(127);
    }
    // Without this the parent would itself hold a write end, and a read past the end of xz's
    // output would wait forever.
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    PgnReader reader;
    pgn_open_file(reader, in);
    GameRecord g;
    const bool got = pgn_next_game(reader, g);
    // Must come before waitpid: with the pipe full and nobody reading, xz would block on its write
    // and the wait would never end. This also closes fds[0], which the stream took over.
    std::fclose(in); // xz stops on the broken pipe
    int status = 0;
    waitpid(pid, &status, 0);
    // A missing xz gives an empty pipe and no game, so the test is skipped. Without a game, any
    // other exit status still fails below. After a good read xz's status is ignored, as the broken
    // pipe normally ends it with a signal.
    if (!got && WIFEXITED(status) && WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "no xz";
    ASSERT_TRUE(got);
    EXPECT_EQ(g.fen, "r1bqkbnr/ppp1p2p/2np1pp1/8/8/P3P3/1PPP1PPP/RNBQKBNR w KQkq - 2 5");
    EXPECT_EQ(g.result, RESULT_BLACK_WIN);
    // White moves first at move 5 and last at move 58: (58 - 5) * 2 + 1 = 107 plies.
    ASSERT_EQ(g.plies.size(), 107u);
    int visited = 0;
    const std::string moves = replay_uci(g, &visited);
    EXPECT_EQ(visited, 107);
    // Five moves of four characters and four spaces make the 24 characters compared.
    EXPECT_EQ(moves.substr(0, 24), "d2d4 e7e5 d4d5 c6e7 e3e4");
    EXPECT_EQ(g.plies[0].score, 239);      // +1.15
    // White made the last move and is losing, so the mover's score is negative: -1117 * 2.08 =
    // -2323.36.
    EXPECT_EQ(g.plies.back().score, -2323); // -11.17
}

} // namespace
