// libFuzzer target for the FEN check, the position command, move text and the board display. Built
// with clang by the VEXMIR_FUZZ CMake option, which fuzz/build.sh sets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/move_do.h"
#include "board/movegen.h"
#include "board/repetition.h"
#include "board/see.h"
#include "control/startup.h"
#include "fuzz_util.h"
#include "uci/perft.h"
#include "uci/position_cmd.h"
#include "uci/uci.h"

using namespace vexmir;

namespace {

PositionRecord rec;
// The engine reports bad input on standard error; keep that out of the fuzzer's own output.
QuietOutput quiet;

void walk(Position& pos, int depth) {
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    for (ScoredMove* p = list; p < end; ++p) {
        Move m = p->move;
        (void)see_test(pos, m, 0);
        do_move(pos, m, gives_check(pos, m));
        (void)position_is_draw(pos, 1);
        (void)has_upcoming_cycle(pos, 1);
        if (depth > 1)
            walk(pos, depth - 1);
        undo_move(pos, m);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables_init();
    if (!position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES))
        return 1;
    char startpos[] = "startpos";
    position(rec, startpos);
    quiet.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    quiet.begin();
    std::size_t nl;
    while (!text.empty()) {
        nl = text.find('\n');
        std::string line = text.substr(0, nl);
        text = nl == std::string::npos ? "" : text.substr(nl + 1);
        line = line.c_str(); // up to an embedded NUL, as the loop would see it

        // Raw FEN text: checked, and if accepted set up and walked.
        const char* why = nullptr;
        if (fen_is_valid(line.c_str(), &why)) {
            rec.pos.st = rec.stack + ROOT_RECORD;
            pos_set(rec.pos, line.c_str(), line.size() & 1);
            char fen[FEN_BUFFER_SIZE];
            pos_fen(rec.pos, fen);
            walk(rec.pos, 2);
        }

        // Only commands that neither search nor change options go through the command loop.
        const char* allowed[] = {"position ", "d", "compiler", "perft 1", "go perft 2", "xyzzy "};
        for (const char* a : allowed)
            if (line.rfind(a, 0) == 0 || line.rfind("position", 0) == 0) {
                if (line.rfind("perft", 0) == 0 || line.rfind("go", 0) == 0)
                    break; // these need the option table and the pool; covered by the tests
                std::string copy = line;
                uci_command(rec, copy.data());
                walk(rec.pos, 1);
                break;
            }
        // Move texts against the current position.
        std::string token = line.substr(0, 8);
        (void)uci_to_move(rec.pos, token.data());
    }
    quiet.end();
    return 0;
}
