#include "board/position.h"

#include <gtest/gtest.h>

#include <cstring>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/zobrist.h"
#include "test_util.h"

namespace vexmir {
namespace {

TEST(Zobrist, GeneratorMatchesPublishedState) {
    KeyGenerator gen;
    for (int i = 0; i < 64; ++i)
        keygen_next(&gen);
    EXPECT_EQ(gen.state, 0x56549B23849BBB55ULL);
}

TEST(Fen, RoundTripOfPerftPositions) {
    VEXMIR_NEED_TEST_FILES({PerftFile});
    auto cases = read_perft_file(perft_file());
    ASSERT_FALSE(cases.empty()) << perft_file();
    for (const auto& c : cases) {
        TestPosition tp("fen " + c.fen);
        EXPECT_EQ(tp.fen(), c.fen);
    }
    TestPosition start("startpos");
    EXPECT_EQ(start.fen(), StartFEN);
}

TEST(Fen, FieldEdgeCases) {
    constexpr struct {
        const char* in;
        const char* out;
    } Cases[] = {
        // e.p. square on the wrong rank, or with no pawn able to take: dropped.
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d5 0 2", "4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2"},
        {"4k3/8/8/3p4/8/8/4P3/4K3 w - d6 0 2", "4k3/8/8/3p4/8/8/4P3/4K3 w - - 0 2"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2"},
        // Full-move 0 or 1 prints 1; a half-move clock keeps its low 8 bits; missing counters read 0.
        {"4k3/8/8/8/8/8/8/4K3 b - - 0 0", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
        {"4k3/8/8/8/8/8/8/4K3 w - - 300 80", "4k3/8/8/8/8/8/8/4K3 w - - 44 80"},
        {"4k3/8/8/8/8/8/8/4K3 w -", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
        // A castling letter without its rook is dropped instead of read off the board.
        {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1"},
    };
    for (const auto& c : Cases) {
        TestPosition tp(std::string("fen ") + c.in);
        EXPECT_EQ(tp.fen(), c.out) << c.in;
    }
}

TEST(Fen, Chess960CastlingLetters) {
    tables_init();
    PlyState a[2], b[2];
    Position p1, p2;
    p1.st = a + 1;
    p2.st = b + 1;
    pos_set(p1, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false);
    pos_set(p2, "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true);
    EXPECT_EQ(p1.st->castleRights, p2.st->castleRights);
    EXPECT_EQ(p1.st->key, p2.st->key);
    char buf[FEN_BUFFER_SIZE];
    pos_fen(p2, buf);
    EXPECT_STREQ(buf, "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1");
    // With two rooks on the king side, K takes the outermost.
    pos_set(p1, "4k3/8/8/8/8/8/8/4KRR1 w K - 0 1", true);
    EXPECT_EQ(p1.castleRookSq[WHITE_OO], G1);
    pos_fen(p1, buf);
    EXPECT_STREQ(buf, "4k3/8/8/8/8/8/8/4KRR1 w G - 0 1");
}

TEST(Fen, KeysOfKnownPositions) {
    TestPosition start("startpos");
    const PlyState* st = start.pos().st;
    Key expected = zob.castling[15];
    for (int s = 0; s < 64; ++s)
        expected ^= zob.psq[start.pos().board[s]][s];
    EXPECT_EQ(st->key, expected);
    EXPECT_EQ(st->materialHash >> 0 & 0xFF, 32u);

    TestPosition kings("fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(kings.pos().st->materialHash, 2u);
    EXPECT_EQ(kings.pos().st->pawnHash, zob.noPawns);
    EXPECT_EQ(kings.pos().st->key, zob.psq[W_KING][E1] ^ zob.psq[B_KING][E8] ^ zob.castling[0]);
}

TEST(Fen, RejectsUnsafePositions) {
    tables_init();
    constexpr const char* Bad[] = {
        "8/8/8/8/8/8/8/8 w - - 0 1",                                  // no kings
        "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",                             // two white kings
        "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // rank of 9
        "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",    // rank of 7
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",            // 7 ranks
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1", // 9 ranks
        "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",                             // pawn on rank 1
        "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                             // pawn on rank 8
        "4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1",                      // 9 black pawns
        "QQQQkQQQ/QQQQQQQQ/Q7/8/8/8/8/4K3 w - - 0 1",                 // 17 white men
        "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                            // side not to move in check
        "4k3/8/8/8/8/8/8/4K3 x - - 0 1",                              // side letter
        "4k3/8/8/8/8/8/8/4K3",                                        // no side
        "4k3/8/8/8/8/8/8/4KX2 w - - 0 1",                             // bad letter
        "4k3/8/8/8/3pP3/8/4P3/4K3 b - e3 0 1",                        // e.p. origin square occupied
        "4k3/8/8/8/5p2/8/8/4K3 b - e3 0 1",                           // e.p. with no pushed pawn
        "",
    };
    for (const char* fen : Bad) {
        const char* why = nullptr;
        EXPECT_FALSE(fen_is_valid(fen, &why)) << '"' << fen << '"';
        if (fen[0]) {
            EXPECT_NE(why, nullptr);
        }
    }
    for (const auto& c : read_perft_file(perft_file()))
        EXPECT_TRUE(fen_is_valid(c.fen.c_str(), nullptr)) << c.fen;
}

TEST(Fen, RejectedFenKeepsThePreviousPosition) {
    TestPosition tp("startpos moves e2e4");
    std::string before = tp.fen();
    tp.set("fen 4k3/8/8/8/8/8/8/8 w - - 0 1");
    EXPECT_EQ(tp.fen(), before);
    tp.set("fen");
    EXPECT_EQ(tp.fen(), before);
    tp.set("garbage");
    EXPECT_EQ(tp.fen(), before);
}

// Walks the move tree and compares every incrementally kept quantity with a fresh set-up of the same
// FEN, and each check prediction with the board after the move.
void verify_tree(Position& pos, int depth, int* checked) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    for (ScoredMove* p = list; p < end; ++p) {
        Move m = p->move;
        bool check = gives_check(pos, m);
        do_move(pos, m, true);
        ASSERT_EQ(check, pos.st->checkingPieces != 0) << "move " << m;
        char fen[FEN_BUFFER_SIZE];
        pos_fen(pos, fen);
        PlyState fresh[2];
        Position ref;
        ref.st = fresh + 1;
        pos_set(ref, fen, pos.chess960);
        const PlyState* st = pos.st;
        ASSERT_EQ(st->key, ref.st->key) << fen;
        ASSERT_EQ(st->pawnHash, ref.st->pawnHash) << fen;
        ASSERT_EQ(st->materialHash, ref.st->materialHash) << fen;
        ASSERT_EQ(st->psq, ref.st->psq) << fen;
        ASSERT_EQ(st->pieceMaterial, ref.st->pieceMaterial) << fen;
        ASSERT_EQ(st->checkingPieces, ref.st->checkingPieces) << fen;
        ASSERT_EQ(std::memcmp(st->kingBlockers, ref.st->kingBlockers, sizeof st->kingBlockers), 0) << fen;
        ASSERT_EQ(std::memcmp(st->checkTargets, ref.st->checkTargets, sizeof st->checkTargets), 0) << fen;
        ASSERT_EQ(std::memcmp(pos.pieceCount, ref.pieceCount, sizeof pos.pieceCount), 0) << fen;
        ++*checked;
        if (depth > 1)
            verify_tree(pos, depth - 1, checked);
        undo_move(pos, m);
    }
}

TEST(MoveDo, IncrementalStateMatchesFreshSetUp) {
    VEXMIR_NEED_TEST_FILES({PerftFile});
    auto cases = read_perft_file(perft_file());
    ASSERT_FALSE(cases.empty()) << perft_file();
    cases.push_back({"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", {}});
    // Fifteen queens: the piece-square sum overflows the endgame half (a sanitizer build checks that it
    // wraps by design rather than by signed overflow).
    cases.push_back({"k7/pp6/8/8/8/8/QQQQQQQQ/QQQQQQQK b - - 0 1", {}});
    for (const auto& c : cases) {
        TestPosition tp("fen " + c.fen);
        if (c.fen.find("HFhf") != std::string::npos)
            pos_set(tp.pos(), c.fen.c_str(), true);
        char before[FEN_BUFFER_SIZE];
        pos_fen(tp.pos(), before);
        int checked = 0;
        verify_tree(tp.pos(), 3, &checked);
        EXPECT_GT(checked, 0);
        EXPECT_EQ(tp.fen(), before) << "undo_move did not restore the board";
    }
}

TEST(MoveDo, DirtyPieceRecords) {
    // Capture-promotion: pawn off, victim off, queen on.
    TestPosition tp("fen 1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
    Position& pos = tp.pos();
    Move m = make_promotion(A7, B8, QUEEN);
    ASSERT_TRUE(is_pseudo_legal(pos, m) && is_legal(pos, m));
    do_move(pos, m, gives_check(pos, m));
    EXPECT_EQ(pos.st->dirtyCount, 3);
    EXPECT_EQ(pos.st->dirtyPiece[0], W_PAWN);
    EXPECT_EQ(pos.st->dirtyTo[0], 64);
    EXPECT_EQ(pos.st->dirtyPiece[1], B_ROOK);
    EXPECT_EQ(pos.st->dirtyTo[1], 64);
    EXPECT_EQ(pos.st->dirtyPiece[2], W_QUEEN);
    EXPECT_EQ(pos.st->dirtyFrom[2], 64);
    EXPECT_EQ(pos.st->dirtyTo[2], B8);
    EXPECT_NE(pos.st->checkingPieces, 0u);
    undo_move(pos, m);
    // Null move: clock up, reversible count and e.p. cleared with their key part.
    tp.set("fen 4k3/8/8/8/3p4/8/4P3/4K3 w - - 5 1 moves e2e4");
    Key key = pos.st->key;
    ASSERT_EQ(pos.st->epTarget, E3);
    do_null_move(pos);
    EXPECT_EQ(pos.st->epTarget, A1);
    EXPECT_EQ(pos.st->halfmoveClock, 1);
    EXPECT_EQ(pos.st->reversiblePlies, 0);
    EXPECT_EQ(pos.st->dirtyCount, 0);
    EXPECT_EQ(pos.st->key, key ^ zob.enpassant[4] ^ zob.side);
    undo_null_move(pos);
    EXPECT_EQ(pos.st->key, key);
    EXPECT_EQ(pos.toMove, BLACK);
}

} // namespace
} // namespace vexmir
