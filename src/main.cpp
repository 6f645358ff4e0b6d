/*
 * Brings up the tables, threads and options, sets the start position, then runs the command-line
 * arguments as one command or hands control to the interactive loop. Both routes end in the same
 * wait and teardown.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "book/polybook.h"
#include "control/search_launch.h"
#include "control/settings.h"
#include "control/startup.h"
#include "control/thread.h"
#include "control/tt.h"
#include "endgame/tablebase/tbprobe.h"
#include "nnue/nnue.h"
#include "uci/position_cmd.h"
#include "uci/uci.h"

using namespace vexmir;

int main(int argc, char** argv) {
    print_engine_info(false);

    tables_init();

    threads_init();
    options_init();
    search_clear();

    PositionRecord rec;
    if (!position_record_alloc(rec, INTERFACE_STACK_RECORDS, INTERFACE_MOVE_ENTRIES)) {
        std::fprintf(stderr, "Unable to allocate the interface position\n");
        return 1;
    }

    char startpos[] = "startpos";
    position(rec, startpos);

    if (argc > 1) {
        // Room for the terminator, then each argument plus one space: "go depth 5" takes 1 + 3 + 6
        // + 2 = 12 bytes before the minimum applies.
        std::size_t size = 1;
        for (int i = 1; i < argc; ++i)
            size += std::strlen(argv[i]) + 1;
        if (size < 1024)
            size = 1024;
        // Zeroed memory makes the buffer an empty string, which the first strcat needs.
        char* cmd = static_cast<char*>(std::calloc(size, 1));
        if (cmd) {
            for (int i = 1; i < argc; ++i) {
                std::strcat(cmd, argv[i]);
                std::strcat(cmd, " ");
            }
            uci_command(rec, cmd);
            std::free(cmd);
        }
    } else
        uci_loop(rec);

    search_wait();

    position_record_free(rec);
    threads_set_number(0);
    TB_free();
    options_free();
    tt_free();
    pb_free(polybook);
    pb_free(polybook2);
    nnue_free();
    return 0;
}
