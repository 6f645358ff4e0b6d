/*
 * Runs each module's table builder a single time per process, behind a once flag that makes
 * concurrent callers wait for completion.
 */
#include "control/startup.h"

#include <mutex>

#include "board/bitboard.h"
#include "board/repetition.h"
#include "board/zobrist.h"
#include "endgame/endgame.h"
#include "eval/psqt.h"

namespace vexmir {

void tables_init() {
    static constinit std::once_flag filled;
    std::call_once(filled, [] {
        psqt_init();
        bitboards_init();
        zobrist_init();
        cuckoo_init();
        endgame_init();
    });
}

} // namespace vexmir
