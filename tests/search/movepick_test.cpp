/*
 * Checks move ordering and the tables behind it by calling the search code directly in this
 * process. For the picker, PickerFixture::set() loads a FEN into a hand-built thread, a pick_init
 * call arms the picker for the current ply, and drain() pulls moves until NO_MOVE; the result is
 * compared with what the move generators give for the same position. A drained picker has to be
 * armed again before the next drain. The other tests pin down root move sorting, the conversion of
 * stored values, and history updates, which work on the fixture's tables and on the global
 * Reductions.
 */
#include "control/startup.h"
#include "search/movepick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "control/rootmove.h"
#include "control/thread.h"
#include "search/history.h"
#include "search/qsearch.h"

namespace vexmir {
namespace {

// A search thread's working set without the pool: what the picker reads through pos.thread.
struct PickerFixture {
    SearchThread* th = nullptr;
    // set() makes entry 8 the current ply, so code that looks back at earlier plies still lands
    // inside the array.
    PlyState stack[32] = {};
    ScoredMove moves[THREAD_MOVE_LIST_SIZE] = {};

    // calloc hands out zeroed tables without running constructors. th->pos.thread has to point
    // back at th, because the picker finds its histories through the position.
    PickerFixture() {
        tables_init();
        th = static_cast<SearchThread*>(std::calloc(1, sizeof(SearchThread)));
        th->pos.thread = th;
        th->fromToHistory = static_cast<FromToHistory*>(std::calloc(1, sizeof(FromToHistory)));
        th->earlyPlyHistory = static_cast<EarlyPlyHistory*>(std::calloc(1, sizeof(EarlyPlyHistory)));
        th->captureStats = static_cast<CaptureStats*>(std::calloc(1, sizeof(CaptureStats)));
        th->counterMoveTable = static_cast<CounterMoveTable*>(std::calloc(1, sizeof(CounterMoveTable)));
        th->cmhBlock = static_cast<ContinuationBlock*>(std::calloc(1, sizeof(ContinuationBlock)));
        // Uneven histories so that the ordering stages have ties and non-ties to sort.
        for (int i = 0; i < 4096; ++i) {
            // Gives values from -1000 to 1000 that wrap unevenly: index 0 gives -1000, 54 gives
            // 998 and 55 gives -966. The other side's row below runs from -800 to 800 in the same
            // way.
            th->fromToHistory->v[0][i] = std::int16_t((i * 37) % 2001 - 1000);
            th->fromToHistory->v[1][i] = std::int16_t((i * 53) % 1601 - 800);
        }
        // Sets one of the eight last-index slots for each piece and square and leaves the rest at
        // zero, so many captures tie. The sum pc * 7 + sq is at most 168, so the values run from
        // -150 to 18.
        for (int pc = 0; pc < 16; ++pc)
            for (int sq = 0; sq < 64; ++sq)
                th->captureStats->v[pc][sq][(pc + sq) % 8] = std::int16_t((pc * 7 + sq) % 300 - 150);
    }
    // The tables are reached through th, so th itself is freed last.
    ~PickerFixture() {
        std::free(th->fromToHistory);
        std::free(th->earlyPlyHistory);
        std::free(th->captureStats);
        std::free(th->counterMoveTable);
        std::free(th->cmhBlock);
        std::free(th);
    }

    // Returns the fixture's one position, so the next set() overwrites what an earlier reference
    // shows. The eight plies before the current one share a zeroed continuation table, and the
    // previous ply's pickEnd is pointed at the start of the move buffer.
    Position& set(const char* fen) {
        Position& pos = th->pos;
        pos.st = stack + 8;
        pos_set(pos, fen, false);
        for (PlyState* p = stack; p < stack + 8; ++p)
            p->contTable = &th->cmhBlock->v[0][0][0][0];
        (pos.st - 1)->pickEnd = moves;
        return pos;
    }

    // Uses up the picker state kept with pos. noQuiets is passed on every call, so it holds for
    // the whole run and not just for one stage.
    std::vector<Move> drain(Position& pos, bool noQuiets = false) {
        std::vector<Move> out;
        Move m;
        while ((m = next_move(pos, noQuiets)) != NO_MOVE)
            out.push_back(m);
        return out;
    }
};

// Builds the reference list for a picker run. Check comes first: evasions then replace both other
// choices whatever the flags say. quietChecks counts only together with captures, and its moves
// are appended after them. The list is sorted because it is compared as a set, not in picking
// order.
std::vector<Move> generated(const Position& pos, bool captures, bool quietChecks) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end;
    if (pos.st->checkingPieces)
        end = generate_evasions(pos, list);
    else if (captures) {
        end = generate_captures(pos, list);
        if (quietChecks)
            end = generate_quiet_checks(pos, end);
    } else
        end = generate_non_evasions(pos, list);
    std::vector<Move> out;
    for (ScoredMove* p = list; p < end; ++p)
        out.push_back(p->move);
    std::sort(out.begin(), out.end());
    return out;
}

Move first_capture(const Position& pos) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_captures(pos, list);
    return end > list ? list[0].move : NO_MOVE;
}

constexpr const char* Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/8/8/8/1b6/8/3P4/4K2R w K - 0 1", // in check: evasions
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
};

TEST(MovePicker, MainPickerYieldsEveryPseudoLegalMoveOnceInAStableOrder) {
    PickerFixture fx;
    for (const char* fen : Fens) {
        Position& pos = fx.set(fen);
        const std::vector<Move> expected = generated(pos, false, false);
        // front() and back() are used below and need at least one move.
        ASSERT_FALSE(expected.empty()) << fen;
        // A good capture as TT move, a capture and a garbage move as killers, a killer as counter move:
        // each must still come out exactly once, and the garbage move never.
        const Move capture = first_capture(pos);
        const Move ttMove = capture ? capture : expected.back();
        // The first killer is deliberately the same move as the TT move when there is a capture,
        // so a picker that failed to skip it would return it twice.
        pos.st->killerMoves[0] = capture ? capture : expected.front();
        pos.st->killerMoves[1] = make_move(A1, H8);
        const Move counter = expected.front();
        for (int depth : {1, 8}) {
            pick_init_main(pos, pos.st, ttMove, depth, counter);
            std::vector<Move> got = fx.drain(pos);
            // Arming the picker again with the same arguments must repeat the same sequence, ties
            // included.
            pick_init_main(pos, pos.st, ttMove, depth, counter);
            EXPECT_EQ(fx.drain(pos), got) << fen << " depth " << depth;
            // first_capture() does not look at check, so in an evasion position its move may not
            // be an evasion at all; there only the set of moves is compared.
            if (!pos.st->checkingPieces) {
                EXPECT_EQ(got.front(), ttMove) << fen;
            }
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << fen << " depth " << depth;
        }
    }
}

TEST(MovePicker, NoQuietsSkipsStraightToTheBadCaptures) {
    PickerFixture fx;
    // Bxf7+ and Nxe5 both lose material: without quiet moves they follow the good captures at once.
    Position& pos = fx.set("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
    pick_init_main(pos, pos.st, NO_MOVE, 5, NO_MOVE);
    std::vector<Move> all = fx.drain(pos);
    pick_init_main(pos, pos.st, NO_MOVE, 5, NO_MOVE);
    std::vector<Move> reduced = fx.drain(pos, true);
    for (Move m : reduced)
        EXPECT_TRUE(is_capture_or_promotion(pos, m)) << m;
    ScoredMove caps[MAX_MOVES];
    // Equal counts show that skipping quiets loses no capture. Here there are two, Bxf7+ and Nxe5,
    // and the comparison below shows that the full run did yield quiet moves as well.
    EXPECT_EQ(reduced.size(), std::size_t(generate_captures(pos, caps) - caps));
    EXPECT_GT(all.size(), reduced.size());
}

TEST(MovePicker, QuiescenceGeneratesChecksOnlyAtDepthZeroAndRecapturesDeep) {
    PickerFixture fx;
    Position& pos = fx.set("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
    pos.st->checkingPieces = 0;
    (pos.st - 1)->playedMove = make_move(D7, E5);
    struct {
        int depth;
        bool checks;
    } const cases[] = {{0, true}, {-1, false}, {-4, false}};
    for (const auto& c : cases) {
        pick_init_qsearch(pos, pos.st, NO_MOVE, c.depth);
        std::vector<Move> got = fx.drain(pos);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, generated(pos, true, c.checks)) << "depth " << c.depth;
    }
    // One ply below the last row above, only captures on the square the previous move went to may
    // remain. That move was set to end on e5, so Nxe5 is allowed and Bxf7+ is not.
    pick_init_qsearch(pos, pos.st, NO_MOVE, -5);
    for (Move m : fx.drain(pos))
        EXPECT_EQ(move_to(m), E5) << m;
}

TEST(RootMoves, StableSortKeepsTheOrderOfEqualKeys) {
    RootMove moves[5] = {};
    const int keys[5][3] = {{0, 10, 3}, {0, 20, 1}, {0, 10, 3}, {5, -100, 0}, {0, 20, 1}};
    for (int i = 0; i < 5; ++i) {
        moves[i].tbOrder = keys[i][0];
        moves[i].score = keys[i][1];
        moves[i].lastScore = keys[i][2];
        // pv[0] serves as a label, 1 to 5, for the place each move had before sorting.
        moves[i].pv[0] = Move(i + 1);
    }
    stable_sort(moves, 5);
    // Move 4 leads through its tbOrder of 5 despite a score of -100. Then come the pairs with
    // score 20 (2, 5) and score 10 (1, 3), each in its original order.
    const Move order[5] = {4, 2, 5, 1, 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(moves[i].pv[0], order[i]) << i;
}

TEST(StoredValues, ConversionsRoundTripAndCapMatesBeyondTheFiftyMoveRule) {
    struct {
        Value v;
        int ply, rule50;
        Value back;
    } const cases[] = {
        {100, 7, 0, 100},
        {-31507, 7, 0, -31507},
        {31753 - 9, 9, 0, 31753 - 9}, // tablebase win
        {32000 - 12, 5, 0, 32000 - 12},
        {-32000 + 12, 5, 0, -32000 + 12},
        {32000 - 10, 0, 95, 31753}, // mate in 10 plies cannot beat a counter of 95
        {-32000 + 10, 0, 95, -31753},
        {32002, 3, 0, 32002},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromStoredValue(toStoredValue(c.v, c.ply), c.ply, c.rule50), c.back)
            << c.v << " ply " << c.ply;
    // Mates are stored as distance from the node instead of the root: 12 plies from the root at
    // ply 5 leaves 7. Reading back at the same ply adds the 5 again.
    EXPECT_EQ(toStoredValue(32000 - 12, 5), 32000 - 7);
    EXPECT_EQ(toStoredValue(-32000 + 12, 5), -32000 + 7);
}

TEST(History, BonusGravityAndReductions) {
    EXPECT_EQ(historyBonus(1), 17);
    EXPECT_EQ(historyBonus(14), 4489);
    EXPECT_EQ(historyBonus(15), 29);
    // At this end of the range another large bonus must leave the entry unchanged, and likewise
    // for the negative end, so repeated updates cannot push it further out.
    std::int16_t e = 13365;
    history_gravity(e, 4489, FROM_TO_DIVISOR);
    EXPECT_EQ(e, 13365);
    e = -13365;
    history_gravity(e, -4489, FROM_TO_DIVISOR);
    EXPECT_EQ(e, -13365);

    reductions_init(1);
    const int one[7] = {0, 0, 16, 25, 31, 35, 39};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Reductions[i], one[i]) << i;
    reductions_init(2);
    EXPECT_EQ(Reductions[2], 17);
    // Reductions is global and depends on the argument (entry 2 is 16 for 1 and 17 for 2), so the
    // value for 1 is put back for later tests.
    reductions_init(1);
}

TEST(History, QuietStatsUpdateKillersCountersAndEarlyPlies) {
    PickerFixture fx;
    Position& pos = fx.set("4k3/8/8/8/8/8/4P3/R3K1N1 w - - 0 1");
    PlyState* ss = pos.st;
    // Selects row 2 of earlyPlyHistory, which the last check reads.
    ss->plyIndex = 2;
    const Move knight = make_move(G1, F3), pawn = make_move(E2, E4);
    struct {
        Move m;
        Move previous;
        int depth;
        bool reversePunished;
        bool counterSet;
        bool earlyPly;
    } const cases[] = {
        {knight, make_move(E7, E5), 12, true, true, true},
        {pawn, make_move(E7, E5), 11, false, true, false},
        {knight, NULL_MOVE, 5, true, false, false},
    };
    for (const auto& c : cases) {
        // The fixture fills fromToHistory with uneven values and each row leaves its own behind.
        // The sign checks below hold only from zero.
        std::memset(fx.th->fromToHistory, 0, sizeof(FromToHistory));
        std::memset(fx.th->counterMoveTable, 0, sizeof(CounterMoveTable));
        std::memset(fx.th->earlyPlyHistory, 0, sizeof(EarlyPlyHistory));
        // The first update moves a1a2 to the second slot and puts the new move in front; the
        // second update must leave both as they are.
        ss->killerMoves[0] = make_move(A1, A2);
        ss->killerMoves[1] = NO_MOVE;
        (ss - 1)->playedMove = c.previous;
        update_quiet_stats(pos, ss, c.m, 500, c.depth);
        update_quiet_stats(pos, ss, c.m, 500, c.depth); // a repeated best move must not fill both killers
        EXPECT_EQ(ss->killerMoves[0], c.m);
        EXPECT_EQ(ss->killerMoves[1], make_move(A1, A2));
        EXPECT_GT(fx.th->fromToHistory->v[WHITE][c.m & 4095], 0);
        // The same index with origin and target swapped, that is, the move straight back. It is
        // expected to turn negative for the knight but not for the pawn, which cannot move
        // backwards.
        const int reverse = move_to(c.m) * 64 + move_from(c.m);
        EXPECT_EQ(fx.th->fromToHistory->v[WHITE][reverse] < 0, c.reversePunished) << c.m;
        const int prevTo = move_to(c.previous);
        EXPECT_EQ(fx.th->counterMoveTable->v[pos.board[prevTo]][prevTo] == c.m, c.counterSet) << c.m;
        EXPECT_EQ(fx.th->earlyPlyHistory->v[2][c.m & 4095] != 0, c.earlyPly) << c.m;
    }
}

} // namespace
} // namespace vexmir
