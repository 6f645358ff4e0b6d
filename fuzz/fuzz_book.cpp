// libFuzzer target for polyglot books: the input is the book file. It is loaded as the first book,
// the book line from a few positions is followed for a few moves (each move must be legal), and
// entries around the found keys are read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/position.h"
#include "book/polybook.h"
#include "control/startup.h"
#include "fuzz_util.h"

using namespace vexmir;

namespace {

QuietOutput quiet;

const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "4k3/1P6/8/8/8/8/6p1/4K3 w - - 0 1",
};

bool move_is_legal(const Position& pos, Move m) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    for (ScoredMove* p = list; p < end; ++p)
        if (p->move == m)
            return true;
    return false;
}

void follow_line(PolyBook& book, const char* fen) {
    static PlyState states[16];
    static Position pos;
    pos.st = states;
    pos_set(pos, fen, false);
    Move played[6];
    int n = 0;
    for (; n < 6; ++n) {
        Move m = pb_probe(book, pos);
        if (m == NO_MOVE)
            break;
        fuzz_check(move_is_legal(pos, m), "the book returned an illegal move");
        if (book.firstIndex >= 0) {
            fuzz_check(std::uint64_t(book.firstIndex) < book.entryCount, "found entry beyond the book");
            (void)pb_entry(book, std::uint64_t(book.firstIndex));
        }
        do_move(pos, m, gives_check(pos, m));
        played[n] = m;
    }
    while (n > 0)
        undo_move(pos, played[--n]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    pb_seed(1);
    for (const char* fen : Fens)
        fuzz_check(fen_is_valid(fen, nullptr), "a position of the target is not sound");
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet.begin();
    // The mapping must go before the file under it is replaced: a shorter new file would leave
    // mapped pages past its end.
    pb_free(polybook);
    const std::string path = fuzz_scratch_dir() + "/book.bin";
    if (fuzz_write_file(path, data, size)) {
        pb_init(polybook, path.c_str());
        useBestBookMove = (size & 1) == 0;
        maxBookDepth = 255;
        for (const char* fen : Fens) {
            polybook.inBook = polybook.enabled;
            follow_line(polybook, fen);
        }
        if (polybook.entryCount)
            (void)pb_entry(polybook, polybook.entryCount - 1);
    }
    pb_free(polybook);
    quiet.end();
    return 0;
}
